/*
 * Loads and saves the serial settings as integers in one section of the registry-style store, one
 * value per field. Both functions must use the same value names, or a saved setting would not be
 * found again.
 */
#include "serial/port_settings.h"

#include "platform/registry/reg_ini_file.h"

namespace {

// HKEY_CURRENT_USER\Software\Brastovel\Quorvane
const char* const BaseKey = "Software\\Brastovel";
const char* const Section = "Quorvane";

}  // namespace

TPortSettings LoadPortSettings() {
  TRegIniFile Ini(BaseKey);
  TPortSettings Settings;
  // The field's initial value from TPortSettings is passed as the default, so a setting missing
  // from the store keeps it; this holds for each read below.
  Settings.ComPort = Ini.ReadInteger(Section, "ComPort", Settings.ComPort);
  Settings.BaudRate = Ini.ReadInteger(Section, "BaudRate", Settings.BaudRate);
  Settings.DataBits = Ini.ReadInteger(Section, "DataBits", Settings.DataBits);
  Settings.StopBits = Ini.ReadInteger(Section, "StopBits", Settings.StopBits);
  Settings.Parity = Ini.ReadInteger(Section, "Parity", Settings.Parity);
  Settings.FlowControl = Ini.ReadInteger(Section, "FlowControl", Settings.FlowControl);
  return Settings;
}

void SavePortSettings(TPortSettings Values) {
  TRegIniFile Ini(BaseKey);
  Ini.WriteInteger(Section, "ComPort", Values.ComPort);
  Ini.WriteInteger(Section, "BaudRate", Values.BaudRate);
  Ini.WriteInteger(Section, "DataBits", Values.DataBits);
  Ini.WriteInteger(Section, "StopBits", Values.StopBits);
  Ini.WriteInteger(Section, "Parity", Values.Parity);
  Ini.WriteInteger(Section, "FlowControl", Values.FlowControl);
}
