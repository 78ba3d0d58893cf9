; The Windows setup program of Ambrel, built by makensis (Debian's nsis) from
; the files of the release (cmake/Release.cmake stages them and defines
; VERSION, STAGE, ICON and OUTFILE). It installs the plug-in and its
; language modules into the imaging host's camera plug-in folder, the
; programs, the manuals and INSTALL.txt into a program folder, Start menu
; entries, the entry of the system's list of programs and, when chosen, the
; Alpaca server in the notification area at logon. The uninstaller removes
; all of that again, and the user's camera settings only when asked.
;
; Silently:  Ambrel-VERSION-setup.exe /S /PLUGINDIR=FOLDER [/AUTOSTART=1|0] [/D=PROGRAM FOLDER]
;            uninstall.exe /S [/REMOVESETTINGS=1]
; /PLUGINDIR may be left out on an upgrade: the folder of the installed
; version is kept. /AUTOSTART left out keeps the installed version's choice
; (off on a first install). /D= comes last, as always.

Unicode true
!include MUI2.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh

!ifndef VERSION | STAGE | OUTFILE | ICON
  !error "VERSION, STAGE, ICON and OUTFILE are defined by cmake/Release.cmake"
!endif

!define PRODUCT "Ambrel"
!define PUBLISHER "The Ambrel project"
!define PRODUCT_KEY "Software\Ambrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ambrel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Ambrel Alpaca server"
; The plug-in's own settings key (its "High speed readout" and readout modes).
!define SETTINGS_PARENT "Software\FLI_Cam"
!define SETTINGS_KEY "Software\FLI_Cam\Setup"
; The tray launcher's window (tray/TrayCommands.h) and its Quit command.
!define TRAY_CLASS "AmbrelAlpacaTray"
!define TRAY_QUIT 104
!define MENU_FOLDER "$SMPROGRAMS\Ambrel"
!define SETUP_PAGE "http://127.0.0.1:11111/setup"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Ambrel"
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var PluginDir
Var AutostartChoice

!define LIBFLI_TEXT "The camera vendor's library libfli.dll is not included: install the camera vendor's software, \
or put the vendor's 32-bit libfli.dll where Windows finds it for the imaging host, in the host program's own folder \
or in a folder on the PATH. The Alpaca server finds it on the PATH too, and beside the plug-in. The plug-in is a \
32-bit DLL and cannot load a 64-bit libfli.dll."

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "This installs the Ambrel ${VERSION} camera plug-in for FLI cooled CCD cameras, its \
language modules, the capture tool, the conformance checker and the ASCOM Alpaca server.$\r$\n$\r$\n${LIBFLI_TEXT}\
$\r$\n$\r$\nClose the imaging host before you go on."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS

!define MUI_PAGE_HEADER_TEXT "Camera plug-in folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where the imaging host looks for its camera plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup puts the plug-in Ambrel.dll and its language modules Ambrel.ENU and \
Ambrel.DEU into the imaging host's camera plug-in folder. Choose that folder."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Camera plug-in folder"
!define MUI_DIRECTORYPAGE_VARIABLE $PluginDir
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE PluginDirLeave
!insertmacro MUI_PAGE_DIRECTORY

!define MUI_PAGE_HEADER_TEXT "Program folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where the programs and the manuals go."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup puts the Alpaca server, the capture tool, the conformance checker and the \
manuals into this folder."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES

!define MUI_FINISHPAGE_TEXT "Ambrel ${VERSION} is installed. Choose Ambrel as the camera plug-in in the imaging \
host.$\r$\n$\r$\n${LIBFLI_TEXT}"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\INSTALL.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the installation notes"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Ends a running tray launcher (its Quit stops the server cleanly) so that
; its files can be replaced or removed.
!macro StopTray
  FindWindow $0 "${TRAY_CLASS}"
  ${If} $0 <> 0
    DetailPrint "Stopping the Alpaca server in the notification area"
    SendMessage $0 ${WM_COMMAND} ${TRAY_QUIT} 0 /TIMEOUT=15000
    Sleep 500
  ${EndIf}
!macroend

!macro ConsoleForm name
  ${WordReplace} $R0 '"/${name}=' '/${name}="' "+" $R0
!macroend

;   ${Option} NAME $VAR: the value of the command line's /NAME=VALUE, written
; /NAME="A B" as typed in a console or "/NAME=A B" as a program quotes one
; argument; the error flag set when it is not there.
!macro Option name var
  ${GetParameters} $R0
  ; Every option in the console's form: the program's form of one quotes
  ; the options after it too.
  !insertmacro ConsoleForm PLUGINDIR
  !insertmacro ConsoleForm AUTOSTART
  !insertmacro ConsoleForm REMOVESETTINGS
  ClearErrors
  ${GetOptions} $R0 "/${name}=" ${var}
!macroend
!define Option "!insertmacro Option"

; The command line of the tray launcher for this installation.
!define TRAY_COMMAND '"$INSTDIR\ambrel-alpaca-tray.exe" --plugin "$PluginDir\Ambrel.dll" --vendor-dir "$PluginDir"'

Section "Plug-in, programs and manuals (required)" SecProduct
  SectionIn RO
  !insertmacro StopTray

  SetOutPath "$PluginDir"
  File "${STAGE}\Ambrel.dll"
  File "${STAGE}\Ambrel.ENU"
  File "${STAGE}\Ambrel.DEU"

  SetOutPath "$INSTDIR"
  File "${STAGE}\ambrel-alpaca.exe"
  File "${STAGE}\ambrel-alpaca-tray.exe"
  File "${STAGE}\ambrel-capture.exe"
  File "${STAGE}\ambrel-conform.exe"
  File "${STAGE}\alpaca.md"
  File "${STAGE}\capture.md"
  File "${STAGE}\protocol.md"
  File "${STAGE}\INSTALL.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${PRODUCT_KEY}" "PluginDir" "$PluginDir"
  WriteRegStr HKLM "${PRODUCT_KEY}" "Version" "${VERSION}"
SectionEnd

Section "Start menu entries" SecMenu
  SetShellVarContext all
  CreateDirectory "${MENU_FOLDER}"
  CreateShortCut "${MENU_FOLDER}\Ambrel Alpaca server.lnk" "$INSTDIR\ambrel-alpaca-tray.exe" \
    '--plugin "$PluginDir\Ambrel.dll" --vendor-dir "$PluginDir"' "$INSTDIR\ambrel-alpaca-tray.exe" 0
  WriteINIStr "${MENU_FOLDER}\Ambrel Alpaca setup page.url" "InternetShortcut" "URL" "${SETUP_PAGE}"
  CreateShortCut "${MENU_FOLDER}\Ambrel Alpaca server manual.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\alpaca.md"'
  CreateShortCut "${MENU_FOLDER}\Ambrel capture tool manual.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\capture.md"'
  CreateShortCut "${MENU_FOLDER}\Ambrel protocol reference.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\protocol.md"'
  CreateShortCut "${MENU_FOLDER}\Ambrel installation notes.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\INSTALL.txt"'
  CreateShortCut "${MENU_FOLDER}\Uninstall Ambrel.lnk" "$INSTDIR\uninstall.exe"
  WriteRegDWORD HKLM "${PRODUCT_KEY}" "MenuEntries" 1
SectionEnd

Section /o "Start the Alpaca server at logon, in the notification area" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '${TRAY_COMMAND}'
SectionEnd

; What every installation ends with: the entry of the system's list, and no
; autostart entry left from an earlier choice that was taken back.
Section "-Registration"
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
  ${IfNot} ${SectionIsSelected} ${SecMenu}
    SetShellVarContext all
    RMDir /r "${MENU_FOLDER}"
    DeleteRegValue HKLM "${PRODUCT_KEY}" "MenuEntries"
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION} (FLI camera plug-in and Alpaca server)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ambrel-alpaca-tray.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${GetSize} "$PluginDir" "/M=Ambrel.* /S=0K /G=0" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInit
  ; The choices of the installed version, if any.
  ReadRegStr $PluginDir HKLM "${PRODUCT_KEY}" "PluginDir"
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 != ""
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
  ReadRegStr $0 HKLM "${PRODUCT_KEY}" "InstallDir"
  ReadRegDWORD $1 HKLM "${PRODUCT_KEY}" "MenuEntries"
  ${If} $0 != ""
  ${AndIf} $1 != 1
    !insertmacro UnselectSection ${SecMenu}
  ${EndIf}

  ${Option} PLUGINDIR $0
  ${IfNot} ${Errors}
    StrCpy $PluginDir $0
  ${EndIf}
  ${Option} AUTOSTART $AutostartChoice
  ${IfNot} ${Errors}
    ${If} $AutostartChoice == 1
      !insertmacro SelectSection ${SecAutostart}
    ${Else}
      !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
  ${EndIf}

  ${If} ${Silent}
  ${AndIf} $PluginDir == ""
    ; Nothing to guess: the host's folder is the user's to name.
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

Function PluginDirLeave
  ${If} $PluginDir == ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "Choose the imaging host's camera plug-in folder."
    Abort
  ${EndIf}
FunctionEnd

; The uninstaller.

Section "un.Ambrel (plug-in, programs, manuals, Start menu entries)" SecUnProduct
  SectionIn RO
  !insertmacro StopTray
  ReadRegStr $PluginDir HKLM "${PRODUCT_KEY}" "PluginDir"

  ${If} $PluginDir != ""
    Delete "$PluginDir\Ambrel.dll"
    Delete "$PluginDir\Ambrel.ENU"
    Delete "$PluginDir\Ambrel.DEU"
    RMDir "$PluginDir"  ; only when nothing else is in it
  ${EndIf}

  Delete "$INSTDIR\ambrel-alpaca.exe"
  Delete "$INSTDIR\ambrel-alpaca-tray.exe"
  Delete "$INSTDIR\ambrel-capture.exe"
  Delete "$INSTDIR\ambrel-conform.exe"
  Delete "$INSTDIR\alpaca.md"
  Delete "$INSTDIR\capture.md"
  Delete "$INSTDIR\protocol.md"
  Delete "$INSTDIR\INSTALL.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "${MENU_FOLDER}\Ambrel Alpaca server.lnk"
  Delete "${MENU_FOLDER}\Ambrel Alpaca setup page.url"
  Delete "${MENU_FOLDER}\Ambrel Alpaca server manual.lnk"
  Delete "${MENU_FOLDER}\Ambrel capture tool manual.lnk"
  Delete "${MENU_FOLDER}\Ambrel protocol reference.lnk"
  Delete "${MENU_FOLDER}\Ambrel installation notes.lnk"
  Delete "${MENU_FOLDER}\Uninstall Ambrel.lnk"
  RMDir "${MENU_FOLDER}"

  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
SectionEnd

Section /o "un.The camera settings (High speed readout, the readout modes)" SecUnSettings
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "${SETTINGS_PARENT}"
SectionEnd

Function un.onInit
  ${Option} REMOVESETTINGS $0
  ${IfNot} ${Errors}
  ${AndIf} $0 == 1
    !insertmacro SelectSection ${SecUnSettings}
  ${EndIf}
FunctionEnd
