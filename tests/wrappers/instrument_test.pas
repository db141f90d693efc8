{ TVovidiInstrument against two simulated instruments on serial ports, a
  meter and a supply, each answering *IDN? with its own name, and against
  simulated instruments of its own inside the library.

    instrument_test METER_PORT SUPPLY_PORT TRACE_FILE CLOSED_LOOPBACK_PORT }
program instrument_test;

{$MODE DELPHI}
{$H+}

uses
  {$IFDEF UNIX}cthreads,{$ENDIF} {$IFDEF MSWINDOWS}Windows,{$ENDIF}
  Classes, SysUtils, VOVIDI01;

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

type
  TCall = (IdentityQuery, SilentQuery, WordAsNumber, OpenMeter, OpenAbsent,
    OpenBadFile, OpenBadBaud, OpenOddFrame, OpenClosedSocket, MisreadBlock,
    LetteredBlock, OversizedBlock, RefusedWait);

var
  MeterPort, SupplyPort: AnsiString;
  ClosedSocket: AnsiString;

{ Makes the call on Instrument (or opens what it names); what it raises. }
function Raised(Instrument: TVovidiInstrument; Call: TCall;
  out Reason: string): string;
begin
  Result := '';
  Reason := '';
  try
    case Call of
      IdentityQuery: Instrument.Query('*IDN?');
      SilentQuery: Instrument.Query('SILENT?');
      WordAsNumber: Instrument.QueryNumber('WORD?');
      OpenMeter: TVovidiInstrument.Create(MeterPort).Free;
      OpenAbsent: TVovidiInstrument.Create('/dev/ttyVOVIDI-absent').Free;
      OpenBadFile: TVovidiInstrument.Create('sim:bad1.yaml').Free;
      OpenBadBaud: TVovidiInstrument.Create(MeterPort, False, '', '', 12).Free;
      OpenOddFrame: TVovidiInstrument.Create(MeterPort, False, '', '', 0, '7E1').Free;
      OpenClosedSocket: TVovidiInstrument.Create(ClosedSocket).Free;
      MisreadBlock: Instrument.QueryBlock('LIE?');
      LetteredBlock: Instrument.QueryBlock('LETTERS?');
      OversizedBlock: Instrument.QueryBlock('BLOCK?', 0, 16);
      RefusedWait: Instrument.Query('MEAS:VOLT?', 0.05);
    end;
    Result := '(nothing raised)';
  except
    on Error: EVovidiError do
    begin
      Result := Error.Message;
      Reason := Error.Reason;
    end;
  end;
end;

{ The call raises Message, its Reason the library's. }
procedure CheckRaises(const What: string; Instrument: TVovidiInstrument;
  Call: TCall; const Message, Reason: string);
var
  Seen, SeenReason: string;
begin
  Seen := Raised(Instrument, Call, SeenReason);
  Check(What, (Seen = Message) and (SeenReason = Reason),
    Seen + ' / reason ' + SeenReason);
end;

function Text(const Bytes: TBytes): string;
begin
  SetString(Result, PAnsiChar(Pointer(Bytes)), Length(Bytes));
end;

type
  { Queries *IDN? on one instrument, from a thread of its own. }
  TQuerying = class(TThread)
  public
    Instrument: TVovidiInstrument;
    Expected, Wrong: string;
    procedure Execute; override;
  end;

  { One call with a 60-second wait for a reply that never comes; when it
    ended and what it raised. }
  TWaiting = class(TThread)
  public
    Instrument: TVovidiInstrument;
    Message: string;
    EndedAt: QWord;
    procedure Execute; override;
  end;

procedure TQuerying.Execute;
var
  I: Integer;
  Reply: string;
begin
  for I := 1 to 200 do
  begin
    try
      Reply := Instrument.Query('*IDN?');
    except
      on Error: EVovidiError do
        Reply := Error.Message;
    end;
    if Reply <> Expected then
    begin
      Wrong := Reply;
      Exit;
    end;
  end;
end;

procedure TWaiting.Execute;
begin
  try
    Instrument.Query('SILENT?', 60);
  except
    on Error: EVovidiError do
      Message := Error.Message;
  end;
  EndedAt := GetTickCount64;
end;

procedure WriteFile(const Name, Contents: AnsiString);
var
  Stream: TFileStream;
begin
  Stream := TFileStream.Create(Name, fmCreate);
  try
    Stream.WriteBuffer(PAnsiChar(Contents)^, Length(Contents));
  finally
    Stream.Free;
  end;
end;

{ The meter and the supply open side by side, each answering from its own
  device, from one thread and from two at once. }
procedure TwoAtOnce(Meter: TVovidiInstrument);
var
  Supply, Again: TVovidiInstrument;
  Threads: array[0..1] of TQuerying;
  I: Integer;
  EachFromItsOwn: Boolean;
begin
  Supply := TVovidiInstrument.Create(SupplyPort);
  Check('opening a second leaves the first open', Meter.IsOpen and Supply.IsOpen);
  EachFromItsOwn := True;
  for I := 1 to 20 do
    EachFromItsOwn := EachFromItsOwn and (Supply.Query('*IDN?') = 'SUPPLY') and
      (Meter.Query('*IDN?') = 'METER');
  Check('interleaved queries are each answered by their own instrument', EachFromItsOwn);
  for I := 0 to 1 do
  begin
    Threads[I] := TQuerying.Create(True);
    if I = 0 then
    begin
      Threads[I].Instrument := Meter;
      Threads[I].Expected := 'METER';
    end
    else
    begin
      Threads[I].Instrument := Supply;
      Threads[I].Expected := 'SUPPLY';
    end;
  end;
  for I := 0 to 1 do
    Threads[I].Start;
  for I := 0 to 1 do
    Threads[I].WaitFor;
  Check('two threads querying two instruments each get their own replies',
    (Threads[0].Wrong = '') and (Threads[1].Wrong = ''),
    Threads[0].Wrong + ', ' + Threads[1].Wrong);
  for I := 0 to 1 do
    Threads[I].Free;

  CheckRaises('a port open already is refused with the library''s reason', nil,
    OpenMeter, 'cannot open ' + MeterPort + ': already open in this process',
    'cannot open ' + MeterPort + ': already open in this process');
  Meter.Close;
  Check('Close releases the port', not Meter.IsOpen);
  CheckRaises('a closed instrument raises and sends nothing', Meter, IdentityQuery,
    'cannot send *IDN?: ' + MeterPort + ' is closed', '');
  Check('closing the first leaves the second alone', Supply.Query('*IDN?') = 'SUPPLY');
  Supply.Close;
  Supply.Close;
  Check('a second Close does nothing', not Supply.IsOpen);
  Supply.Free;
  Again := TVovidiInstrument.Create(MeterPort);
  try
    Check('a closed port opens again', Again.Query('*IDN?') = 'METER');
  finally
    Again.Free;
  end;
end;

{ Each port that does not open raises with the library's reason: a mode
  string it refuses, a setting a pseudo-terminal refuses (it has no
  parity), a connection nobody takes, a device file with a key no reader
  knows on its line 7, a device that is not there. }
procedure OpenRefusals;
type
  TRefusal = record
    Call: TCall;
    Port, Reason: string;
  end;
var
  Refusals: array[0..4] of TRefusal;
  I: Integer;
  Message: string;
  Again: TVovidiInstrument;
begin
  WriteFile('bad1.yaml', 'spec: "1.1"'#10'devices:'#10'  psu:'#10'    properties:'#10 +
    '      voltage:'#10'        default: 1'#10'        getterr: {q: "VOLT?", r: "{:.3f}"}'#10);
  Refusals[0].Call := OpenBadBaud;
  Refusals[0].Port := MeterPort;
  Refusals[0].Reason := 'mode: bad value ''12'' for baud (50 to 4000000)';
  Refusals[1].Call := OpenOddFrame;
  Refusals[1].Port := MeterPort;
  Refusals[1].Reason := 'frame 7E1 not taken: the port keeps 8N1';
  Refusals[2].Call := OpenClosedSocket;
  Refusals[2].Port := ClosedSocket;
  Refusals[2].Reason := 'cannot open ' + ClosedSocket + ': connection refused';
  Refusals[3].Call := OpenBadFile;
  Refusals[3].Port := 'sim:bad1.yaml';
  Refusals[3].Reason := 'cannot open sim:bad1.yaml: bad1.yaml:7: ' +
    'devices/psu/properties/voltage: unknown key ''getterr''';
  Refusals[4].Call := OpenAbsent;
  Refusals[4].Port := '/dev/ttyVOVIDI-absent';
  Refusals[4].Reason := 'cannot open /dev/ttyVOVIDI-absent: no such port';
  for I := Low(Refusals) to High(Refusals) do
  begin
    if Copy(Refusals[I].Reason, 1, 12) = 'cannot open ' then
      Message := Refusals[I].Reason
    else
      Message := 'cannot open ' + Refusals[I].Port + ': ' + Refusals[I].Reason;
    CheckRaises(Refusals[I].Port + ' does not open and says the library''s reason (' +
      Refusals[I].Reason + ')', nil, Refusals[I].Call, Message, Refusals[I].Reason);
  end;
  Again := TVovidiInstrument.Create(MeterPort);
  try
    Check('a refused open holds nothing', Again.Query('*IDN?') = 'METER');
  finally
    Again.Free;
  end;
end;

{ Blocks from a simulated instrument whose table the test writes: one
  holding every byte value a table's line can (all but TAB and LF, the
  table's own separators), "#" and line ends among them; one that runs to
  its line's end; one whose length lies, one whose length is no number;
  one larger than asked for. }
procedure Blocks;
var
  Known, Table: AnsiString;
  Value: Integer;
  Scope: TVovidiInstrument;
  Data: TBytes;
begin
  Known := '';
  for Value := 0 to 255 do
    if (Value <> 9) and (Value <> 10) then
      Known := Known + AnsiChar(Value);
  Table := 'BLOCK?'#9'#3' + AnsiString(IntToStr(Length(Known))) + Known + #10 +
    'OPEN?'#9'#0ABC#1'#10'LIE?'#9'#3100ABC'#10'LETTERS?'#9'#1xAB'#10'*IDN?'#9'BLOCKS'#10;
  WriteFile('blocks.txt', Table);
  Scope := TVovidiInstrument.Create('sim:blocks.txt', False, '', '', 0, '', '', 0.5);
  try
    Data := Scope.QueryBlock('BLOCK?');
    Check('a block holding every byte value comes back exact', Text(Data) = Known,
      IntToStr(Length(Data)) + ' bytes');
    Check('the line after a block is the next reply', Scope.Query('*IDN?') = 'BLOCKS');
    Data := Scope.QueryBlock('OPEN?');
    Check('a #0 block runs to its line''s end', Text(Data) = 'ABC#1', Text(Data));
    Scope.Send('BLOCK?');
    Data := Scope.Read(5);
    Check('Read yields exactly the bytes asked for', Text(Data) = '#3254', Text(Data));
    Data := Scope.Read(Length(Known));
    Check('and the bytes after them, none skipped', Text(Data) = Known,
      IntToStr(Length(Data)) + ' bytes');
    CheckRaises('a block whose length lies fails with the library''s reason', Scope,
      MisreadBlock, 'no block in the reply to LIE?: block: 5 of 100 bytes came within the wait',
      'block: 5 of 100 bytes came within the wait');
    CheckRaises('a block whose length is no number fails with the library''s reason', Scope,
      LetteredBlock, 'no block in the reply to LETTERS?: block: the length holds x, not a digit',
      'block: the length holds x, not a digit');
    Scope.ReadLine;
    CheckRaises('a block larger than asked for is refused', Scope, OversizedBlock,
      'no block in the reply to BLOCK?: block: 254 bytes do not fit a buffer of 16',
      'block: 254 bytes do not fit a buffer of 16');
    Check('and read to its end: the next reply is read next',
      Scope.Query('*IDN?') = 'BLOCKS');
  finally
    Scope.Free;
  end;
end;

{ Cancel from another thread ends a 60-second wait within 50 ms, measured
  from the cancel to the call's end, with a plain sleep of 50 ms beside it
  measured the same way: how late that sleep ends is what the machine adds
  just then. A cancel that found no wait under way (the call had not yet
  begun its wait) is forgotten, and the call goes on waiting: the next try
  cancels it again. }
procedure CancelFromAnotherThread;
const
  BoundMilliseconds = 50;
  Tries = 10;
var
  Supply: TVovidiInstrument;
  Waiting: TWaiting;
  Try_: Integer;
  CancelledAt, Slept: QWord;
  Ended: Boolean;
begin
  Supply := TVovidiInstrument.Create(SupplyPort);
  Waiting := TWaiting.Create(True);
  Waiting.Instrument := Supply;
  Waiting.Start;
  Ended := False;
  Try_ := 0;
  CancelledAt := 0;
  Slept := 0;
  while not Ended and (Try_ < Tries) do
  begin
    Inc(Try_);
    Sleep(100);
    CancelledAt := GetTickCount64;
    Supply.Cancel;
    Sleep(BoundMilliseconds);
    Slept := GetTickCount64 - CancelledAt;
    Ended := Waiting.EndedAt <> 0;
    if not Ended then
    begin
      { Ended late, or was not yet waiting: a second's grace tells them
        apart. }
      Sleep(1000);
      if Waiting.EndedAt <> 0 then
        Break;
    end;
  end;
  Waiting.WaitFor;
  Check('Cancel from another thread ends the wait with the reason "cancelled"',
    Waiting.Message = 'no reply to SILENT?: cancelled', Waiting.Message);
  Check('within 50 ms of the cancel, with what a plain sleep beside it was late',
    Ended and (Waiting.EndedAt - CancelledAt <= Slept),
    Format('ended %d ms after the cancel; the %d ms sleep took %d', [
      Int64(Waiting.EndedAt) - Int64(CancelledAt), BoundMilliseconds, Slept]));
  Waiting.Free;
  Check('the instrument answers after a cancel', Supply.Query('*IDN?') = 'SUPPLY');
  Supply.Free;
end;

{ A wait for one call, and the instrument's own wait after it. }
procedure WaitForOneCall;
var
  Supply: TVovidiInstrument;
  Started, Took: QWord;
  Message: string;
begin
  Supply := TVovidiInstrument.Create(SupplyPort);
  try
    Check('the instrument''s own wait is 10 seconds', Supply.Wait = 10, FloatToStr(Supply.Wait));
    Started := GetTickCount64;
    try
      Supply.Query('SILENT?', 0.2);
    except
      on Error: EVovidiError do
        Message := Error.Message;
    end;
    Took := GetTickCount64 - Started;
    Check('a wait for one call is that call''s: it times out before the instrument''s',
      (Message = 'no reply to SILENT?: timed out') and (Took < 10000),
      Format('%s after %d ms', [Message, Took]));
    CheckRaises('a wait the library refuses fails before the command goes', Supply,
      RefusedWait, 'cannot set the wait: wait: 50 ms is not within 100 to 3600000',
      'wait: 50 ms is not within 100 to 3600000');
    Check('so the next reply is the next command''s', Supply.Query('*IDN?') = 'SUPPLY');
    Check('the instrument''s wait is kept', Supply.Wait = 10, FloatToStr(Supply.Wait));
    Supply.Wait := 0.25;
    Check('the wait set between calls counts', Supply.Wait = 0.25, FloatToStr(Supply.Wait));
  finally
    Supply.Free;
  end;
end;

procedure LineModes;
var
  Mode: AnsiString;
  Message: string;
  Fast: TVovidiInstrument;
begin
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
  Fast := TVovidiInstrument.Create(MeterPort, False, '', '', 115200,
    '8N2', 'none', 2.5, 'lf');
  try
    Check('an instrument opened at 115200 answers', Fast.Query('*IDN?') = 'METER');
  finally
    Fast.Free;
  end;
end;

var
  Meter: TVovidiInstrument;
  Identity, Version: string;
  Volts: Double;
  First: AnsiChar;
  Count: Integer;
  Rest: array[0..79] of AnsiChar;
begin
{$IFDEF MSWINDOWS}
  SetWindowsHookExA(WH_CBT, @OnWindowEvent, 0, GetCurrentThreadId);
{$ENDIF}
  MeterPort := AnsiString(ParamStr(1));
  SupplyPort := AnsiString(ParamStr(2));
  ClosedSocket := 'socket://127.0.0.1:' + AnsiString(ParamStr(4));

  { The first instrument of the process: the variables it sets count. Two
    seconds are plenty for a reply that comes, also under Wine, and short
    to wait out. }
  Meter := TVovidiInstrument.Create(MeterPort, False, 'show', AnsiString(ParamStr(3)), 0,
    '', '', 2);
  Identity := Meter.Query('*IDN?');
  Check('a query yields the reply line', Identity = 'METER', Identity);
  Volts := Meter.QueryNumber('MEAS:VOLT?');
  Check('a numeric query yields the reading', Abs(Volts - 1.234) < 0.01,
    FloatToStr(Volts));
  CheckRaises('a reply that does not come names its command and the library''s reason',
    Meter, SilentQuery, 'no reply to SILENT?: timed out', 'timed out');
  CheckRaises('a reply that is no number says so, as the library does', Meter,
    WordAsNumber, 'no number in the reply to WORD?: no number: "OVERLOAD"',
    'no number: "OVERLOAD"');
  Identity := Meter.Query('*IDN?');
  Check('a reply after a failure is read', Identity = 'METER', Identity);

  TwoAtOnce(Meter);
  Meter.Free;
  OpenRefusals;
  Blocks;
  CancelFromAnotherThread;
  WaitForOneCall;
  LineModes;

  { The raw functions, with their bytes as they are. }
  SerOpen(PAnsiChar(MeterPort), 'x');
  SerPut('*IDN?');
  SerGetChar(@First, @Count);
  SerGet(@Rest[0], SizeOf(Rest));
  Identity := First + string(PAnsiChar(@Rest[0]));
  Check('the raw functions are declared as in the header',
    (Count = 1) and (Identity = 'METER'), Identity);
  SerClose;
  Check('the raw close succeeds', SerOK = 1);
  Version := string(VovidiVersion);
  Check('the library gives its version', (Length(Version) >= 7) and (Version[2] = '.'), Version);

  if Failures = 0 then
    WriteLn('all checks passed')
  else
    WriteLn(Failures, ' check(s) failed');
  ExitCode := Ord(Failures <> 0);
end.
