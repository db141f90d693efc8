{ VOVIDI01.pas: the nine functions of VOVIDI01 for Delphi and Free Pascal,
  and TVovidiInstrument, one instrument on one port.

  Windows (Delphi, Free Pascal): VOVIDI01.dll of the program's bitness
  beside the program, the 32-bit one for a 32-bit program. Linux (Free
  Pascal): libVOVIDI01.so where the linker and the system find libraries.

    Meter := TVovidiInstrument.Create('COM3');
    try
      WriteLn(Meter.Query('*IDN?'));
      Volts := Meter.QueryNumber('MEAS:VOLT?');
    finally
      Meter.Free;
    end;

  The line is 9600 baud, 8N1, DTR/DSR handshake, a 10-second wait for each
  byte and CR LF after each command unless Create's last parameters choose
  another: TVovidiInstrument.Create('COM3', False, '', '', 115200, '7E1').
  VovidiLineMode builds the mode string they stand for.

  The library holds one port per process, so one TVovidiInstrument at a
  time holds it: opening another closes the one open before, whose next
  call raises EVovidiError naming the instrument that took the port over.
  No TVovidiInstrument ever sends to another device than its own. }
unit VOVIDI01;

{$IFDEF FPC}
{$MODE DELPHI}
{$H+}
{$ENDIF}

interface

uses
  SysUtils;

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

const
  { The longest reply line ReadLine and Query yield, in bytes; a longer line
    raises once its rest has been read and dropped. }
  VovidiMaxLine = 1 shl 20;

type
  { A failure the library reported, or a call on an instrument that no
    longer holds the port; the message names the command and the reason. }
  EVovidiError = class(Exception);

  { One instrument on one port, closed by Close or Free. Opening another
    while this one holds the port closes this one first: its next call
    raises. Closing one that no longer holds the port leaves the port
    alone. }
  TVovidiInstrument = class
  private
    FPort: AnsiString;
    FOpen: Boolean;
    FClosedWhy: string;
    FLine: array of AnsiChar;
    FWaitSeconds: Double;
    FShortestTimeoutSeconds: Double;
    procedure GiveUp(const Taker: AnsiString);
    procedure EnsureOpen(const What: string);
    function Failure(const What: string): EVovidiError;
    function ReadReply(const Command: AnsiString): AnsiString;
    function ReceiveInOneCall(out Received: AnsiString; out Fits: Boolean): Boolean;
    function ReceiveByteByByte(out Received: AnsiString; out Fits: Boolean): Boolean;
    procedure DropRestOfLine;
  public
    { Opens Port (COM3, \\.\COM12, /dev/ttyUSB0). RtsCts chooses RTS/CTS
      handshake. Boxes ('show', 'timeout=N', 'off') and Trace (a file, '-'
      for standard error) set VOVIDI01_BOXES and VOVIDI01_TRACE, which the
      library reads at its first call in the process: they count for the
      first instrument only. Baud (50 to 4000000), Frame ('8N1', '7E1',
      ...), Handshake ('dsr', 'dsr+cts', 'cts', 'xon', 'none'; not with
      RtsCts), Wait (seconds for each byte, 0.1 to 3600) and Eol ('crlf',
      'cr', 'lf', 'none') choose the line, as VovidiLineMode writes them; 0
      and '' choose nothing. A value the library refuses makes the open
      fail. }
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
    function ReadLine: AnsiString;
    function Query(const Command: AnsiString): AnsiString;
    function QueryNumber(const Command: AnsiString): Double;
    { Releases the port; a second Close does nothing, nor does closing an
      instrument whose port another one has taken over. }
    procedure Close;
    property Port: AnsiString read FPort;
    property IsOpen: Boolean read FOpen;
  end;

{ Sets a variable of the process's environment, where the library reads it
  at its first call; False when it could not be set. }
function VovidiSetVariable(const Name, Value: AnsiString): Boolean;

{ The mode string SerOpen is given for these settings: 'R' (RtsCts) or 'x',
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
{$ELSE}
uses
  dynlibs;
{$ENDIF}

{$IFNDEF MSWINDOWS}
function setenv(Name, Value: PAnsiChar; Overwrite: Integer): Integer;
  cdecl; external 'c';
{$ENDIF}

const
  { Without a wait of its own the library waits 10 seconds of the calendar
    clock, which ticks in whole seconds: a failed wait lasts more than 9,
    and a SerGetNum that fails sooner got a line that was no number. A
    chosen wait lasts all of it, give or take the two clocks' ticks. }
  DefaultWaitSeconds = 10;
  ClockTicksSeconds = 0.05;
  SecondsPerDay = 86400;

var
  { The instrument that holds the port. }
  Holder: TVovidiInstrument = nil;

const
  { The simulation engine's module, which the library loads from its own
    folder when a simulated instrument ('sim:...') is first opened. }
{$IFDEF MSWINDOWS}
  SimulationModuleName = 'VOVIDI01sim.dll';
{$ELSE}
  SimulationModuleName = 'libVOVIDI01sim.so.1';
{$ENDIF}
  { Room for a device file's path, its line and its key path. }
  ReasonRoom = 4096;

type
  { The module's two functions use the C convention on every platform,
    32-bit Windows too. }
  TSimulationOpen = function(Description: PAnsiChar; Now: Int64;
    Why: PAnsiChar; Room: NativeUInt): Pointer; cdecl;
  TSimulationClose = procedure(Instrument: Pointer); cdecl;
{$IFDEF MSWINDOWS}
  TModuleHandle = HMODULE;
{$ELSE}
  TModuleHandle = TLibHandle;
{$ENDIF}

{$IFDEF MSWINDOWS}
{ The module from the folder of the VOVIDI01.dll in use, by its full path;
  0 when it cannot be loaded. }
function LoadSimulationModule: TModuleHandle;
var
  LibraryModule: HMODULE;
  Path: array[0..32767] of WideChar;
  Stored, FolderEnd, I: DWORD;
  Name: UnicodeString;
begin
  Result := 0;
  LibraryModule := GetModuleHandleW(PWideChar(UnicodeString(VovidiLibrary)));
  if LibraryModule = 0 then
    Exit;
  Stored := GetModuleFileNameW(LibraryModule, @Path[0], Length(Path));
  if (Stored = 0) or (Stored >= DWORD(Length(Path))) then
    Exit;
  FolderEnd := 0;
  for I := 0 to Stored - 1 do
    if (Path[I] = '\') or (Path[I] = '/') then
      FolderEnd := I + 1;
  SetString(Name, PWideChar(@Path[0]), FolderEnd);
  Name := Name + UnicodeString(SimulationModuleName);
  Result := LoadLibraryW(PWideChar(Name));
end;

function FindFunction(Module: TModuleHandle; const Name: AnsiString): Pointer;
begin
  Result := GetProcAddress(Module, PAnsiChar(Name));
end;

procedure ReleaseModule(Module: TModuleHandle);
begin
  FreeLibrary(Module);
end;
{$ELSE}
{ The module found where the system found libVOVIDI01.so.1, the library's
  own folder: the module the library loaded has this name. NilHandle when
  it cannot be loaded. }
function LoadSimulationModule: TModuleHandle;
begin
  Result := LoadLibrary(SimulationModuleName);
end;

function FindFunction(Module: TModuleHandle; const Name: AnsiString): Pointer;
begin
  Result := GetProcedureAddress(Module, Name);
end;

procedure ReleaseModule(Module: TModuleHandle);
begin
  UnloadLibrary(Module);
end;
{$ENDIF}

{ What the module says of Description: the file, the line and the key that
  it refuses; '' when it takes it (mended since) or cannot be loaded. The
  library itself tells the reason only in its box and its trace. }
function WhyDescriptionRefused(const Description: AnsiString): string;
var
  Module: TModuleHandle;
  SimulationOpen: TSimulationOpen;
  SimulationClose: TSimulationClose;
  Instrument: Pointer;
  Why: array[0..ReasonRoom - 1] of AnsiChar;
begin
  Result := '';
  Module := LoadSimulationModule;
  if Module = 0 then
    Exit;
  try
    SimulationOpen := TSimulationOpen(FindFunction(Module, 'vovidi_sim_open'));
    SimulationClose := TSimulationClose(FindFunction(Module, 'vovidi_sim_close'));
    if not Assigned(SimulationOpen) or not Assigned(SimulationClose) then
      Exit;
    Why[0] := #0;
    Instrument := SimulationOpen(PAnsiChar(Description), 0, @Why[0], SizeOf(Why));
    if Instrument <> nil then
      SimulationClose(Instrument)
    else
      Result := string(AnsiString(PAnsiChar(@Why[0])));
  finally
    ReleaseModule(Module);
  end;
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
const
  SimulatedPrefix = 'sim:';
var
  Mode: AnsiString;
  Why: string;
begin
  inherited Create;
  Mode := VovidiLineMode(RtsCts, Baud, Frame, Handshake, Wait, Eol);
  if Wait <> 0 then
  begin
    FWaitSeconds := Wait;
    if Wait / 2 < ClockTicksSeconds then
      FShortestTimeoutSeconds := Wait / 2
    else
      FShortestTimeoutSeconds := Wait - ClockTicksSeconds;
  end
  else
  begin
    FWaitSeconds := DefaultWaitSeconds;
    FShortestTimeoutSeconds := DefaultWaitSeconds - 1;
  end;
  FPort := Port;
  FClosedWhy := string(Port) + ' is closed';
  if (Boxes <> '') and not VovidiSetVariable('VOVIDI01_BOXES', Boxes) then
    raise EVovidiError.Create('cannot set VOVIDI01_BOXES');
  if (Trace <> '') and not VovidiSetVariable('VOVIDI01_TRACE', Trace) then
    raise EVovidiError.Create('cannot set VOVIDI01_TRACE');
  if Holder <> nil then
  begin
    Holder.GiveUp(Port);
    Holder := nil;
  end;
  SerOpen(PAnsiChar(Port), PAnsiChar(Mode));
  if SerOK <> 1 then
  begin
{$IFNDEF MSWINDOWS}
    if (Copy(Port, 1, 1) = '/') and not FileExists(string(Port)) then
      raise EVovidiError.Create('cannot open ' + string(Port) + ': no such port');
{$ENDIF}
    { The prefix matched exactly, as the library matches it. }
    if Copy(Port, 1, Length(SimulatedPrefix)) = SimulatedPrefix then
    begin
      Why := WhyDescriptionRefused(Copy(Port, Length(SimulatedPrefix) + 1, MaxInt));
      if Why <> '' then
        raise EVovidiError.Create('cannot open ' + string(Port) + ': ' + Why);
    end;
    raise EVovidiError.Create('cannot open ' + string(Port));
  end;
  FOpen := True;
  Holder := Self;
end;

destructor TVovidiInstrument.Destroy;
begin
  { A failure to close is not raised from a destructor. }
  if FOpen then
  begin
    FOpen := False;
    Holder := nil;
    SerClose;
  end;
  inherited Destroy;
end;

procedure TVovidiInstrument.GiveUp(const Taker: AnsiString);
begin
  FOpen := False;
  FClosedWhy := string(FPort) + ' was closed when ' + string(Taker) + ' was opened';
  SerClose;
end;

procedure TVovidiInstrument.EnsureOpen(const What: string);
begin
  if not FOpen then
    raise EVovidiError.Create(What + ': ' + FClosedWhy);
end;

function TVovidiInstrument.Failure(const What: string): EVovidiError;
begin
{$IFNDEF MSWINDOWS}
  { On Linux a device that has gone takes its name with it. }
  if (Copy(FPort, 1, 1) = '/') and not FileExists(string(FPort)) then
  begin
    Result := EVovidiError.Create(What + ': ' + string(FPort) + ' has gone');
    Exit;
  end;
{$ENDIF}
  Result := EVovidiError.Create(What);
end;

procedure TVovidiInstrument.Send(const Command: AnsiString);
var
  What: string;
begin
  What := 'cannot send ' + string(Command);
  EnsureOpen(What);
  SerPut(PAnsiChar(Command));
  if SerOK <> 1 then
    raise Failure(What);
end;

function TVovidiInstrument.ReadLine: AnsiString;
begin
  Result := ReadReply('');
end;

function TVovidiInstrument.Query(const Command: AnsiString): AnsiString;
begin
  Send(Command);
  Result := ReadReply(Command);
end;

function TVovidiInstrument.QueryNumber(const Command: AnsiString): Double;
var
  Started: TDateTime;
begin
  Send(Command);
  EnsureOpen('no reply to ' + string(Command));
  Result := 0;
  Started := Now;
  SerGetNum(@Result);
  if SerOK = 1 then
    Exit;
  { The library reports a line that is no number and one that did not come
    alike; only the latter takes a whole wait. }
  if (Now - Started) * SecondsPerDay > FShortestTimeoutSeconds then
    raise Failure('no reply to ' + string(Command));
  raise EVovidiError.Create('the reply to ' + string(Command) + ' is not a number');
end;

procedure TVovidiInstrument.Close;
begin
  if not FOpen then
    Exit;
  FOpen := False;
  Holder := nil;
  SerClose;
  if SerOK <> 1 then
    raise EVovidiError.Create('cannot close ' + string(FPort));
end;

function TVovidiInstrument.ReadReply(const Command: AnsiString): AnsiString;
var
  What: string;
  Came, Fits: Boolean;
begin
  if Command = '' then
    What := 'no reply'
  else
    What := 'no reply to ' + string(Command);
  EnsureOpen(What);
  { SerGet sets the status only when its wait runs out, so the status after
    it speaks for this call only when it was 1 before. After an earlier
    failure each byte is read with SerGetChar instead, whose count says
    whether its own wait ran out. }
  if SerOK = 1 then
    Came := ReceiveInOneCall(Result, Fits)
  else
    Came := ReceiveByteByByte(Result, Fits);
  if not Came then
    raise Failure(What);
  if not Fits then
  begin
    DropRestOfLine;
    if Command = '' then
      What := 'a reply'
    else
      What := 'the reply to ' + string(Command);
    raise EVovidiError.CreateFmt('%s is longer than %d bytes: read to its end and dropped',
      [What, VovidiMaxLine]);
  end;
end;

function TVovidiInstrument.ReceiveInOneCall(out Received: AnsiString;
  out Fits: Boolean): Boolean;
var
  Stored: Integer;
begin
  if FLine = nil then
    SetLength(FLine, VovidiMaxLine + 2);
  { SerGet writes nothing past the NUL that ends what it stored, so the last
    byte turns NUL only when VovidiMaxLine + 1 bytes came. }
  FLine[VovidiMaxLine + 1] := #1;
  SerGet(@FLine[0], VovidiMaxLine + 2);
  Fits := FLine[VovidiMaxLine + 1] <> #0;
  Stored := 0;
  while FLine[Stored] <> #0 do
    Inc(Stored);
  SetString(Received, PAnsiChar(@FLine[0]), Stored);
  Result := SerOK = 1;
end;

{ The same as one SerGet: leading bytes below 0x20 or above 0x7F skipped
  within one wait, CR or LF ends the line, a NUL what is yielded. }
function TVovidiInstrument.ReceiveByteByByte(out Received: AnsiString;
  out Fits: Boolean): Boolean;
var
  Ch: AnsiChar;
  Count: Integer;
  Deadline: TDateTime;
  Nul: Integer;
begin
  Received := '';
  Fits := True;
  Result := False;
  Deadline := Now + FWaitSeconds / SecondsPerDay;
  SerGetChar(@Ch, @Count);
  while (Count = 1) and ((Ch < #$20) or (Ch > #$7F)) do
  begin
    if Now >= Deadline then
      Exit;
    SerGetChar(@Ch, @Count);
  end;
  while (Count = 1) and (Ch <> #13) and (Ch <> #10) do
  begin
    Received := Received + Ch;
    if Length(Received) > VovidiMaxLine then
    begin
      Fits := False;
      Result := True;
      Exit;
    end;
    SerGetChar(@Ch, @Count);
  end;
  if Count <> 1 then
    Exit;
  Nul := Pos(#0, Received);
  if Nul > 0 then
    SetLength(Received, Nul - 1);
  Result := True;
end;

{ After one SerGet, a line of exactly VovidiMaxLine + 1 bytes has already
  lost its CR or LF: then the LF of its CR LF ends the dropping. }
procedure TVovidiInstrument.DropRestOfLine;
var
  Ch: AnsiChar;
  Count: Integer;
begin
  repeat
    SerGetChar(@Ch, @Count);
  until (Count <> 1) or (Ch = #13) or (Ch = #10);
end;

end.
