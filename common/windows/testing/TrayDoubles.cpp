// Recording stand-ins for what the tray window owns and its own parts
// complete: the soft-phone handler, whose phone, tones and playback the tray
// window's suites do without. It records like the meeting handlers'
// stand-ins ("CSoftPhoneUI ctor", "CSoftPhoneUI call native 1").

#include "HandlerDoubles.h"

#include "UI/handlers/SoftPhoneUI.h"
#include "UI/handlers/UIUtil.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <string>

// The soft-phone handler is the real class: its stand-in defines every
// virtual operation (so that the real one's object never joins the link),
// records its construction, destruction and the calls offered to it, and
// makes no phone.
CSoftPhoneUI::CSoftPhoneUI(IUserInterfaceHost* host) : m_pHost(host) {
  handlerdoubles::built("CSoftPhoneUI", host);
}
CSoftPhoneUI::~CSoftPhoneUI() {
  handlerdoubles::calls().push_back("CSoftPhoneUI dtor");
}
bool CSoftPhoneUI::on_script_call(HELEMENT, const char* name, unsigned argc, const sciter::value*,
                                  sciter::value& result) {
  (void)m_pHost;
  return handlerdoubles::offered("CSoftPhoneUI", name, argc, result);
}
void CSoftPhoneUI::onStateChanged(SPC::AClient::State, SPC::AClient::State) {}
void CSoftPhoneUI::onError(int, int, const std::string&) {}
void CSoftPhoneUI::onNewCall(SPC::ACall*) {}
void CSoftPhoneUI::onCallChanged(SPC::ACall*) {}
void CSoftPhoneUI::onCallFinished(SPC::ACall*, const std::string&) {}
void CSoftPhoneUI::onSubscriptionChanged() {}
void CSoftPhoneUI::onHistoryItemAdded(const SPP::HistoryItem*, unsigned, bool) {}
void CSoftPhoneUI::onHistoryItemRemoved(const SPP::HistoryItem*, unsigned) {}
void CSoftPhoneUI::onVoiceMailAdded(const SPP::VoiceMail*, unsigned, bool) {}
void CSoftPhoneUI::onVoiceMailRemoved(const SPP::VoiceMail*, unsigned) {}
void CSoftPhoneUI::onVoiceMailChanged(const SPP::VoiceMail*, unsigned) {}
void CSoftPhoneUI::onRecordingAdded(const SPP::Recording*, unsigned, bool) {}
void CSoftPhoneUI::onRecordingRemoved(const SPP::Recording*, unsigned) {}
void CSoftPhoneUI::OnSessionStarted() {}
void CSoftPhoneUI::onAttendeeJoined(tvrq::types::SessionId) {}
