; Per-user installer of KOV 桌面 OCR (NSIS 3, Unicode), made by
; scripts/windows/package from the installed program folder:
;   makensis -DSTAGE=DIR -DFILES=files.nsh -DOUTFILE=F -DVERSION=V kov-ocr.nsi
; STAGE is the program folder to install; FILES lists its files and folders
; (File, Delete and RMDir lines made by the package script), so that the
; uninstaller removes exactly what was installed and nothing the user put there.
;
; No administrator rights: the program goes to %LOCALAPPDATA%\Programs\KOV-OCR,
; the Start-menu entry to the user's own menu, the uninstall entry to HKCU. The
; data folder (%LOCALAPPDATA%\KOV-OCR: settings, downloaded packs) stays when
; the program is uninstalled unless the user asks for it to go (the question
; in the uninstaller, or /DELETEDATA on its command line).

; A 64-bit installer for the 64-bit program (it also runs where only 64-bit
; programs can, as under a 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "KOV 桌面 OCR"
!define PUBLISHER "KOV工作室"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KOV-OCR"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\KOV-OCR"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${STAGE}\img\KOV.ico"
!define MUI_UNICON "${STAGE}\img\KOV.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\KOV-OCR.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\license.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "© ${PUBLISHER}"

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !define KOV_INSTALL
  !include "${FILES}"
  !undef KOV_INSTALL
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\${PRODUCT}.lnk" "$INSTDIR\KOV-OCR.exe" "" "$INSTDIR\KOV-OCR.exe" 0
  CreateShortcut "${MENU_FOLDER}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KOV-OCR.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !define KOV_UNINSTALL
  !include "${FILES}"
  !undef KOV_UNINSTALL
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${MENU_FOLDER}\${PRODUCT}.lnk"
  Delete "${MENU_FOLDER}\卸载 ${PRODUCT}.lnk"
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The data folder goes only when the user asks: /DELETEDATA, or Yes to the
  ; question (a silent uninstall answers No).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DELETEDATA" $1
  IfErrors 0 delete_data
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "是否同时删除您的数据（设置、下载的模型包、最近的识别结果）？$\r$\n$LOCALAPPDATA\KOV-OCR" \
    /SD IDNO IDYES delete_data
  Goto done
delete_data:
  RMDir /r "$LOCALAPPDATA\KOV-OCR"
done:
SectionEnd
