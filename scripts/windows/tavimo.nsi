; The per-user installer of the Windows program, made with Debian's NSIS
; (makensis) by scripts/windows/installer.sh, which passes:
;   /DDIST=<the folder a buyer unzips>  /DOUT=<installer.exe>  /DVERSION=a.b.c.d
;   /DFILES=<files.nsh>  /DUNFILES=<unfiles.nsh>  /DICON=<tavimo.ico>
;   /DSIGN=<command that signs %1>      /DWIN64 for the 64-bit program
; It lives beside build.sh rather than in resources/: it is a build step over
; the gathered folder, like build.sh, and nothing of it goes into tavimo.exe.
;
; No administrator rights: everything goes to the user's own places,
; $LOCALAPPDATA\Programs\Vorlane Plantrix, the user's Start menu and the
; user's "Apps & features" entry (HKCU).
;
; Exit codes (the installer's and the uninstaller's, with /S or without):
;   0  installed / removed
;   1  cancelled by the buyer
;   2  aborted (NSIS: a file could not be written, an unknown error)
;   3  Vorlane Plantrix is running from the installation folder: close it
;      first (without /S the buyer is asked to, and may try again)
;   4  the earlier version found there could not be removed (upgrade)
; Run as "uninstall.exe /S", the uninstaller copies itself to the temporary
; folder and returns at once, as every NSIS uninstaller does; its own exit
; code is that of "uninstall.exe /S _?=<installation folder>" run from a copy.

Unicode true
!ifdef WIN64
Target amd64-unicode
!endif
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestSupportedOS all

!define NAME "Vorlane Plantrix"
!define PUBLISHER "Vorlane"
!define EXE "tavimo.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VorlanePlantrix"
!define SHORTCUT "vorlane360.lnk"
; What the program stores (settings/storedorders.h): the orders it waits for,
; under the organisation and application names main() gives Qt, and the
; folder of its hold locks (Qt's AppConfigLocation for those names).
!define SETTINGS_ORG_KEY "Software\Vorlane"
!define SETTINGS_KEY "${SETTINGS_ORG_KEY}\tavimo"
!define DATA_ORG_DIR "$LOCALAPPDATA\Vorlane"
!define DATA_DIR "${DATA_ORG_DIR}\tavimo"

!include LogicLib.nsh
!include FileFunc.nsh

Name "${NAME}"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; Installing again, or a newer version, goes where the last one went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

; Signed as they are written (scripts/windows/sign.sh, which says so and
; does nothing when no certificate is given).
!ifdef SIGN
!finalize '${SIGN} "%1"'
!uninstfinalize '${SIGN} "%1"'
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running program keeps its executable open: Windows lets nobody write it
; (nor the DLLs it loaded). Opening it for writing is the test, and needs no
; plug-in; it sees the copy in this folder only, which is the one in the way.
!macro RUNNING_CHECK prefix
Function ${prefix}EnsureNotRunning
    ${Do}
        ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
            Return
        ${EndIf}
        ClearErrors
        FileOpen $0 "$INSTDIR\${EXE}" a
        ${IfNot} ${Errors}
            FileClose $0
            Return
        ${EndIf}
        ${If} ${Silent}
            DetailPrint "${NAME} is running from $INSTDIR"
            SetErrorLevel 3
            Quit
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${NAME} 正在运行。请先关闭它，然后点击“重试”。$\n${NAME} is running: close it, then press Retry." \
            /SD IDCANCEL IDRETRY again
        SetErrorLevel 3
        Quit
        again:
    ${Loop}
FunctionEnd
!macroend
!insertmacro RUNNING_CHECK ""
!insertmacro RUNNING_CHECK "un."

Section "Install"
    SetShellVarContext current
    Call EnsureNotRunning
    ; Upgrade in place: the earlier version's own uninstaller removes its
    ; files (and only them), leaving the entry, the shortcuts and the folder.
    ${If} ${FileExists} "$INSTDIR\${UNINSTALLER}"
        ClearErrors
        ExecWait '"$INSTDIR\${UNINSTALLER}" /S /UPGRADE _?=$INSTDIR' $0
        ${If} ${Errors}
        ${OrIf} $0 != 0
            DetailPrint "the earlier version could not be removed: $0"
            ${If} $0 == 3
                SetErrorLevel 3
            ${Else}
                SetErrorLevel 4
            ${EndIf}
            Quit
        ${EndIf}
    ${EndIf}

    SetOverwrite on
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The shortcut's target, through the shell's own IShellLink (CLSID_ShellLink,
; IID_IShellLinkW, IPersistFile::Load, IShellLinkW::GetPath); empty when it
; is no shell link.
Function un.ShortcutTarget
    Exch $0 ; the .lnk
    Push $1
    Push $2
    Push $3
    StrCpy $3 ""
    System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
        g '{000214F9-0000-0000-C000-000000000046}', *p .r1) i .r2"
    ${If} $2 = 0
        System::Call "$1->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i"
        ${If} $2 P<> 0
            System::Call "$2->5(w r0, i 0) i .r0"
            ${If} $0 = 0
                System::Call "$1->3(w .r3, i ${NSIS_MAX_STRLEN}, p 0, i 0) i"
            ${EndIf}
            System::Call "$2->2()"
        ${EndIf}
        System::Call "$1->2()"
    ${EndIf}
    StrCpy $0 $3
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    Call un.EnsureNotRunning
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/UPGRADE" $R1
    ${If} ${Errors}
        StrCpy $R9 0
    ${Else}
        StrCpy $R9 1
    ${EndIf}

    !include "${UNFILES}"

    ${If} $R9 = 1
        Return
    ${EndIf}
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${NAME}.lnk"
    ; The program makes this shortcut on the desktop at start; it goes only
    ; when it leads here (an unzipped copy elsewhere keeps its own).
    ${If} ${FileExists} "$DESKTOP\${SHORTCUT}"
        Push "$DESKTOP\${SHORTCUT}"
        Call un.ShortcutTarget
        Pop $0
        ${If} $0 == "$INSTDIR\${EXE}"
            Delete "$DESKTOP\${SHORTCUT}"
        ${Else}
            DetailPrint "$DESKTOP\${SHORTCUT} leads to $0: kept"
        ${EndIf}
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; The orders remembered for the next start carry the buyer's mobile
    ; number: they go with the program (an upgrade, above, keeps them).
    DeleteRegKey HKCU "${SETTINGS_KEY}"
    DeleteRegKey /ifempty HKCU "${SETTINGS_ORG_KEY}"
    RMDir /r "${DATA_DIR}"
    RMDir "${DATA_ORG_DIR}"
SectionEnd
