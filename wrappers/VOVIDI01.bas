Attribute VB_Name = "VOVIDI01"
' VOVIDI01.bas: the functions of VOVIDI01.dll for VBA and VB6: the nine,
' which talk to one instrument, and the handle functions (Vdi), which talk
' to any number at once.
'
' Import this module (Excel: File > Import File in the VBA editor). It works
' in 32-bit Office (with the win32 DLL), in 64-bit Office (with the win64
' DLL), and in VB6 and Office 2007 and older, which do not know PtrSafe.
' Put VOVIDI01.dll beside the workbook (or the VB6 program) and call
' VovidiLoad once with that folder before the first call, as ReadInstrument
' and SetAndMeasure below show.
Option Explicit

#If VBA7 Then
Private Declare PtrSafe Function LoadLibraryA Lib "kernel32" (ByVal path As String) As LongPtr
Private Declare PtrSafe Function SetEnvironmentVariableA Lib "kernel32" (ByVal name As String, ByVal value As String) As Long
Public Declare PtrSafe Sub SerOpen Lib "VOVIDI01.dll" (ByVal portName As String, ByVal mode As String)
Public Declare PtrSafe Sub SerClose Lib "VOVIDI01.dll" ()
Public Declare PtrSafe Sub SerPut Lib "VOVIDI01.dll" (ByVal text As String)
Public Declare PtrSafe Sub SerGetChar Lib "VOVIDI01.dll" (ByRef ch As Byte, ByRef count As Long)
Public Declare PtrSafe Sub SerGet Lib "VOVIDI01.dll" (ByVal buffer As String, ByVal size As Long)
Public Declare PtrSafe Sub SerGetNum Lib "VOVIDI01.dll" (ByRef value As Double)
Public Declare PtrSafe Function SerOK Lib "VOVIDI01.dll" () As Long
Public Declare PtrSafe Sub SerMessage Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
Public Declare PtrSafe Sub SerCrash Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
' SerGet into a Byte array, for VovidiReadLine: no conversion of the buffer.
Private Declare PtrSafe Sub SerGetBytes Lib "VOVIDI01.dll" Alias "SerGet" (ByRef buffer As Byte, ByVal size As Long)
' The handle interface (VOVIDI01_instruments.h): any number of instruments
' open at once, each a handle; every function returns 1 or 0, no box.
Public Declare PtrSafe Function VdiOpen Lib "VOVIDI01.dll" (ByVal portName As String, ByVal mode As String) As Long
Public Declare PtrSafe Function VdiClose Lib "VOVIDI01.dll" (ByVal instrument As Long) As Long
Public Declare PtrSafe Function VdiPut Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal text As String) As Long
Public Declare PtrSafe Function VdiGetChar Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef ch As Byte) As Long
Public Declare PtrSafe Function VdiGetLine Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal buffer As String, ByVal size As Long, ByRef length As Long) As Long
Public Declare PtrSafe Function VdiGetNum Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef value As Double) As Long
Public Declare PtrSafe Function VdiRead Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef buffer As Byte, ByVal count As Long, ByRef received As Long) As Long
Public Declare PtrSafe Function VdiReadBlock Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef buffer As Byte, ByVal size As Long, ByRef length As Long) As Long
Public Declare PtrSafe Function VdiStatus Lib "VOVIDI01.dll" (ByVal instrument As Long) As Long
Public Declare PtrSafe Function VdiReason Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare PtrSafe Function VdiSetWait Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal milliseconds As Long) As Long
Public Declare PtrSafe Function VdiCancel Lib "VOVIDI01.dll" (ByVal instrument As Long) As Long
Public Declare PtrSafe Function VdiReadSome Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef buffer As Byte, ByVal size As Long, ByVal milliseconds As Long, ByRef count As Long) As Long
Public Declare PtrSafe Function VdiSetDtr Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal on As Long) As Long
Public Declare PtrSafe Function VdiSetRts Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal on As Long) As Long
Public Declare PtrSafe Function VdiBreak Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal milliseconds As Long) As Long
Public Declare PtrSafe Function VdiSetLine Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal mode As String) As Long
Public Declare PtrSafe Function VdiVersion Lib "VOVIDI01.dll" (ByVal buffer As String, ByVal size As Long) As Long
' VdiGetLine into a Byte array, for VovidiGetLine, as SerGetBytes is.
Private Declare PtrSafe Function VdiGetLineBytes Lib "VOVIDI01.dll" Alias "VdiGetLine" (ByVal instrument As Long, ByRef buffer As Byte, ByVal size As Long, ByRef length As Long) As Long
#Else
Private Declare Function LoadLibraryA Lib "kernel32" (ByVal path As String) As Long
Private Declare Function SetEnvironmentVariableA Lib "kernel32" (ByVal name As String, ByVal value As String) As Long
Public Declare Sub SerOpen Lib "VOVIDI01.dll" (ByVal portName As String, ByVal mode As String)
Public Declare Sub SerClose Lib "VOVIDI01.dll" ()
Public Declare Sub SerPut Lib "VOVIDI01.dll" (ByVal text As String)
Public Declare Sub SerGetChar Lib "VOVIDI01.dll" (ByRef ch As Byte, ByRef count As Long)
Public Declare Sub SerGet Lib "VOVIDI01.dll" (ByVal buffer As String, ByVal size As Long)
Public Declare Sub SerGetNum Lib "VOVIDI01.dll" (ByRef value As Double)
Public Declare Function SerOK Lib "VOVIDI01.dll" () As Long
Public Declare Sub SerMessage Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
Public Declare Sub SerCrash Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
Private Declare Sub SerGetBytes Lib "VOVIDI01.dll" Alias "SerGet" (ByRef buffer As Byte, ByVal size As Long)
Public Declare Function VdiOpen Lib "VOVIDI01.dll" (ByVal portName As String, ByVal mode As String) As Long
Public Declare Function VdiClose Lib "VOVIDI01.dll" (ByVal instrument As Long) As Long
Public Declare Function VdiPut Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal text As String) As Long
Public Declare Function VdiGetChar Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef ch As Byte) As Long
Public Declare Function VdiGetLine Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal buffer As String, ByVal size As Long, ByRef length As Long) As Long
Public Declare Function VdiGetNum Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef value As Double) As Long
Public Declare Function VdiRead Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef buffer As Byte, ByVal count As Long, ByRef received As Long) As Long
Public Declare Function VdiReadBlock Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef buffer As Byte, ByVal size As Long, ByRef length As Long) As Long
Public Declare Function VdiStatus Lib "VOVIDI01.dll" (ByVal instrument As Long) As Long
Public Declare Function VdiReason Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal buffer As String, ByVal size As Long) As Long
Public Declare Function VdiSetWait Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal milliseconds As Long) As Long
Public Declare Function VdiCancel Lib "VOVIDI01.dll" (ByVal instrument As Long) As Long
Public Declare Function VdiReadSome Lib "VOVIDI01.dll" (ByVal instrument As Long, ByRef buffer As Byte, ByVal size As Long, ByVal milliseconds As Long, ByRef count As Long) As Long
Public Declare Function VdiSetDtr Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal on As Long) As Long
Public Declare Function VdiSetRts Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal on As Long) As Long
Public Declare Function VdiBreak Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal milliseconds As Long) As Long
Public Declare Function VdiSetLine Lib "VOVIDI01.dll" (ByVal instrument As Long, ByVal mode As String) As Long
Public Declare Function VdiVersion Lib "VOVIDI01.dll" (ByVal buffer As String, ByVal size As Long) As Long
Private Declare Function VdiGetLineBytes Lib "VOVIDI01.dll" Alias "VdiGetLine" (ByVal instrument As Long, ByRef buffer As Byte, ByVal size As Long, ByRef length As Long) As Long
#End If

'' The longest reply line VovidiReadLine yields, in bytes: a reading, an
' identity or a whole waveform dump fits, and VBA splits and searches a
' String of that length at ease. A longer line is refused (see there).
Public Const VOVIDI_MAX_LINE As Long = 1048576

' The port that VovidiOpen opened and the Vovidi helpers talk to, or "".
Private heldPort As String

' A Declare looks for "VOVIDI01.dll" where Windows looks for any DLL, which
' is not the workbook's folder. Loading it once by its full path makes every
' Declare above find it, already loaded. Returns False when it is not there.
' Excel: VovidiLoad ThisWorkbook.Path    VB6: VovidiLoad App.Path
Public Function VovidiLoad(ByVal folder As String) As Boolean
    VovidiLoad = LoadLibraryA(folder & "\VOVIDI01.dll") <> 0
End Function

'' Has the library append one line for each call to file (a full path):
' what the call was given, what it gave back, the bytes as they went to
' or came from the wire, its boxes, the status and how long it took. The
' library reads VOVIDI01_TRACE once, at its first call in this process, so
' call this before anything else of the library. In Excel the DLL stays
' loaded until Excel quits, so what the first macro that calls it chose
' holds until then. The file holds the commands and replies as they are.
' Returns False when the variable could not be set.
'   VovidiTrace ThisWorkbook.Path & "\trace.log"
'   VovidiLoad ThisWorkbook.Path
Public Function VovidiTrace(ByVal file As String) As Boolean
    VovidiTrace = SetEnvironmentVariableA("VOVIDI01_TRACE", file) <> 0
End Function

'' How the library shows its boxes, for a macro that runs unattended:
' "show" (the default: each box waits for OK), "timeout=N" (each box
' closes itself after N seconds, as if OK had been clicked) or "off" (no
' box; the text goes to the trace and to OutputDebugString). SerOK is set
' the same way in every mode. Like VovidiTrace, it counts only when called
' before anything else of the library in this Excel. Returns False when
' the variable could not be set.
'   VovidiBoxes "timeout=30"
'   VovidiLoad ThisWorkbook.Path
Public Function VovidiBoxes(ByVal policy As String) As Boolean
    VovidiBoxes = SetEnvironmentVariableA("VOVIDI01_BOXES", policy) <> 0
End Function

'' Receives one whole reply line of at most VOVIDI_MAX_LINE bytes as SerGet
' reads it (a NUL ends what is yielded), converted from the ANSI code page
' as a Declare converts a String. A time-out shows the library's box and
' sets the status to 0; the bytes that came are yielded.
' A longer line is a failure: its rest is read and dropped, so that the
' next call reads the next reply, then the box "Reply longer than 1048576
' bytes" comes (through SerCrash), the status is 0 and the result is "".
Public Function VovidiReadLine() As String
    Dim buffer() As Byte
    Dim length As Long
    ReDim buffer(0 To VOVIDI_MAX_LINE + 1)
    ' SerGet writes nothing past the NUL that ends what it stored, so the
    ' last byte turns 0 only when VOVIDI_MAX_LINE + 1 bytes came.
    buffer(VOVIDI_MAX_LINE + 1) = 1
    SerGetBytes buffer(0), VOVIDI_MAX_LINE + 2
    If buffer(VOVIDI_MAX_LINE + 1) = 0 Then
        DropRestOfLine
        SerCrash "Reply longer than " & VOVIDI_MAX_LINE & " bytes", ""
        Exit Function
    End If
    Do While buffer(length) <> 0
        length = length + 1
    Loop
    If length = 0 Then Exit Function
    ReDim Preserve buffer(0 To length - 1)
    VovidiReadLine = StrConv(buffer, vbUnicode)
End Function

' The rest of a line too long to yield, up to and with its CR or LF. (A
' line of exactly VOVIDI_MAX_LINE + 1 bytes has already lost its CR or LF to
' SerGet, which tells it from a longer one in no way: then the LF of its
' CR LF ends the dropping; after a lone CR or LF, the next line goes too.)
Private Sub DropRestOfLine()
    Dim ch As Byte
    Dim count As Long
    Do
        SerGetChar ch, count
    Loop While count = 1 And ch <> 13 And ch <> 10
End Sub

'' Opens port for VovidiSend, VovidiQuery, VovidiQueryNumber and
' VovidiClose, which then talk to it alone. The nine functions hold one port
' per process (for several at once, see SetAndMeasure): the port VovidiOpen
' opened before is closed first, and a helper given that port's name
' afterwards shows a box and sends nothing, so that a command meant for one
' instrument never reaches another. boxes
' ("show", "timeout=N", "off"), when given, is handed to VovidiBoxes, which
' counts only before the library's first call in this process. mode, when
' given, is the mode string SerOpen is given in place of rtsCts's "R" or
' "x": VovidiMode builds one that chooses the line.
' Returns True when the port is open.
'   VovidiOpen "COM3", mode:=VovidiMode(baud:=115200, frame:="7E1")
Public Function VovidiOpen(ByVal port As String, Optional ByVal rtsCts As Boolean = False, _
                           Optional ByVal boxes As String = "", _
                           Optional ByVal mode As String = "") As Boolean
    If boxes <> "" Then VovidiBoxes boxes
    If heldPort <> "" Then
        heldPort = ""
        SerClose
    End If
    If mode <> "" Then
        SerOpen port, mode
    ElseIf rtsCts Then
        SerOpen port, "R"
    Else
        SerOpen port, "x"
    End If
    If SerOK() = 1 Then heldPort = port
    VovidiOpen = heldPort <> ""
End Function

'' The mode string for VovidiOpen that chooses the line: "R" (rtsCts) or
' "x", then each setting given as key=value, as "x baud=115200 frame=7E1".
' baud 50 to 4000000; frame "8N1", "7E1", "8N2", "5N1.5"; handshake "dsr",
' "dsr+cts", "cts", "xon" or "none" (not with rtsCts); wait, the seconds
' each byte is waited for, 0.1 to 3600; eol "crlf", "cr", "lf" or "none".
' 0 and "" choose nothing (9600 baud, 8N1, DTR/DSR, 10 seconds, CR LF). The
' library judges the values: one it refuses makes VovidiOpen show the box
' "Bad parameters for port" and return False.
Public Function VovidiMode(Optional ByVal rtsCts As Boolean = False, _
                           Optional ByVal baud As Long = 0, _
                           Optional ByVal frame As String = "", _
                           Optional ByVal handshake As String = "", _
                           Optional ByVal wait As Double = 0, _
                           Optional ByVal eol As String = "") As String
    Dim mode As String
    Dim seconds As String
    If rtsCts Then mode = "R" Else mode = "x"
    If baud <> 0 Then mode = mode & " baud=" & CStr(baud)
    If frame <> "" Then mode = mode & " frame=" & frame
    If handshake <> "" Then mode = mode & " handshake=" & handshake
    If wait <> 0 Then
        ' Str writes "." whatever the locale, but no 0 before it.
        seconds = Trim$(Str$(Round(wait, 6)))
        If Left$(seconds, 1) = "." Then seconds = "0" & seconds
        mode = mode & " wait=" & seconds
    End If
    If eol <> "" Then mode = mode & " eol=" & eol
    VovidiMode = mode
End Function

'' Sends text to port, the one VovidiOpen opened last; the library adds
' CR LF, or the eol the mode chose. Given another port, shows the box
' "cannot send COMMAND: PORT is not open" (naming the port that is) and
' sends nothing. Returns True when sent.
Public Function VovidiSend(ByVal port As String, ByVal text As String) As Boolean
    If Not HoldsPort(port, "cannot send " & text) Then Exit Function
    SerPut text
    VovidiSend = SerOK() = 1
End Function

'' Sends text to port and yields its reply line (see VovidiReadLine).
Public Function VovidiQuery(ByVal port As String, ByVal text As String) As String
    If VovidiSend(port, text) Then VovidiQuery = VovidiReadLine()
End Function

'' Sends text to port and yields its reply read as a number.
Public Function VovidiQueryNumber(ByVal port As String, ByVal text As String) As Double
    Dim value As Double
    If VovidiSend(port, text) Then SerGetNum value
    VovidiQueryNumber = value
End Function

'' Releases port when it is the one VovidiOpen opened last; a port closed
' already, or closed when another was opened, is left alone.
Public Sub VovidiClose(ByVal port As String)
    If heldPort = "" Or port <> heldPort Then Exit Sub
    heldPort = ""
    SerClose
End Sub

' Whether port is the one open; if not, the box saying so, status 0.
Private Function HoldsPort(ByVal port As String, ByVal what As String) As Boolean
    HoldsPort = heldPort <> "" And port = heldPort
    If HoldsPort Then Exit Function
    If heldPort = "" Then
        SerCrash what & ": " & port & " is not open", port
    Else
        SerCrash what & ": " & port & " is not open (" & heldPort & " is)", port
    End If
End Function

'' Why instrument's last call failed ("" after a success) as a String; for
' 0, why the last VdiOpen failed. VdiReason is asked the size first, so
' that no reason is ever cut.
Public Function VovidiReason(ByVal instrument As Long) As String
    Dim buffer As String
    Dim size As Long
    size = VdiReason(instrument, vbNullString, 0)
    buffer = String$(size, vbNullChar)
    VdiReason instrument, buffer, size
    VovidiReason = Left$(buffer, InStr(buffer, vbNullChar) - 1)
End Function

'' Receives one reply line from instrument as VdiGetLine reads it, of up to
' VOVIDI_MAX_LINE bytes (a longer one goes on in the next call), converted
' from the ANSI code page as a Declare converts a String. On a time-out or
' a cancel it yields what VdiGetLine stored, VdiStatus(instrument) is 0 and
' VovidiReason(instrument) says why.
Public Function VovidiGetLine(ByVal instrument As Long) As String
    Dim buffer() As Byte
    Dim length As Long
    ReDim buffer(0 To VOVIDI_MAX_LINE)
    VdiGetLineBytes instrument, buffer(0), VOVIDI_MAX_LINE + 1, length
    If length <= 0 Then Exit Function
    ReDim Preserve buffer(0 To length - 1)
    VovidiGetLine = StrConv(buffer, vbUnicode)
End Function

' Example: asks an instrument on port for its identity and one reading.
' Every failure shows the library's message box; SerOK then yields 0, so
' check it after each step that matters.
Public Function ReadInstrument(ByVal folder As String, ByVal port As String, _
                               ByRef identity As String, ByRef volts As Double) As Boolean
    ReadInstrument = False
    If Not VovidiLoad(folder) Then
        MsgBox "VOVIDI01.dll is not in " & folder, vbExclamation
        Exit Function
    End If
    If Not VovidiOpen(port) Then Exit Function
    identity = VovidiQuery(port, "*IDN?")
    volts = VovidiQueryNumber(port, "MEAS:VOLT?")
    ReadInstrument = SerOK() = 1
    VovidiClose port
End Function

' Example: a supply on one port set to volts and a meter on another read,
' both open at once through the handle functions, which show no box: each
' failure is a status and a reason, shown here by MsgBox.
Public Function SetAndMeasure(ByVal folder As String, ByVal supplyPort As String, _
                              ByVal meterPort As String, ByVal volts As Double, _
                              ByRef reading As Double) As Boolean
    Dim supply As Long
    Dim meter As Long
    If Not VovidiLoad(folder) Then Exit Function
    supply = VdiOpen(supplyPort, "x")
    If supply = 0 Then
        MsgBox supplyPort & ": " & VovidiReason(0), vbExclamation
        Exit Function
    End If
    meter = VdiOpen(meterPort, "x")
    If meter = 0 Then
        MsgBox meterPort & ": " & VovidiReason(0), vbExclamation
        VdiClose supply
        Exit Function
    End If
    ' Str$ writes "." whatever the locale.
    If VdiPut(supply, "VOLT " & Trim$(Str$(volts))) = 1 Then
        If VdiPut(meter, "MEAS:VOLT?") = 1 Then VdiGetNum meter, reading
        SetAndMeasure = VdiStatus(meter) = 1
        If Not SetAndMeasure Then MsgBox meterPort & ": " & VovidiReason(meter), vbExclamation
    Else
        MsgBox supplyPort & ": " & VovidiReason(supply), vbExclamation
    End If
    VdiClose meter
    VdiClose supply
End Function
