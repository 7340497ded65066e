#include "Mootline/SciterNotificationOutput.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "UI/SciterHostProvider.h"
#include "UIValue/TextConvert.h"

namespace {

// A plain script string (not a symbol) of the UTF-8 text.
sciter::value text(const std::string& utf8) {
  return sciter::value(aux::utf2w_n(utf8.data(), utf8.size()));
}

} // namespace

void SciterNotificationOutput::show(std::shared_ptr<KVXNotification> n) {
  n->shown = true;
  sciter::value object;
  object.set_item("title", text(n->title));
  object.set_item("text", text(n->description));
  if (!n->action.empty()) object.set_item("action", text(n->action));
  if (!n->params.empty()) object.set_item("params", text(n->params));
  std::shared_ptr<std::atomic<SciterHostProvider*>> slot = _host;
  os::post_to_main_thread(
      [slot, object] {
        SciterHostProvider* host = *slot;
        // Before the tray window exists there is nobody to show it.
        if (!host) {
          VXLOG(Log::WRN, "Notification dropped: no tray window yet");
          return;
        }
        host->scriptCall("view.app.showNotification", object);
      },
      nullptr);
}
