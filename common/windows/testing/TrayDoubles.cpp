// Recording stand-ins for what the tray window owns and its own parts
// complete: the presence and soft-phone handlers and the audio session.
// They record like the meeting handlers' stand-ins ("CPresenceUI ctor",
// "CPresenceUI call native 1").

#include "HandlerDoubles.h"

#include "UI/handlers/PresenceUI.h"
#include "UI/handlers/SoftPhoneUI.h"
#include "UI/handlers/UIUtil.h"
#include "UIEngine/Engine.h"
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

VX_TRAY_HANDLER_DOUBLE(CPresenceUI)
VX_TRAY_HANDLER_DOUBLE(CSoftPhoneUI)

namespace {
void record(const std::string& call) {
  handlerdoubles::calls().push_back(call);
}
} // namespace

AudioSession::AudioSession() {
  record("AudioSession ctor");
}
AudioSession::~AudioSession() {
  record("AudioSession dtor");
}
