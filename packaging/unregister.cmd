@echo off
rem Removes the registration of Torvane.dll (beside this script): exactly the keys that
rem register.cmd wrote. regsvr32 exit code 5: DllUnregisterServer failed (SELFREG_E_CLASS,
rem 0x80040201), some key could not be removed.
setlocal
set "dll=%~dp0Torvane.dll"
regsvr32 /u /s "%dll%"
set code=%errorlevel%
if %code% equ 0 (
    echo Torvane.dll unregistered.
    exit /b 0
)
if %code% equ 5 (
    echo unregister.cmd: DllUnregisterServer failed with SELFREG_E_CLASS ^(0x80040201^): a key under HKEY_CLASSES_ROOT could not be removed. Run unregister.cmd from a command prompt opened as administrator. 1>&2
) else if %code% equ 3 (
    echo unregister.cmd: "%dll%" could not be loaded ^(regsvr32 exit code 3^). 1>&2
) else (
    echo unregister.cmd: regsvr32 failed with exit code %code%. 1>&2
)
exit /b 1
