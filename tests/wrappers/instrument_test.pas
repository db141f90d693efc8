{ TVovidiInstrument against two simulated instruments, a meter and a
  supply, each answering *IDN? with its own name.

    instrument_test METER_PORT SUPPLY_PORT TRACE_FILE }
program instrument_test;

{$MODE DELPHI}
{$H+}

uses
  {$IFDEF MSWINDOWS}Windows,{$ENDIF} SysUtils, VOVIDI01;

{$IFDEF MSWINDOWS}
{ Each of the library's message boxes, once active, is pressed OK: nobody
  watches the test. }
function OnWindowEvent(Code: Integer; WParam: WPARAM; LParam: LPARAM): LRESULT; stdcall;
begin
  if Code = HCBT_ACTIVATE then
    PostMessageA(HWND(WParam), WM_COMMAND, IDOK, 0);
  Result := CallNextHookEx(0, Code, WParam, LParam);
end;
{$ENDIF}

var
  Failures: Integer = 0;

procedure Check(const What: string; Passed: Boolean; const Seen: string = '');
begin
  if Passed then
    WriteLn('ok: ', What)
  else
  begin
    WriteLn('FAILED: ', What, ' (got: ', Seen, ')');
    Inc(Failures);
  end;
end;

function EndsWith(const Text, Ending: string): Boolean;
begin
  Result := (Length(Text) >= Length(Ending)) and
    (Copy(Text, Length(Text) - Length(Ending) + 1, Length(Ending)) = Ending);
end;

type
  TCall = (IdentityQuery, LineRead, VoltageQuery, SilentQuery, WordAsNumber);

  { A port that does not open, the baud rate it is given (0: none) and the
    whole message. }
  TRefusal = record
    Port: string;
    Baud: Integer;
    Expected: string;
  end;

const
  Refusals: array[0..1] of TRefusal = (
    (Port: 'sim:bad1.yaml'; Baud: 0;
     Expected: 'cannot open sim:bad1.yaml: bad1.yaml:7: ' +
       'devices/psu/properties/voltage: unknown key ''getterr'''),
    (Port: 'sim:'; Baud: 12; Expected: 'cannot open sim:'));

{ The message of what Call raises, or '' when it raises nothing. }
function Raised(Instrument: TVovidiInstrument; Call: TCall): string;
begin
  Result := '';
  try
    case Call of
      IdentityQuery: Instrument.Query('*IDN?');
      LineRead: Instrument.ReadLine;
      VoltageQuery: Instrument.QueryNumber('MEAS:VOLT?');
      SilentQuery: Instrument.Query('SILENT?');
      WordAsNumber: Instrument.QueryNumber('WORD?');
    end;
  except
    on Error: EVovidiError do
      Result := Error.Message;
  end;
end;

var
  MeterPort, SupplyPort, TraceFile, Identity, Taken, Message: string;
  Meter, Supply, Again: TVovidiInstrument;
  Volts: Double;
  Call: TCall;
  First: AnsiChar;
  Count: Integer;
  Rest: array[0..79] of AnsiChar;
  Fast: TVovidiInstrument;
  Mode: AnsiString;
  Refused: TextFile;
  Refusal: Integer;
begin
{$IFDEF MSWINDOWS}
  SetWindowsHookExA(WH_CBT, @OnWindowEvent, 0, GetCurrentThreadId);
{$ENDIF}
  MeterPort := ParamStr(1);
  SupplyPort := ParamStr(2);
  TraceFile := ParamStr(3);

  { The first instrument of the process: the variables it sets count. Two
    seconds are plenty for a reply that comes, also under Wine, and short
    to wait out. }
  Meter := TVovidiInstrument.Create(MeterPort, False, 'show', TraceFile, 0,
    '', '', 2);
  Identity := Meter.Query('*IDN?');
  Check('a query yields the reply line', Identity = 'METER', Identity);
  Volts := Meter.QueryNumber('MEAS:VOLT?');
  Check('a numeric query yields the reading', Abs(Volts - 1.234) < 0.01,
    FloatToStr(Volts));

  Message := Raised(Meter, SilentQuery);
  Check('a reply that does not come names its command',
    Message = 'no reply to SILENT?', Message);
  Message := Raised(Meter, WordAsNumber);
  Check('a reply that is no number says so',
    Message = 'the reply to WORD? is not a number', Message);
  Identity := Meter.Query('*IDN?');
  Check('a reply after a failure is read', Identity = 'METER', Identity);

  Supply := TVovidiInstrument.Create(SupplyPort);
  Taken := MeterPort + ' was closed when ' + SupplyPort + ' was opened';
  Check('opening a second closes the first', not Meter.IsOpen and Supply.IsOpen);
  for Call := IdentityQuery to VoltageQuery do
  begin
    Message := Raised(Meter, Call);
    Check('the first then raises naming the one that took over',
      EndsWith(Message, ': ' + Taken), Message);
  end;
  Identity := Supply.Query('*IDN?');
  Check('the second talks to its own device', Identity = 'SUPPLY', Identity);
  Meter.Free;
  Identity := Supply.Query('*IDN?');
  Check('freeing the first leaves the second''s port alone',
    Identity = 'SUPPLY', Identity);
  Supply.Close;
  Check('Close releases the port', (SerOK = 1) and not Supply.IsOpen);
  Supply.Free;

  Again := TVovidiInstrument.Create(MeterPort);
  try
    Check('the first''s port opens again', Again.Query('*IDN?') = 'METER');
  finally
    Again.Free;
  end;

  Message := '';
  try
    TVovidiInstrument.Create('/dev/ttyVOVIDI-absent').Free;
  except
    on Error: EVovidiError do
      Message := Error.Message;
  end;
{$IFDEF MSWINDOWS}
  Check('an absent port does not open',
    Message = 'cannot open /dev/ttyVOVIDI-absent', Message);
{$ELSE}
  Check('an absent port does not open and says why',
    Message = 'cannot open /dev/ttyVOVIDI-absent: no such port', Message);
{$ENDIF}

  { A device file the simulation module refuses, with a key no reader knows
    on its line 7, is named with that line and key; a description it takes
    (the built-in instrument, refused for its mode alone) adds nothing. }
  AssignFile(Refused, 'bad1.yaml');
  Rewrite(Refused);
  WriteLn(Refused, 'spec: "1.1"');
  WriteLn(Refused, 'devices:');
  WriteLn(Refused, '  psu:');
  WriteLn(Refused, '    properties:');
  WriteLn(Refused, '      voltage:');
  WriteLn(Refused, '        default: 1');
  WriteLn(Refused, '        getterr: {q: "VOLT?", r: "{:.3f}"}');
  CloseFile(Refused);
  for Refusal := Low(Refusals) to High(Refusals) do
  begin
    Message := '';
    try
      TVovidiInstrument.Create(AnsiString(Refusals[Refusal].Port), False, '', '',
        Refusals[Refusal].Baud).Free;
    except
      on Error: EVovidiError do
        Message := Error.Message;
    end;
    Check(Refusals[Refusal].Port + ' does not open and says what the module says',
      Message = Refusals[Refusal].Expected, Message);
  end;

  { The line chosen: the mode string each set of settings makes. }
  Mode := VovidiLineMode;
  Check('no settings make the mode string x', Mode = 'x', string(Mode));
  Mode := VovidiLineMode(False, 115200);
  Check('a baud rate alone', Mode = 'x baud=115200', string(Mode));
  Mode := VovidiLineMode(False, 115200, '7E1', 'none', 2.5, 'lf');
  Check('every setting, in order',
    Mode = 'x baud=115200 frame=7E1 handshake=none wait=2.5 eol=lf', string(Mode));
  Mode := VovidiLineMode(True, 19200, '', '', 0.125);
  Check('RTS/CTS, a baud rate and a wait',
    Mode = 'R baud=19200 wait=0.125', string(Mode));
  Message := '';
  try
    VovidiLineMode(True, 0, '', 'none');
  except
    on Error: EVovidiError do
      Message := Error.Message;
  end;
  Check('RtsCts with a handshake raises before the open',
    Message = 'RtsCts and Handshake both choose the handshake', Message);
  Fast := TVovidiInstrument.Create(AnsiString(MeterPort), False, '', '', 115200,
    '8N2', 'none', 2.5, 'lf');
  try
    Identity := string(Fast.Query('*IDN?'));
    Check('an instrument opened at 115200 answers', Identity = 'METER', Identity);
  finally
    Fast.Free;
  end;
  Message := '';
  try
    TVovidiInstrument.Create(AnsiString(MeterPort), False, '', '', 12).Free;
  except
    on Error: EVovidiError do
      Message := Error.Message;
  end;
  Check('a baud rate the library refuses does not open',
    Copy(Message, 1, 12 + Length(MeterPort)) = 'cannot open ' + MeterPort, Message);

  { The raw functions, with their bytes as they are. }
  SerOpen(PAnsiChar(AnsiString(MeterPort)), 'x');
  SerPut('*IDN?');
  SerGetChar(@First, @Count);
  SerGet(@Rest[0], SizeOf(Rest));
  Identity := First + string(PAnsiChar(@Rest[0]));
  Check('the raw functions are declared as in the header',
    (Count = 1) and (Identity = 'METER'), Identity);
  SerClose;
  Check('the raw close succeeds', SerOK = 1);

  if Failures = 0 then
    WriteLn('all checks passed')
  else
    WriteLn(Failures, ' check(s) failed');
  ExitCode := Ord(Failures <> 0);
end.
