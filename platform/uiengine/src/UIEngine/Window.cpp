/*
 * Answers resource requests from the embedded archive and ties a reference-counted object to the
 * life of its engine window.
 */
#include "UIEngine/Window.h"

#include "UIValue/Archive.h"
#include "UIValue/TextConvert.h"

#include <cstring>

namespace sciter {

namespace application {
std::vector<std::u16string>& argv() {
  static std::vector<std::u16string> args;
  return args;
}
} // namespace application

unsigned default_load_data(SCN_LOAD_DATA* request) {
  if (!request || !request->uri) return LoadDefault;
  std::string uri = aux::w2utf(request->uri);
  if (uri.compare(0, 4, "res:") == 0) return LoadDiscard;
  static const char prefix[] = "this://app/";
  // The length leaves out the terminating zero. The prefix is ASCII, so its byte count also serves
  // as the offset into the UTF-16 address below.
  if (uri.compare(0, sizeof prefix - 1, prefix) != 0) return LoadDefault;
  // The archive skips a further "//" itself.
  std::u16string path(request->uri + (sizeof prefix - 1));
  aux::bytes item = archive::instance().get(path);
  if (item.empty()) return LoadDiscard;
  SciterDataReady(request->hwnd, request->uri, item.start, static_cast<uint32_t>(item.length));
  return LoadDefault;
}

window::window(unsigned flags, const UIRect* frame) {
  m_hwnd = SciterCreateWindow(flags, frame, nullptr, this, nullptr);
  if (!m_hwnd) return;
  add_ref(); // the engine's, until it has destroyed the window
  setup_callback(m_hwnd);
  attach_window_handler(m_hwnd, this);
}

window::~window() = default;

void window::detached(HELEMENT he) {
  if (he) return;
  m_hwnd = nullptr;
  // Must stay last: it may delete this object when the engine's reference was the final one.
  release();
}

} // namespace sciter
