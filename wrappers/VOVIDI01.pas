{ VOVIDI01.pas: the functions of VOVIDI01 for Delphi and Free Pascal, and
  TVovidiInstrument, one instrument on one port, as many at once as the
  bench has.

  Windows (Delphi, Free Pascal): VOVIDI01.dll of the program's bitness
  beside the program, the 32-bit one for a 32-bit program. Linux (Free
  Pascal): libVOVIDI01.so where the linker and the system find libraries.

    Supply := TVovidiInstrument.Create('COM3');
    Meter := TVovidiInstrument.Create('COM4');
    try
      Supply.Send('VOLT 5.000');
      Volts := Meter.QueryNumber('MEAS:VOLT?');
    finally
      Meter.Free;
      Supply.Free;
    end;

  The line is 9600 baud, 8N1, DTR/DSR handshake, a 10-second wait for each
  byte and CR LF after each command unless Create's last parameters choose
  another: TVovidiInstrument.Create('COM3', False, '', '', 115200, '7E1').
  VovidiLineMode builds the mode string they stand for.

  Each TVovidiInstrument is an instrument of the library's handle interface
  (VOVIDI01_instruments.h), with its own port, wait and reason: calls on
  different instruments run side by side, from any threads (on Linux the
  program's first unit is then cthreads), and Cancel ends a wait from
  another thread. A failure raises EVovidiError, whose message ends in the
  library's reason. }
unit VOVIDI01;

{$IFDEF FPC}
{$MODE DELPHI}
{$H+}
{$ENDIF}

interface

uses
  { Free Pascal's own critical sections, in System, need no unit beyond its
    run-time library. }
  SysUtils{$IFNDEF FPC}, SyncObjs{$ENDIF};

const
{$IFDEF MSWINDOWS}
  VovidiLibrary = 'VOVIDI01.dll';
{$ELSE}
  VovidiLibrary = 'VOVIDI01';
{$ENDIF}

{ As VOVIDI01.h declares them: NUL-terminated bytes in the ANSI code page,
  never converted; stdcall is the convention of the Windows builds, cdecl
  that of the Linux one. }
procedure SerOpen(PortName, Mode: PAnsiChar);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
procedure SerClose;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
procedure SerPut(Text: PAnsiChar);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
procedure SerGetChar(Ch: PAnsiChar; Count: PInteger);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
{ Fills Buffer with one line of at most Size - 1 bytes and a NUL. }
procedure SerGet(Buffer: PAnsiChar; Size: Integer);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
procedure SerGetNum(Value: PDouble);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function SerOK: Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
procedure SerMessage(Text, Caption: PAnsiChar);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
procedure SerCrash(Text, Caption: PAnsiChar);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;

{ The handle interface, as VOVIDI01_instruments.h declares it. }
function VdiOpen(PortName, Mode: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiClose(Instrument: Integer): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiPut(Instrument: Integer; Text: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiGetChar(Instrument: Integer; Ch: PAnsiChar): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
{ Fills Buffer with one line of at most Size - 1 bytes and a NUL. }
function VdiGetLine(Instrument: Integer; Buffer: PAnsiChar; Size: Integer;
  Length: PInteger): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiGetNum(Instrument: Integer; Value: PDouble): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiRead(Instrument: Integer; Buffer: Pointer; Count: Integer;
  Received: PInteger): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiReadBlock(Instrument: Integer; Buffer: Pointer; Size: Integer;
  Length: PInteger): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiStatus(Instrument: Integer): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiReason(Instrument: Integer; Buffer: PAnsiChar; Size: Integer): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiSetWait(Instrument: Integer; Milliseconds: Integer): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiCancel(Instrument: Integer): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;
function VdiVersion(Buffer: PAnsiChar; Size: Integer): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external VovidiLibrary;

const
  { The longest reply line ReadLine and Query yield, in bytes; a longer line
    raises once its rest has been read and dropped. }
  VovidiMaxLine = 1 shl 20;
  { The largest block ReadBlock and QueryBlock take unless told another; a
    larger one is read to its end, dropped, and raises. }
  VovidiMaxBlock = 1 shl 24;

type
  { A failure the library reported, or a call on an instrument that is
    closed: the message names what failed, then the reason ('no reply to
    MEAS:VOLT?: timed out'). Reason is the library's own text alone, ''
    where the unit refused the call itself. }
  EVovidiError = class(Exception)
  private
    FReason: string;
  public
    { What, then Reason; a Reason that begins with What already (the
      library's 'cannot open COM3: no such port') is the message alone. }
    constructor CreateReason(const What, Reason: string);
    property Reason: string read FReason;
  end;

  { One instrument on one port, closed by Close or Free. Each has a handle
    of its own: any number may be open at once, a serial port once in the
    process ('already open in this process'), 'sim:' as often as wanted,
    each a simulated instrument of its own. Calls on one instrument are
    served one at a time (a Query is its command and its reply, whole);
    calls on different ones run side by side. Wait, where a call takes it,
    is that call's wait for each byte in seconds (0: the instrument's). }
  TVovidiInstrument = class
  private
    FPort: AnsiString;
    FHandle: Integer;
    FWaitMilliseconds: Integer;
{$IFDEF FPC}
    FTurn: TRTLCriticalSection;
{$ELSE}
    FTurn: TCriticalSection;
{$ENDIF}
    FLine: array of AnsiChar;
    FBlock: TBytes;
    procedure TakeTurn;
    procedure GiveTurn;
    function OpenHandle(const What: string): Integer;
    function Failure(Handle: Integer; const What: string): EVovidiError;
    procedure SetWaitOf(Handle, Milliseconds: Integer);
    procedure BeginCall(Handle: Integer; Wait: Double);
    procedure EndCall(Handle: Integer; Wait: Double);
    procedure Put(Handle: Integer; const Command: AnsiString);
    function ReceiveLine(Handle: Integer; const What, Reply: string): AnsiString;
    function ReceiveBlock(Handle: Integer; const What: string; MaxLength: Integer): TBytes;
    function GetWait: Double;
    procedure SetWait(Seconds: Double);
    function GetIsOpen: Boolean;
  public
    { Opens Port (COM3, \\.\COM12, /dev/ttyUSB0, sim:, socket://HOST:PORT).
      RtsCts chooses RTS/CTS handshake. Boxes ('show', 'timeout=N', 'off')
      and Trace (a file, '-' for standard error) set VOVIDI01_BOXES and
      VOVIDI01_TRACE, which the library reads at its first call in the
      process: they count for the first instrument only, and Boxes for the
      nine functions alone (an instrument shows none). Baud (50 to
      4000000), Frame ('8N1', '7E1', ...), Handshake ('dsr', 'dsr+cts',
      'cts', 'xon', 'none'; not with RtsCts), Wait (seconds for each byte,
      0.1 to 3600) and Eol ('crlf', 'cr', 'lf', 'none') choose the line, as
      VovidiLineMode writes them; 0 and '' choose nothing. A value the
      library refuses makes the open raise with its reason. }
    constructor Create(const Port: AnsiString; RtsCts: Boolean = False;
      const Boxes: AnsiString = ''; const Trace: AnsiString = '';
      Baud: Integer = 0; const Frame: AnsiString = '';
      const Handshake: AnsiString = ''; Wait: Double = 0;
      const Eol: AnsiString = '');
    destructor Destroy; override;
    { Sends one command line; the library adds CR LF, or the Eol chosen. }
    procedure Send(const Command: AnsiString);
    { One reply line: leading bytes below 0x20 or above 0x7F skipped, CR or
      LF ends it. }
    function ReadLine(Wait: Double = 0): AnsiString;
    function Query(const Command: AnsiString; Wait: Double = 0): AnsiString;
    function QueryNumber(const Command: AnsiString; Wait: Double = 0): Double;
    { Exactly Count bytes, skipping none. }
    function Read(Count: Integer; Wait: Double = 0): TBytes;
    { An IEEE 488.2 block ('#800001024' and its 1,024 bytes, or '#0' and
      bytes up to LF): its data, at most MaxLength bytes; a larger block is
      read to its end, dropped, and raises. }
    function ReadBlock(Wait: Double = 0; MaxLength: Integer = VovidiMaxBlock): TBytes;
    function QueryBlock(const Command: AnsiString; Wait: Double = 0;
      MaxLength: Integer = VovidiMaxBlock): TBytes;
    { Ends the wait of a call under way on this instrument, from any
      thread: that call raises with the reason 'cancelled'. A cancel when no
      call waits is forgotten, as is one on a closed instrument. }
    procedure Cancel;
    { Releases the port; a call waiting on another thread is cancelled
      first. A second Close does nothing. }
    procedure Close;
    property Port: AnsiString read FPort;
    { The library's handle, for the Vdi functions; 0 once closed. }
    property Handle: Integer read FHandle;
    property IsOpen: Boolean read GetIsOpen;
    { The wait for each byte, in seconds (0.1 to 3600), from the next call
      on: the mode's, else 10. }
    property Wait: Double read GetWait write SetWait;
  end;

{ Why the instrument's last call failed, as VdiReason copies it (for 0:
  this thread's last failed open). }
function VovidiReason(Instrument: Integer): AnsiString;
{ The library's version, as '1.0.1.4'. }
function VovidiVersion: AnsiString;

{ Sets a variable of the process's environment, where the library reads it
  at its first call; False when it could not be set. }
function VovidiSetVariable(const Name, Value: AnsiString): Boolean;

{ The mode string VdiOpen is given for these settings: 'R' (RtsCts) or 'x',
  then each one chosen as key=value, as 'x baud=115200 frame=7E1'; 0 and ''
  choose nothing. Raises EVovidiError for RtsCts with a Handshake, or a
  value that is not one word; the library judges the rest. The grammar is
  in the reference manual. }
function VovidiLineMode(RtsCts: Boolean = False; Baud: Integer = 0;
  const Frame: AnsiString = ''; const Handshake: AnsiString = '';
  Wait: Double = 0; const Eol: AnsiString = ''): AnsiString;

implementation

{$IFDEF MSWINDOWS}
uses
  Windows;
{$ENDIF}

{$IFNDEF MSWINDOWS}
function setenv(Name, Value: PAnsiChar; Overwrite: Integer): Integer;
  cdecl; external 'c';
{$ENDIF}

const
  { The library's wait when the mode chooses none. }
  DefaultWaitMilliseconds = 10000;

type
  { A text the library copies out, giving the size it needs. }
  TCopyOut = function(Instrument: Integer; Buffer: PAnsiChar; Size: Integer): Integer;
    {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}

function CopyVersion(Instrument: Integer; Buffer: PAnsiChar; Size: Integer): Integer;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
begin
  Result := VdiVersion(Buffer, Size);
end;

{ Asked again with the room it needs when the first room was short. }
function Copied(CopyOut: TCopyOut; Instrument: Integer): AnsiString;
var
  Needed: Integer;
begin
  SetLength(Result, 255);
  Needed := CopyOut(Instrument, PAnsiChar(Result), Length(Result) + 1);
  if Needed > Length(Result) + 1 then
  begin
    SetLength(Result, Needed - 1);
    CopyOut(Instrument, PAnsiChar(Result), Length(Result) + 1);
  end;
  SetLength(Result, StrLen(PAnsiChar(Result)));
end;

function VovidiReason(Instrument: Integer): AnsiString;
begin
  Result := Copied(@VdiReason, Instrument);
end;

function VovidiVersion: AnsiString;
begin
  Result := Copied(@CopyVersion, 0);
end;

{ Seconds as the library's milliseconds; beyond its range stays beyond it,
  for the library to refuse. }
function Milliseconds(Seconds: Double): Integer;
var
  Rounded: Double;
begin
  Rounded := Round(Seconds * 1000.0);
  if Rounded > High(Integer) then
    Result := High(Integer)
  else if Rounded < Low(Integer) then
    Result := Low(Integer)
  else
    Result := Round(Rounded);
end;

constructor EVovidiError.CreateReason(const What, Reason: string);
begin
  if Copy(Reason, 1, Length(What) + 2) = What + ': ' then
    inherited Create(Reason)
  else
    inherited Create(What + ': ' + Reason);
  FReason := Reason;
end;

function VovidiSetVariable(const Name, Value: AnsiString): Boolean;
begin
{$IFDEF MSWINDOWS}
  Result := SetEnvironmentVariableA(PAnsiChar(Name), PAnsiChar(Value));
{$ELSE}
  Result := setenv(PAnsiChar(Name), PAnsiChar(Value), 1) = 0;
{$ENDIF}
end;

procedure AddSetting(var Mode: AnsiString; const Key, Value: AnsiString);
var
  I: Integer;
begin
  if Value = '' then
    Exit;
  for I := 1 to Length(Value) do
    if Value[I] in [' ', ',', ';', '='] then
      raise EVovidiError.Create(string(Key) + ' ''' + string(Value) + ''' is not one value');
  Mode := Mode + ' ' + Key + '=' + Value;
end;

function VovidiLineMode(RtsCts: Boolean; Baud: Integer; const Frame,
  Handshake: AnsiString; Wait: Double; const Eol: AnsiString): AnsiString;
var
  Seconds: ShortString;
begin
  if RtsCts and (Handshake <> '') then
    raise EVovidiError.Create('RtsCts and Handshake both choose the handshake');
  if RtsCts then
    Result := 'R'
  else
    Result := 'x';
  if Baud <> 0 then
    AddSetting(Result, 'baud', AnsiString(IntToStr(Baud)));
  AddSetting(Result, 'frame', Frame);
  AddSetting(Result, 'handshake', Handshake);
  if Wait <> 0 then
  begin
    { Str writes '.' whatever the locale; the library reads microseconds. }
    Str(Wait:0:6, Seconds);
    while Seconds[Length(Seconds)] = '0' do
      Delete(Seconds, Length(Seconds), 1);
    if Seconds[Length(Seconds)] = '.' then
      Delete(Seconds, Length(Seconds), 1);
    AddSetting(Result, 'wait', AnsiString(Seconds));
  end;
  AddSetting(Result, 'eol', Eol);
end;

constructor TVovidiInstrument.Create(const Port: AnsiString; RtsCts: Boolean;
  const Boxes, Trace: AnsiString; Baud: Integer; const Frame,
  Handshake: AnsiString; Wait: Double; const Eol: AnsiString);
var
  Mode: AnsiString;
begin
  inherited Create;
  { First: Destroy, which a raise below calls, releases it. }
{$IFDEF FPC}
  InitCriticalSection(FTurn);
{$ELSE}
  FTurn := TCriticalSection.Create;
{$ENDIF}
  Mode := VovidiLineMode(RtsCts, Baud, Frame, Handshake, Wait, Eol);
  FPort := Port;
  if Wait <> 0 then
    FWaitMilliseconds := Milliseconds(Wait)
  else
    FWaitMilliseconds := DefaultWaitMilliseconds;
  if (Boxes <> '') and not VovidiSetVariable('VOVIDI01_BOXES', Boxes) then
    raise EVovidiError.Create('cannot set VOVIDI01_BOXES');
  if (Trace <> '') and not VovidiSetVariable('VOVIDI01_TRACE', Trace) then
    raise EVovidiError.Create('cannot set VOVIDI01_TRACE');
  FHandle := VdiOpen(PAnsiChar(Port), PAnsiChar(Mode));
  if FHandle = 0 then
    raise EVovidiError.CreateReason('cannot open ' + string(Port), string(VovidiReason(0)));
end;

destructor TVovidiInstrument.Destroy;
begin
  { A failure to close is not raised from a destructor. }
  if FHandle <> 0 then
    VdiClose(InterlockedExchange(FHandle, 0));
{$IFDEF FPC}
  DoneCriticalSection(FTurn);
{$ELSE}
  FTurn.Free;
{$ENDIF}
  inherited Destroy;
end;

procedure TVovidiInstrument.TakeTurn;
begin
{$IFDEF FPC}
  EnterCriticalSection(FTurn);
{$ELSE}
  FTurn.Enter;
{$ENDIF}
end;

procedure TVovidiInstrument.GiveTurn;
begin
{$IFDEF FPC}
  LeaveCriticalSection(FTurn);
{$ELSE}
  FTurn.Leave;
{$ENDIF}
end;

function TVovidiInstrument.GetIsOpen: Boolean;
begin
  Result := FHandle <> 0;
end;

function TVovidiInstrument.GetWait: Double;
begin
  Result := FWaitMilliseconds / 1000.0;
end;

procedure TVovidiInstrument.SetWait(Seconds: Double);
begin
  TakeTurn;
  try
    SetWaitOf(OpenHandle('cannot set the wait'), Milliseconds(Seconds));
    FWaitMilliseconds := Milliseconds(Seconds);
  finally
    GiveTurn;
  end;
end;

function TVovidiInstrument.OpenHandle(const What: string): Integer;
begin
  Result := FHandle;
  if Result = 0 then
    raise EVovidiError.Create(What + ': ' + string(FPort) + ' is closed');
end;

function TVovidiInstrument.Failure(Handle: Integer; const What: string): EVovidiError;
begin
  { Closed by another thread while the call waited: the handle's reason
    went with it. }
  if FHandle <> Handle then
    Result := EVovidiError.Create(What + ': ' + string(FPort) + ' was closed during the call')
  else
    Result := EVovidiError.CreateReason(What, string(VovidiReason(Handle)));
end;

procedure TVovidiInstrument.SetWaitOf(Handle, Milliseconds: Integer);
begin
  if VdiSetWait(Handle, Milliseconds) <> 1 then
    raise Failure(Handle, 'cannot set the wait');
end;

{ A call's wait, other than 0, is set before its command goes, so that a
  wait the library refuses sends nothing. The caller holds the turn. }
procedure TVovidiInstrument.BeginCall(Handle: Integer; Wait: Double);
begin
  if Wait <> 0 then
    SetWaitOf(Handle, Milliseconds(Wait));
end;

procedure TVovidiInstrument.EndCall(Handle: Integer; Wait: Double);
begin
  if Wait <> 0 then
    VdiSetWait(Handle, FWaitMilliseconds);
end;

procedure TVovidiInstrument.Put(Handle: Integer; const Command: AnsiString);
begin
  if VdiPut(Handle, PAnsiChar(Command)) <> 1 then
    raise Failure(Handle, 'cannot send ' + string(Command));
end;

procedure TVovidiInstrument.Send(const Command: AnsiString);
begin
  TakeTurn;
  try
    Put(OpenHandle('cannot send ' + string(Command)), Command);
  finally
    GiveTurn;
  end;
end;

function TVovidiInstrument.ReadLine(Wait: Double): AnsiString;
var
  Handle: Integer;
begin
  TakeTurn;
  try
    Handle := OpenHandle('no reply');
    BeginCall(Handle, Wait);
    try
      Result := ReceiveLine(Handle, 'no reply', 'a reply');
    finally
      EndCall(Handle, Wait);
    end;
  finally
    GiveTurn;
  end;
end;

function TVovidiInstrument.Query(const Command: AnsiString; Wait: Double): AnsiString;
var
  Handle: Integer;
begin
  TakeTurn;
  try
    Handle := OpenHandle('cannot send ' + string(Command));
    BeginCall(Handle, Wait);
    try
      Put(Handle, Command);
      Result := ReceiveLine(Handle, 'no reply to ' + string(Command),
        'the reply to ' + string(Command));
    finally
      EndCall(Handle, Wait);
    end;
  finally
    GiveTurn;
  end;
end;

function TVovidiInstrument.QueryNumber(const Command: AnsiString; Wait: Double): Double;
var
  Handle: Integer;
  What: string;
begin
  What := 'no number in the reply to ' + string(Command);
  Result := 0;
  TakeTurn;
  try
    Handle := OpenHandle('cannot send ' + string(Command));
    BeginCall(Handle, Wait);
    try
      Put(Handle, Command);
      if VdiGetNum(Handle, @Result) <> 1 then
        raise Failure(Handle, What);
    finally
      EndCall(Handle, Wait);
    end;
  finally
    GiveTurn;
  end;
end;

function TVovidiInstrument.Read(Count: Integer; Wait: Double): TBytes;
var
  Handle, Received: Integer;
  What: string;
begin
  What := 'cannot read ' + IntToStr(Count) + ' bytes';
  if Count < 0 then
    raise EVovidiError.Create(What + ': a count below 0');
  Result := nil;
  SetLength(Result, Count);
  TakeTurn;
  try
    Handle := OpenHandle(What);
    BeginCall(Handle, Wait);
    try
      if VdiRead(Handle, Pointer(Result), Count, @Received) <> 1 then
        raise Failure(Handle, What);
    finally
      EndCall(Handle, Wait);
    end;
  finally
    GiveTurn;
  end;
end;

function TVovidiInstrument.ReadBlock(Wait: Double; MaxLength: Integer): TBytes;
var
  Handle: Integer;
begin
  TakeTurn;
  try
    Handle := OpenHandle('no block');
    BeginCall(Handle, Wait);
    try
      Result := ReceiveBlock(Handle, 'no block', MaxLength);
    finally
      EndCall(Handle, Wait);
    end;
  finally
    GiveTurn;
  end;
end;

function TVovidiInstrument.QueryBlock(const Command: AnsiString; Wait: Double;
  MaxLength: Integer): TBytes;
var
  Handle: Integer;
begin
  TakeTurn;
  try
    Handle := OpenHandle('cannot send ' + string(Command));
    BeginCall(Handle, Wait);
    try
      Put(Handle, Command);
      Result := ReceiveBlock(Handle, 'no block in the reply to ' + string(Command),
        MaxLength);
    finally
      EndCall(Handle, Wait);
    end;
  finally
    GiveTurn;
  end;
end;

procedure TVovidiInstrument.Cancel;
var
  Handle: Integer;
begin
  Handle := FHandle;
  if Handle <> 0 then
    VdiCancel(Handle);
end;

procedure TVovidiInstrument.Close;
var
  Handle: Integer;
begin
  Handle := InterlockedExchange(FHandle, 0);
  if (Handle <> 0) and (VdiClose(Handle) <> 1) then
    raise EVovidiError.CreateReason('cannot close ' + string(FPort), string(VovidiReason(0)));
end;

function TVovidiInstrument.ReceiveLine(Handle: Integer; const What,
  Reply: string): AnsiString;
var
  Stored: Integer;
  Ch: AnsiChar;
begin
  if FLine = nil then
    SetLength(FLine, VovidiMaxLine + 2);
  if VdiGetLine(Handle, @FLine[0], Length(FLine), @Stored) <> 1 then
    raise Failure(Handle, What);
  if Stored > VovidiMaxLine then
  begin
    { A line cut at exactly VovidiMaxLine + 1 bytes has its CR or LF still
      to come: that ends the dropping, and the LF of a CR LF is skipped by
      the next line's read. }
    while (VdiGetChar(Handle, @Ch) = 1) and (Ch <> #13) and (Ch <> #10) do
      ;
    raise EVovidiError.CreateFmt('%s is longer than %d bytes: read to its end and dropped',
      [Reply, VovidiMaxLine]);
  end;
  SetString(Result, PAnsiChar(@FLine[0]), Stored);
end;

function TVovidiInstrument.ReceiveBlock(Handle: Integer; const What: string;
  MaxLength: Integer): TBytes;
var
  Stored: Integer;
begin
  if MaxLength < 0 then
    raise EVovidiError.Create(What + ': a largest length below 0');
  if Length(FBlock) < MaxLength then
    SetLength(FBlock, MaxLength);
  if VdiReadBlock(Handle, Pointer(FBlock), MaxLength, @Stored) <> 1 then
    raise Failure(Handle, What);
  Result := nil;
  SetLength(Result, Stored);
  if Stored > 0 then
    Move(FBlock[0], Result[0], Stored);
end;

end.
