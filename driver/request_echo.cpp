/*
 * Only "on" switches the echo on; an unset or unknown value reads as off, and the text quotes the
 * value only when it is unknown.
 */
#include "driver/request_echo.h"

#include "settings/module_settings.h"

EchoChoice ReadEcho(int portIndex) {
    const settings::Setting setting = settings::ReadSetting("Echo", portIndex);
    EchoChoice choice;
    choice.set = setting.Found();
    choice.on = setting.Is("on");
    choice.text = choice.on ? "on" : "off";
    if (choice.set && !choice.on && !setting.Is("off"))
        choice.text += ": unknown value '" + setting.value + "'";
    choice.text += " (" + setting.origin + ")";
    return choice;
}
