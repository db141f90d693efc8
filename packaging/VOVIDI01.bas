Attribute VB_Name = "VOVIDI01"
' VOVIDI01.bas: the nine functions of VOVIDI01.dll for VBA and VB6.
'
' Import this module (Excel: File > Import File in the VBA editor). It works
' in 32-bit Office (with the win32 DLL), in 64-bit Office (with the win64
' DLL), and in VB6 and Office 2007 and older, which do not know PtrSafe.
' Put VOVIDI01.dll beside the workbook (or the VB6 program) and call
' VovidiLoad once with that folder before the first call, as ReadInstrument
' below shows.
Option Explicit

#If VBA7 Then
Private Declare PtrSafe Function LoadLibraryA Lib "kernel32" (ByVal path As String) As LongPtr
Public Declare PtrSafe Sub SerOpen Lib "VOVIDI01.dll" (ByVal portName As String, ByVal mode As String)
Public Declare PtrSafe Sub SerClose Lib "VOVIDI01.dll" ()
Public Declare PtrSafe Sub SerPut Lib "VOVIDI01.dll" (ByVal text As String)
Public Declare PtrSafe Sub SerGetChar Lib "VOVIDI01.dll" (ByRef ch As Byte, ByRef count As Long)
Public Declare PtrSafe Sub SerGet Lib "VOVIDI01.dll" (ByVal buffer As String, ByVal size As Long)
Public Declare PtrSafe Sub SerGetNum Lib "VOVIDI01.dll" (ByRef value As Double)
Public Declare PtrSafe Function SerOK Lib "VOVIDI01.dll" () As Long
Public Declare PtrSafe Sub SerMessage Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
Public Declare PtrSafe Sub SerCrash Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
#Else
Private Declare Function LoadLibraryA Lib "kernel32" (ByVal path As String) As Long
Public Declare Sub SerOpen Lib "VOVIDI01.dll" (ByVal portName As String, ByVal mode As String)
Public Declare Sub SerClose Lib "VOVIDI01.dll" ()
Public Declare Sub SerPut Lib "VOVIDI01.dll" (ByVal text As String)
Public Declare Sub SerGetChar Lib "VOVIDI01.dll" (ByRef ch As Byte, ByRef count As Long)
Public Declare Sub SerGet Lib "VOVIDI01.dll" (ByVal buffer As String, ByVal size As Long)
Public Declare Sub SerGetNum Lib "VOVIDI01.dll" (ByRef value As Double)
Public Declare Function SerOK Lib "VOVIDI01.dll" () As Long
Public Declare Sub SerMessage Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
Public Declare Sub SerCrash Lib "VOVIDI01.dll" (ByVal text As String, ByVal caption As String)
#End If

' Longer reply lines are cut; the rest is read as the next line.
Public Const VOVIDI_LINE_SIZE As Long = 256

' A Declare looks for "VOVIDI01.dll" where Windows looks for any DLL, which
' is not the workbook's folder. Loading it once by its full path makes every
' Declare above find it, already loaded. Returns False when it is not there.
' Excel: VovidiLoad ThisWorkbook.Path    VB6: VovidiLoad App.Path
Public Function VovidiLoad(ByVal folder As String) As Boolean
    VovidiLoad = LoadLibraryA(folder & "\VOVIDI01.dll") <> 0
End Function

' Receives one reply line. SerGet fills a buffer that VBA must make first:
' a String of VOVIDI_LINE_SIZE bytes; the line ends at the first NUL.
Public Function VovidiReadLine() As String
    Dim buffer As String
    buffer = String$(VOVIDI_LINE_SIZE, vbNullChar)
    SerGet buffer, VOVIDI_LINE_SIZE
    VovidiReadLine = Left$(buffer, InStr(buffer, vbNullChar) - 1)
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
    SerOpen port, "x"
    If SerOK() <> 1 Then Exit Function
    SerPut "*IDN?"
    identity = VovidiReadLine()
    SerPut "MEAS:VOLT?"
    SerGetNum volts
    ReadInstrument = SerOK() = 1
    SerClose
End Function
