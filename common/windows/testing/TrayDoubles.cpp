// Recording stand-ins for what the tray window owns and its own parts
// complete: the presence, service and soft-phone handlers, the two request
// containers and the audio session. They record like the meeting handlers'
// stand-ins ("CServiceUI ctor", "HTTPRequestContainer UIHttpRequest").

#include "HandlerDoubles.h"

#include "UI/handlers/PresenceUI.h"
#include "UI/handlers/ServiceUI.h"
#include "UI/handlers/SoftPhoneUI.h"
#include "UI/handlers/UIUtil.h"
#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <string>

#define VX_TRAY_HANDLER_DOUBLE(Class)                                                              \
  Class::Class(IUserInterfaceHost* host) : m_host(host) {                                          \
    handlerdoubles::built(#Class, host);                                                           \
  }                                                                                                \
  Class::~Class() {                                                                                \
    handlerdoubles::calls().push_back(#Class " dtor");                                             \
  }                                                                                                \
  bool Class::on_script_call(HELEMENT, const char* name, unsigned argc, const sciter::value*,      \
                             sciter::value& result) {                                              \
    (void)m_host;                                                                                  \
    return handlerdoubles::offered(#Class, name, argc, result);                                    \
  }

VX_TRAY_HANDLER_DOUBLE(CServiceUI)
VX_TRAY_HANDLER_DOUBLE(CPresenceUI)
VX_TRAY_HANDLER_DOUBLE(CSoftPhoneUI)

namespace {
void record(const std::string& call) {
  handlerdoubles::calls().push_back(call);
}
std::string jsonText(const sciter::value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}
} // namespace

namespace common {

HTTPRequestContainer::HTTPRequestContainer(const boost::shared_ptr<boost::asio::io_context>& io) {
  record(std::string("HTTPRequestContainer ctor") + (io ? " io" : " no io"));
}
HTTPRequestContainer::~HTTPRequestContainer() {
  record("HTTPRequestContainer dtor");
}
bool HTTPRequestContainer::on_script_call(HELEMENT, const char*, unsigned, const sciter::value*,
                                          sciter::value&) {
  return false;
}
sciter::value HTTPRequestContainer::UIHttpRequest(const sciter::value& params) {
  record("HTTPRequestContainer UIHttpRequest " + jsonText(params));
  return sciter::value();
}
sciter::value HTTPRequestContainer::UIHttpWaitForAll(const sciter::value& callback) {
  record(std::string("HTTPRequestContainer UIHttpWaitForAll ") +
         (callback.is_function() ? "function" : jsonText(callback)));
  return sciter::value();
}
sciter::value HTTPRequestContainer::UIHttpCancelWaitForAll() {
  record("HTTPRequestContainer UIHttpCancelWaitForAll");
  return sciter::value();
}

} // namespace common

SciterHTTPRequestContainer::SciterHTTPRequestContainer(
    const boost::shared_ptr<boost::asio::io_context>& io) {
  record(std::string("SciterHTTPRequestContainer ctor") + (io ? " io" : " no io"));
}
SciterHTTPRequestContainer::~SciterHTTPRequestContainer() {
  record("SciterHTTPRequestContainer dtor");
}
void SciterHTTPRequestContainer::add(SCN_LOAD_DATA* request) {
  record("SciterHTTPRequestContainer add " + aux::w2utf(request->uri));
  // Answered at once, as a finished load would be.
  static const char css[] = "html { background: rgb(1,2,3); }";
  SciterDataReady(request->hwnd, request->uri, reinterpret_cast<const uint8_t*>(css),
                  sizeof css - 1);
}

AudioSession::AudioSession() {
  record("AudioSession ctor");
}
AudioSession::~AudioSession() {
  record("AudioSession dtor");
}
