' A script client's view of a failure: opens the phone on a port named by its COM name
' (PortName), asks for a folder as if it were a file, and prints why that failed, as the
' control words it (LastErrorText).
'   cscript //nologo FailedDownload.vbs COM-NUMBER TARGET-PATH
Option Explicit
Dim args, control, more, folder
Set args = WScript.Arguments
Set control = CreateObject("Tessel.Vistafold")
control.PortName = "COM" & args(0)
control.ConnectionMode = 0
If Not control.Open() Then
  WScript.Echo "FAILED: the phone on " & control.PortName & " did not answer: " & control.LastErrorText
  WScript.Quit 1
End If
If control.LastErrorText <> "" Then WScript.Echo "FAILED: a reason after a success: " & control.LastErrorText
control.GetGalleryParameters
folder = 0
more = control.GetFirst()
Do While more And folder = 0
  If control.IsDir Then folder = control.ObjectCode
  more = control.GetNext()
Loop
If folder = 0 Then
  WScript.Echo "FAILED: the gallery has no folder"
ElseIf control.DownloadFile(folder, args(1)) Then
  WScript.Echo "FAILED: a folder was downloaded"
Else
  WScript.Echo "reason: " & control.LastErrorText
End If
control.Close
