@echo off
rem Registers Torvane.dll (beside this script) as an in-process COM server.
rem regsvr32 exit codes: 3 the DLL did not load, 4 it lacks DllRegisterServer, 5 its
rem DllRegisterServer failed, which it does with SELFREG_E_CLASS (0x80040201) when the
rem registration cannot be written to HKEY_CLASSES_ROOT.
setlocal
set "dll=%~dp0Torvane.dll"
regsvr32 /s "%dll%"
set code=%errorlevel%
if %code% equ 0 (
    echo Torvane.dll registered: ProgID Torvane.ModbusRtuDEC.
    exit /b 0
)
if %code% equ 5 (
    echo register.cmd: DllRegisterServer failed with SELFREG_E_CLASS ^(0x80040201^): the registration could not be written to HKEY_CLASSES_ROOT. Run register.cmd from a command prompt opened as administrator. 1>&2
) else if %code% equ 3 (
    echo register.cmd: "%dll%" could not be loaded ^(regsvr32 exit code 3^). 1>&2
) else (
    echo register.cmd: regsvr32 failed with exit code %code%. 1>&2
)
exit /b 1
