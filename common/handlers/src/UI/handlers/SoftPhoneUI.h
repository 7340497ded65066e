#pragma once

// The soft phone for the tray document's phone scripts. Declared here as the
// tray window uses it; its own part completes it.

#include "UI/IUserInterfaceHost.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

namespace SPC {
class ACall;
}
namespace SPP {
struct HistoryItem;
struct VoiceMail;
struct Recording;
} // namespace SPP

class CSoftPhoneUI {
public:
  explicit CSoftPhoneUI(IUserInterfaceHost* host);
  ~CSoftPhoneUI();
  CSoftPhoneUI(const CSoftPhoneUI&) = delete;
  CSoftPhoneUI& operator=(const CSoftPhoneUI&) = delete;
  // True when the call is one of the handler's, with its answer in result.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);

  // The records the phone scripts read: a call, and the history, voicemail
  // and recording items (whole, or their "id" alone when full is false).
  // Built anew from the library's object at every use.
  static sciter::value to_json(SPC::ACall* call);
  static sciter::value to_json(const SPP::HistoryItem* item, bool full);
  static sciter::value to_json(const SPP::VoiceMail* item, bool full);
  static sciter::value to_json(const SPP::Recording* item, bool full);

private:
  IUserInterfaceHost* m_host;
};
