/*
 * Turns calls from the UI scripts into calls on the SDK's session and answers with script values.
 * A call looks its session up through SdkAPI when it runs and stores no pointer, so one made
 * without a session changes nothing there or gives an empty or default answer. Start and stop work
 * on SdkAPI::session(), the conference mode on the video feature of SdkAPI::activeSession(). The
 * finalising state and the reload request touch no session: they are left in static members of
 * IAppUI.
 */
#include "script-api-impl/Session.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"
#include "proxies/MeetingSessionParameters.h"
#include "script-api-impl/Guard.h"

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <exception>

using sciter::value;
using scriptapi::guarded;

namespace {

std::string textOf(const value& map, const char* key) {
  return json::to_string(map.get_item(key));
}

bool flagOf(const value& map, const char* key) {
  return map.get_item(key).get(false);
}

// An unsigned 32-bit decimal with an optional sign ("-" wraps around); any
// other text gives 0.
uint32_t number32(std::string text) {
  // Empty text means zero here, so it does not take the exception path. "-1" gives 4294967295,
  // while "4294967296" and "12a" throw and end as 0.
  if (text.empty()) text = "0";
  try {
    return boost::lexical_cast<uint32_t>(text);
  } catch (const boost::bad_lexical_cast&) {
    return 0;
  }
}

// "1" with an optional "+" and leading zeros; "true" and "false" as words.
bool presenterOf(std::string text) {
  // Both words become digits first, so that one comparison decides. "+001" loses its sign and
  // zeros and leaves "1", which is true; "10" leaves "10" and "0" leaves nothing, both false.
  if (text.empty() || text == "false") text = "0";
  if (text == "true") text = "1";
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  while (i < text.size() && text[i] == '0')
    ++i;
  return text.compare(i, std::string::npos, "1") == 0;
}

} // namespace

value sapi_startMeetingSession(value params) {
  return guarded("startMeetingSession", [&] {
    tvrq::MeetingSessionParameters p;
    p.phoneNumber = textOf(params, "phoneNumber");
    p.hostPin = textOf(params, "hostPin");
    p.meetingId = textOf(params, "meetingId");
    p.remoteAddress = textOf(params, "remoteAddress");
    p.wsURL = textOf(params, "wsURL");
    p.isModerator = flagOf(params, "isModerator");
    p.callingName = textOf(params, "callingName");
    p.email = textOf(params, "email");
    p.enableWelcomePrompt = flagOf(params, "enableWelcomePrompt");
    p.locale = textOf(params, "locale");
    p.enableRingingTone = flagOf(params, "enableRingingTone");
    p.enableBusyTone = flagOf(params, "enableBusyTone");
    p.ringingTimeoutSec = static_cast<uint32_t>(params.get_item("ringingTimeout").get(0));
    p.busyTimeoutSec = static_cast<uint32_t>(params.get_item("busyTimeout").get(0));
    p.chatEnabled = flagOf(params, "chatEnabled");
    p.userToken = textOf(params, "userToken");
    p.userPhoneNumber = textOf(params, "userPhoneNumber");
    // Adds the audio bit alone; the other media flags keep the defaults of
    // MeetingSessionParameters.
    if (flagOf(params, "audio")) p.mediaFlags |= tvrq::types::MediaAudio;
    // Id and key arrive as text; a malformed one becomes 0 and does not stop the start.
    p.sessionId = number32(textOf(params, "sessionId"));
    p.sessionKey = number32(textOf(params, "sessionKey"));
    p.isPresenter = presenterOf(textOf(params, "isPresenter"));

    // The PIN, tokens and names stay out of the log.
    VXLOGS(Log::EVT, "Start meeting session. installation_id="
                         << Util::Singleton<AppPreferences>::instance().installation_id());
    if (auto session = SdkAPI::session()) session->start(p);
    // Watching stops after start has been called, on a session looked up anew; a session without a
    // screen feature is left as it is.
    if (auto session = SdkAPI::session())
      if (auto* screen = session->screen()) screen->stopWatching();
    return value();
  });
}

value sapi_stopMeetingSession() {
  return guarded("stopMeetingSession", [] {
    if (auto session = SdkAPI::session()) session->close();
    return value();
  });
}

value sapi_stopConference() {
  return guarded("stopConference", [] {
    if (auto session = SdkAPI::session()) session->stopConference();
    return value();
  });
}

value sapi_getClientId() {
  return guarded("getClientId", [] {
    auto session = SdkAPI::session();
    if (!session) return value();
    return value(static_cast<int>(session->getClientId()));
  });
}

// The mode as a map that sapi_setConferenceMode can read back; refresh is not reported. Without a
// video feature the answer is an empty value, not a map.
value sapi_getConferenceMode2() {
  return guarded("getConferenceMode", [] {
    auto session = SdkAPI::activeSession();
    tvrq::meeting::MeetingVideoFeature* video = session ? session->video() : nullptr;
    if (!video) return value();
    const tvrq::types::ConferenceMode mode = video->getConferenceMode();
    value map = value::make_map();
    map.set_item("streams", value(static_cast<int>(mode.streams)));
    map.set_item("discard", value(mode.discard));
    map.set_item("layout", value(mode.layout == 1 ? u"Gallery" : u"Sidebar"));
    return map;
  });
}

// The argument is ignored. No active session and a session with a single stream give the same
// answer, "single".
value sapi_getConferenceMode(value) {
  return guarded("conferenceMode", value(u"single"), [] {
    auto session = SdkAPI::activeSession();
    tvrq::meeting::MeetingVideoFeature* video = session ? session->video() : nullptr;
    return value(video && video->hasMultipleVideoStreams() ? u"multiple" : u"single");
  });
}

value sapi_setConferenceMode(value mode) {
  return guarded("setConferenceMode", [&] {
    auto session = SdkAPI::activeSession();
    tvrq::meeting::MeetingVideoFeature* video = session ? session->video() : nullptr;
    if (!video) return value();
    const value layout = mode.get_item("layout");
    tvrq::types::ConferenceMode m;
    // The comparison is exact and yields 1 or 0: "Gallery", or a layout that is no string, gives
    // 1; any other text, such as "Sidebar" or "gallery", gives 0. The 1 is what
    // sapi_getConferenceMode2 reports as "Gallery".
    m.layout = (layout.is_string() ? std::u16string(layout.get_chars()) : u"Gallery") == u"Gallery";
    m.discard = flagOf(mode, "discard");
    m.streams = mode.get_item("streams").get(0);
    m.refresh = flagOf(mode, "refresh");
    try {
      video->setConferenceMode(m);
    } catch (const std::exception& e) {
      // Refused (streams outside 1 to 25): the scripts hear of no change.
      VXLOGS(Log::WRN, "Conference mode refused: " << e.what());
      return value();
    }
    // Sent after the video accepted the mode, and with the scripts' own map rather than the values
    // read into m.
    IAppUI::instance()->sendEvent(u"video.conference.mode.changed", mode);
    return value();
  });
}

value sapi_setFinalizing(value flag) {
  return guarded("setFinalizing", [&] {
    int n = 0;
    // A flag that cannot be read as an integer counts as 0 and sets Ready.
    const bool readable = ValueIntData(&flag, &n) == sciter::ResultOk;
    IAppUI::c_xStatus.setStatus(readable && n != 0 ? UIStatus::Finalizing : UIStatus::Ready);
    return value();
  });
}

value sapi_requestReload(value parameter) {
  return guarded("requestReload", [&] {
    // The parameter is stored before the flag is raised, so a raised flag has its parameter beside
    // it. A later request replaces the parameter of an earlier one.
    IAppUI::c_xReload.parameter = parameter.isolate();
    IAppUI::c_xReload.requested = true;
    return value();
  });
}
