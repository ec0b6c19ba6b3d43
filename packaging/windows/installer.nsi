; The Windows installer of TesmarSongManager: per user, without an administrator prompt, into the user's local
; programs folder. Made by packaging/windows/make-packages, which passes:
;   VERSION   the project's version ("2.2"); VERSION4 the same in four numbers ("2.2.0.0")
;   STAGE     a folder holding the files to install (the executable, the web view's loader, copyright.txt)
;   ICON      the installer's icon (.ico)
;   OUTFILE   the installer to write
;   SIGN      optional: a command that signs the file named by its last argument; run on the installer and on
;             the uninstaller it carries, after each is written

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!macro REQUIRE name
  !ifndef ${name}
    !error "make-packages passes VERSION, VERSION4, STAGE, ICON and OUTFILE; ${name} is missing"
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE VERSION4
!insertmacro REQUIRE STAGE
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE

!define PRODUCT "TesmarSongManager"
!define PUBLISHER "Tesmar"
!define EXE "tesmar-song-manager.exe"
!define LOADER "WebView2Loader.dll"
!define UNINSTALLER "uninstall.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The web view runtime's client id, under which its installers (machine-wide and per user) record its version.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The same page the app's own message box names when the runtime is missing.
!define RUNTIME_PAGE "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
; The app's settings and playlists sit in the user's profile; everything else it writes (log, downloads, the
; web view's data) in its folder under the local application data.
!define CONFIG_FILE ".tesmarsongmanager_config.json"
!define PLAYLISTS_FILE ".tesmarsongmanager_playlists.json"

Name "${PRODUCT} ${VERSION}"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the earlier version went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright 2026 The Tesmar team"

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

Var KeptNote
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT} will be removed. Your settings, playlists, downloaded songs and log are kept unless you tick the choice below."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} has been removed from your computer.$\r$\n$\r$\n$KeptNote"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; Closes every running copy of the installed program (its window, or its start-up message box) after asking,
; then makes sure its executable can be replaced. A copy that stays open stops the setup with an error; in
; silent mode the question is answered yes and a copy that will not close ends the run with exit code 2.
!macro CLOSE_RUNNING_APP un
Function ${un}CloseRunningApp
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $R4 0  ; asked yet
  StrCpy $R0 0
  ${Do}
    FindWindow $R0 "" "${PRODUCT}" "" $R0
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R1)'
    ; PROCESS_QUERY_LIMITED_INFORMATION and SYNCHRONIZE
    System::Call 'kernel32::OpenProcess(i 0x101000, i 0, i R1) p .R2'
    ${If} $R2 P<> 0
      StrCpy $R3 ""
      System::Call 'kernel32::QueryFullProcessImageNameW(p R2, i 0, w .R3, *i ${NSIS_MAX_STRLEN})'
      ${If} $R3 == "$INSTDIR\${EXE}"
        ${If} $R4 = 0
          MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. It must be closed before setup can go on.$\r$\n$\r$\nPress OK to close it now, or Cancel to stop." /SD IDOK IDOK +3
          System::Call 'kernel32::CloseHandle(p R2)'
          Abort
          StrCpy $R4 1
        ${EndIf}
        DetailPrint "Closing the running ${PRODUCT}"
        SendMessage $R0 ${WM_CLOSE} 0 0 /TIMEOUT=3000
        System::Call 'kernel32::WaitForSingleObject(p R2, i 10000) i .R3'
        ${If} $R3 <> 0
          ; Not closed in time: the check of its executable below decides.
          System::Call 'kernel32::CloseHandle(p R2)'
          ${Break}
        ${EndIf}
        StrCpy $R0 0  ; its other windows went with it: look again from the top
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R2)'
    ${EndIf}
  ${Loop}
  ; A copy whose window was not found (or that did not close) still holds its executable open for running.
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ${Do}
      ClearErrors
      FileOpen $R1 "$INSTDIR\${EXE}" a
      ${IfNot} ${Errors}
        FileClose $R1
        ${Break}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONSTOP "${PRODUCT} is still running from $INSTDIR and must be closed first.$\r$\n$\r$\nClose it, then press Retry." /SD IDCANCEL IDRETRY +3
      DetailPrint "${PRODUCT} is still running; nothing was changed"
      Abort "${PRODUCT} must be closed first"
    ${Loop}
  ${EndIf}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_APP ""
!insertmacro CLOSE_RUNNING_APP "un."

; Whether a runtime for the web view is installed, machine-wide (either registry view) or for this user.
Function HasWebViewRuntime
  Push $0
  StrCpy $0 ""
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Exch $0
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call CloseRunningApp
  SetOutPath "$INSTDIR"
  File "${STAGE}/${EXE}"
  File "${STAGE}/${LOADER}"
  File "${STAGE}/copyright.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "${PRODUCT}"

  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

; Told before anything is installed, so the user knows at once; the install goes on either way.
Function .onInit
  Call HasWebViewRuntime
  Pop $0
  ${If} $0 == ""
    MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft WebView2 Runtime, which is not installed on this computer. It is preinstalled on Windows 10/11; if it is missing, install it from:$\r$\n${RUNTIME_PAGE}$\r$\n$\r$\nSetup can go on without it. Open that page now?" /SD IDNO IDNO +2
    ExecShell "open" "${RUNTIME_PAGE}"
  ${EndIf}
FunctionEnd

Section "un.${PRODUCT}" UnProgram
  SectionIn RO
  Call un.CloseRunningApp
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${LOADER}"
  Delete "$INSTDIR\copyright.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: the folder may hold files that are not ours.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  StrCpy $KeptNote "Your settings, playlists, downloaded songs and log were kept."
SectionEnd

; The app's own places only, named as the app names them: the settings and playlists files (with the copies of
; damaged ones and unfinished writes) in the user's profile, and its data folder.
Section /o "un.Also remove my settings, playlists, downloaded songs and log" UnUserData
  ReadEnvStr $0 USERPROFILE
  ${If} $0 == ""
    ReadEnvStr $0 HOME
  ${EndIf}
  ${If} $0 != ""
    Delete "$0\${CONFIG_FILE}"
    Delete "$0\${CONFIG_FILE}.damaged*"
    Delete "$0\.${CONFIG_FILE}.tmp-*"
    Delete "$0\${PLAYLISTS_FILE}"
    Delete "$0\${PLAYLISTS_FILE}.damaged*"
    Delete "$0\.${PLAYLISTS_FILE}.tmp-*"
  ${EndIf}
  ReadEnvStr $0 LOCALAPPDATA
  ${If} $0 == ""
    ReadEnvStr $0 USERPROFILE
  ${EndIf}
  ${If} $0 != ""
    RMDir /r "$0\${PRODUCT}"
  ${EndIf}
  StrCpy $KeptNote "Your settings, playlists, downloaded songs and log were removed."
SectionEnd

Function un.onInit
  ; /REMOVEDATA ticks the choice for a silent uninstall.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnUserData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
