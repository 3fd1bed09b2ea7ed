' A script client of the control: opens the phone on a COM port, prints the folders on
' the way to a file, and downloads that file.
'   cscript //nologo WalkGallery.vbs COM-NUMBER FOLDER/FILE TARGET-PATH
Option Explicit
Dim args, control, parts, level, entry, i, code, found, downloaded
Set args = WScript.Arguments
Set control = CreateObject("Tessel.Vistafold")
control.ComNumber = CLng(args(0))
control.ConnectionMode = 0

' The entries of the folder read last: name, code, size, folder flag.
Function Children()
  Dim list, more
  list = Array()
  more = control.GetFirst()
  Do While more
    ReDim Preserve list(UBound(list) + 1)
    list(UBound(list)) = Array(control.ObjectName, control.ObjectCode, control.ObjectSize, control.IsDir)
    more = control.GetNext()
  Loop
  Children = list
End Function

Sub Fail(message)
  WScript.Echo "FAILED: " & message
  control.Close
  WScript.Quit 1
End Sub

If Not control.Open() Then Fail "the phone on COM" & args(0) & " did not answer"
If Not control.GetGalleryParameters() Then Fail "the root folder could not be read"
parts = Split(args(1), "/")
level = Children()
For i = 0 To UBound(parts)
  found = False
  For Each entry In level
    WScript.Echo String(i * 2, " ") & entry(0) & " " & entry(2)
    If entry(0) = parts(i) Then
      code = entry(1)
      found = True
    End If
  Next
  If Not found Then Fail parts(i) & " is not there"
  If i < UBound(parts) Then
    control.GetObjectParameters code
    level = Children()
  End If
Next
downloaded = control.DownloadFile(code, args(2))
control.Close
If Not downloaded Then Fail "the download of " & args(1) & " failed"
WScript.Echo "downloaded " & args(1)
