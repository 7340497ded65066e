/*
 * Joins the scripts and the voice engine for device checks: a script call fetches the object that
 * runs a check, and each measured level comes back through a notification method that packs it
 * into a map and sends it to the host window as an event.
 */
#include "UI/handlers/DevicesCheckUI.h"

#include "UI/IUserInterfaceHost.h"
#include "script-api-impl/ScriptAPI.h"

#include <cstring>

using sciter::value;

CDevicesCheckUI::CDevicesCheckUI(IUserInterfaceHost* host) : m_host(host) {}

CDevicesCheckUI::~CDevicesCheckUI() {}

bool CDevicesCheckUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value*,
                                     value& result) {
  // Any other name, or any argument, leaves the call unhandled and the result untouched.
  if (!name || std::strcmp(name, "devicesCheck") != 0 || argc != 0) return false;
  // A fresh object each time: the scripts may keep or drop it as they like.
  result = devicesCheck_api();
  return true;
}

void CDevicesCheckUI::OnvoipPlayoutDeviceChecked(int device, unsigned level, bool completed) {
  value data = value::make_map(3);
  data.set_item("device", value(device));
  data.set_item("level", value(static_cast<int>(level)));
  data.set_item("completed", value(completed));
  // Without a host the measurement is dropped.
  if (m_host) m_host->SendEvent(u"devicesCheck.playout_device_checked", data);
}

void CDevicesCheckUI::OnvoipRecordDeviceChecked(int device, unsigned level) {
  value data = value::make_map(2);
  data.set_item("device", value(device));
  data.set_item("level", value(static_cast<int>(level)));
  if (m_host) m_host->SendEvent(u"devicesCheck.record_device_checked", data);
}
