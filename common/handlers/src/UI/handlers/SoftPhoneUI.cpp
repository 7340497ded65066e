/*
 * Joins the phone scripts to one softphone client in both directions. Script calls enter through
 * on_script_call, which finds a table row by name and argument count and runs the wrapper that
 * works on m_pPhone, the tones or the playback controller. Reports from the phone come back
 * through the listener methods, which build a map and pass it to raise. Because raise is
 * synchronous, a script can call in again before a report has returned, so state is set before
 * raising and a replaced phone is deleted later. m_nActiveCallId ties the call reports to the
 * count of audio attendees in a meeting.
 */
#include "UI/handlers/SoftPhoneUI.h"

#include "ASIO/HTTPLogMask.h"
#include "ChatMixer.h"
#include "Exception/Exception.h"
#include "KVXApplication.h"
#include "Log/Log.h"
#include "Mootline/Devices.h"
#include "Mootline/Posting.h"
#include "SDK/SdkAPI.h"
#include "SPC/ACall.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/IdValues.h"
#include "UI/handlers/PhoneTones.h"
#include "UIValue/TextConvert.h"
#include "playback/PlaybackController.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"

#include <boost/make_shared.hpp>

#include <cstring>
#include <sstream>

namespace {

// A script argument's text; undefined and null (an absent key of the
// connect object) give the empty text.
std::string textOf(const sciter::value& v) {
  // Tested before json::to_string, so an absent key gives the empty text whatever that function
  // would write for an undefined or null value.
  if (v.is_undefined() || v.is_null()) return std::string();
  return json::to_string(v);
}

// The phone and the playback controller both run on this context. It is dereferenced unchecked, so
// the application and its context must exist before a CSoftPhoneUI is made.
boost::asio::io_context& mainIo() {
  return *kvx::KVXApplicationManager::instance()->application()->getIOContext();
}

sciter::value undefined() {
  return sciter::value();
}

} // namespace

CSoftPhoneUI::CSoftPhoneUI(IUserInterfaceHost* host)
    : m_pHost(host), m_retired(std::make_shared<std::vector<std::unique_ptr<softphone::Phone>>>()) {
  // m_pPhone is still null here, so this call only builds and wires the first phone; nothing is
  // retired and no task is posted.
  resetSoftPhone(true);
  m_xPlaybackController = boost::make_shared<playback::PlaybackController>(mainIo());
  m_xPlaybackController->connect(m_pHost);
}

CSoftPhoneUI::~CSoftPhoneUI() {
  // At shutdown the main loop may never turn again: every phone goes now.
  resetSoftPhone(false);
  // Deletes phones whose posted task has not run yet. Such a task holds the list weakly, so once
  // the handler is gone its lock fails and it does nothing.
  m_retired->clear();
  // The controller is shared, so it is parted from the host before this reference is dropped;
  // another holder could otherwise keep it alive with the host still connected.
  m_xPlaybackController->connect(nullptr);
  delete m_pDialpadTonesPlayer;
  m_pDialpadTonesPlayer = nullptr;
  // The field is cleared before the delete, so ringingTone() gives null, not a dying player, to
  // anything that asks while the tone is being torn down.
  RingingTonePlayer* tone = m_pRingingTonePlayer;
  m_pRingingTonePlayer = nullptr;
  delete tone;
  m_xPlaybackController.reset();
}

// Rises with each replaced phone and falls back to zero when the posted task has run.
size_t CSoftPhoneUI::retiredPhones() const {
  return m_retired->size();
}

// ---- the phone ----

void CSoftPhoneUI::resetSoftPhone(bool create) {
  // Swaps the phone in a fixed order: the old one is cut off from the mixer and this handler, then
  // shut down, and only then is a new one wired up. The destructor passes false to end without a
  // phone; UIDisconnect passes true, so the script wrappers can use m_pPhone without a null check.
  VXLOG(Log::EVT, "[phone] resetSoftPhone create=%d", create ? 1 : 0);
  ChatMixer* mixer = ChatMixer::instance();
  if (m_pPhone) {
    // Ownership moves to the local pointer and the field goes null first, so from here on nothing
    // reaches the old phone through m_pPhone.
    std::unique_ptr<softphone::Phone> old(m_pPhone);
    m_pPhone = nullptr;
    old->lookupListener = nullptr;
    mixer->replaceSoftPhoneClient(nullptr, false);
    // The handler leaves the listener list before disconnect() and destroy(), so whatever those
    // two report about the old phone no longer turns into script events.
    old->remove(this);
    old->disconnect();
    old->destroy();
    if (!create) return; // `old` goes now
    // A script listener may have asked for this from inside one of the old
    // phone's reports, whose raise still holds the phone's list: it is
    // deleted once the loop turns again, with nothing left reaching it.
    m_retired->push_back(std::move(old));
    std::weak_ptr<std::vector<std::unique_ptr<softphone::Phone>>> retired = m_retired;
    os::post_to_main_thread([retired] {
      // Clears the whole list, not one phone. After two resets in the same turn the first task
      // deletes both phones and the second finds the list empty.
      if (auto list = retired.lock()) list->clear();
    });
  } else if (!create) {
    // There is no phone to let go and none is wanted.
    return;
  }
  // The listener, the mixer and the lookup listener are all attached before init(), so anything
  // the phone reports while starting already has its receivers.
  m_pPhone = new softphone::Phone(mainIo());
  m_pPhone->add(this);
  mixer->replaceSoftPhoneClient(m_pPhone, true);
  m_pPhone->lookupListener = static_cast<softphone::NumberLookupListener*>(mixer);
  m_pPhone->init();
}

// Turns the script's id text back into a number and asks the current phone for it. The result is
// null when the phone knows no such call, so each caller tests it; parsed is filled in either way.
SPC::ACall* CSoftPhoneUI::findCall(const sciter::value& id, uint64_t* parsed) const {
  const uint64_t n = json::from_str_val(id);
  if (parsed) *parsed = n;
  return m_pPhone->findCall(static_cast<unsigned long>(n));
}

// The script listeners run inside this call. One of them may call back into on_script_call and
// even replace m_pPhone, so a caller must not assume that members are unchanged afterwards.
void CSoftPhoneUI::raise(const char16_t* name, const sciter::value& data) {
  if (m_pHost) m_pHost->SendEventSync(name, data);
}

// ---- the script calls ----

bool CSoftPhoneUI::on_script_call(HELEMENT, const char* name, unsigned argc,
                                  const sciter::value* argv, sciter::value& result) {
  if (!name) return false;
  using V = sciter::value;
  // One table line: a script name, its exact argument count and at most one wrapper, placed in the
  // column for that count. The other columns stay null, and the dispatch picks the first column
  // that is set.
  struct Row {
    const char* name;
    unsigned argc;
    V (CSoftPhoneUI::*zero)();
    V (CSoftPhoneUI::*one)(const V&);
    V (CSoftPhoneUI::*two)(const V&, const V&);
    V (CSoftPhoneUI::*three)(const V&, const V&, const V&);
  };
  // The count and the filled column must agree, because the dispatch reads argv by column: a row
  // with a function under `three` needs argc 3, or argv[2] would lie past the arguments.
  // phoneStartCall fills no column and ends in the final else, so any other row left without a
  // function would also start a call.
  static const Row rows[] = {
      {"phoneConnect", 1, nullptr, &CSoftPhoneUI::UIConnect, nullptr, nullptr},
      {"phoneDisconnect", 0, &CSoftPhoneUI::UIDisconnect, nullptr, nullptr, nullptr},
      {"phoneForceReconnect", 0, &CSoftPhoneUI::UIForceReconnect, nullptr, nullptr, nullptr},
      {"phoneStartCall", 2, nullptr, nullptr, nullptr, nullptr},
      {"phoneAcceptCall", 1, nullptr, &CSoftPhoneUI::UIAcceptCall, nullptr, nullptr},
      {"phoneDropCall", 1, nullptr, &CSoftPhoneUI::UIDropCall, nullptr, nullptr},
      {"phoneDetachCall", 1, nullptr, &CSoftPhoneUI::UIDetachCall, nullptr, nullptr},
      {"phoneGetCall", 1, nullptr, &CSoftPhoneUI::UIGetCall, nullptr, nullptr},
      {"moveToMeeting", 3, nullptr, nullptr, nullptr, &CSoftPhoneUI::UIMoveToMeeting},
      {"deleteCall", 1, nullptr, &CSoftPhoneUI::UIDeleteCall, nullptr, nullptr},
      {"deleteAllCalls", 0, &CSoftPhoneUI::UIDeleteAllCalls, nullptr, nullptr, nullptr},
      {"deleteVoiceMail", 1, nullptr, &CSoftPhoneUI::UIDeleteVoiceMail, nullptr, nullptr},
      {"deleteAllVoiceMails", 0, &CSoftPhoneUI::UIDeleteAllVoiceMails, nullptr, nullptr, nullptr},
      {"deleteRecording", 1, nullptr, &CSoftPhoneUI::UIDeleteRecording, nullptr, nullptr},
      {"deleteAllRecordings", 0, &CSoftPhoneUI::UIDeleteAllRecordings, nullptr, nullptr, nullptr},
      {"markAllCallsOld", 0, &CSoftPhoneUI::UIMarkAllCallsOld, nullptr, nullptr, nullptr},
      {"markAllVmOld", 0, &CSoftPhoneUI::UIMarkAllVmOld, nullptr, nullptr, nullptr},
      {"playRingingTone", 2, nullptr, nullptr, &CSoftPhoneUI::UIPlayRingingTone, nullptr},
      {"stopPlayRingingTone", 0, &CSoftPhoneUI::UIStopPlayRingingTone, nullptr, nullptr, nullptr},
      {"playDialPadKeySound", 1, nullptr, &CSoftPhoneUI::UIPlayDialPadKeySound, nullptr, nullptr},
      {"phonePanelLoaded", 0, &CSoftPhoneUI::UIPhonePanelLoaded, nullptr, nullptr, nullptr},
      {"phoneAreDevicesReady", 0, &CSoftPhoneUI::UIPhoneAreDevicesReady, nullptr, nullptr, nullptr},
      {"playbackStart", 3, nullptr, nullptr, nullptr, &CSoftPhoneUI::UIPlaybackStart},
  };
  for (const Row& r : rows) {
    if (std::strcmp(name, r.name) != 0) continue;
    // A known name with the wrong count is reported as not handled and leaves result untouched:
    // phoneConnect without its argument returns false here and runs nothing.
    if (argc != r.argc) return false;
    if (r.zero)
      result = (this->*r.zero)();
    else if (r.one)
      result = (this->*r.one)(argv[0]);
    else if (r.two)
      result = (this->*r.two)(argv[0], argv[1]);
    else if (r.three)
      result = (this->*r.three)(argv[0], argv[1], argv[2]);
    else
      result = UIStartCall(argv[0]); // the second argument is not read
    return true;
  }
  return false;
}

// Answers true once the request is handed to the phone, which is not yet a connection; progress
// arrives later through onStateChanged. Keys absent from the object travel as empty text.
sciter::value CSoftPhoneUI::UIConnect(const sciter::value& params) {
  SPC::ConnectInfo info;
  info.url = textOf(params.get_item("url"));
  info.app = textOf(params.get_item("appToken"));
  info.phone = textOf(params.get_item("phoneNumber"));
  info.myName = textOf(params.get_item("myName"));
  info.subscriptionId = textOf(params.get_item("subscriptionId"));
  info.subscriptionToken = textOf(params.get_item("subscriptionToken"));
  VXLOG(Log::EVT, "[phone] Connecting with %s", info.phone.c_str());
  // Only the Ready state refuses. In any other state, an attempt under way included, the new
  // details still go to the phone.
  if (m_pPhone->state() == SPC::AClient::Ready) {
    VXLOG(Log::WRN, "[phone] request to connect, but already connected. Ignoring.");
    return sciter::value(false);
  }
  // The tokens stay out of the log; the address is masked (it may carry
  // credentials in its query).
  VXLOG(Log::EVT, "[phone] Connecting with url: %s , phone: %s",
        ASIO::HTTPLogMask::maskURL(info.url).c_str(), info.phone.c_str());
  m_pPhone->connect(info, true);
  return sciter::value(true);
}

sciter::value CSoftPhoneUI::UIDisconnect() {
  VXLOG(Log::EVT, "[phone] Disconnecting");
  // Disconnecting replaces the whole client, so later script calls work on a fresh phone that
  // needs a new phoneConnect.
  resetSoftPhone(true);
  return undefined();
}

sciter::value CSoftPhoneUI::UIForceReconnect() {
  VXLOG(Log::EVT, "[phone] ForceReconnect");
  // Works on the same phone object, unlike UIDisconnect, so listeners and mixer stay wired as they
  // are.
  m_pPhone->forceReconnect();
  return undefined();
}

// The script gets true only when the phone returns a call object; a null result and an Exception
// both become false. The call itself is announced through onCallChanged, not through this answer.
sciter::value CSoftPhoneUI::UIStartCall(const sciter::value& number) {
  SPC::StartCallRequest request;
  request.to = json::to_string(number);
  request.destinationType = SPC::DT_CCONF;
  try {
    return sciter::value(m_pPhone->startCall(request) != nullptr);
  } catch (const Exception& e) {
    // A number with a control byte: the scripts get false, nothing is dialled.
    VXLOG(Log::WRN, "[phone] Cannot start call: %s", e.what());
    return sciter::value(false);
  }
}

sciter::value CSoftPhoneUI::UIAcceptCall(const sciter::value& id) {
  uint64_t n = 0;
  SPC::ACall* call = findCall(id, &n);
  if (!call) {
    VXLOG(Log::WRN, "[phone] Cannot accept missing call");
    return sciter::value(false);
  }
  VXLOG(Log::EVT, "[phone] Acceptng call: %llu", static_cast<unsigned long long>(n));
  call->accept(std::string());
  // From here onAttendeeJoined starts counting, since it ignores joins while this id is 0. The
  // parsed number is stored, so the call object is not read again after accept().
  m_nActiveCallId = n;
  return sciter::value(true);
}

// The active id is left alone here; onCallFinished clears it when the phone reports the end of the
// call.
sciter::value CSoftPhoneUI::UIDropCall(const sciter::value& id) {
  SPC::ACall* call = findCall(id);
  if (!call) {
    VXLOG(Log::WRN, "[phone] Cannot drop missing call");
    return sciter::value(false);
  }
  VXLOG(Log::EVT, "[phone] Dropping call");
  call->drop(false);
  return sciter::value(true);
}

// The script gets undefined whether or not the call was found; the log tells the two apart.
sciter::value CSoftPhoneUI::UIDetachCall(const sciter::value& id) {
  if (SPC::ACall* call = findCall(id))
    call->detach(false);
  else
    VXLOG(Log::WRN, "[phone] Cannot detach call");
  return undefined();
}

sciter::value CSoftPhoneUI::UIGetCall(const sciter::value& id) {
  if (SPC::ACall* call = findCall(id)) return to_json(call);
  VXLOG(Log::WRN, "[phone] Cannot get call info - it is missing");
  return undefined();
}

sciter::value CSoftPhoneUI::UIMoveToMeeting(const sciter::value& id, const sciter::value& number,
                                            const sciter::value& code) {
  SPC::ACall* call = findCall(id);
  if (!call) {
    VXLOG(Log::WRN, "[phone] Cannot get call info - it is missing");
    return sciter::value(false);
  }
  // True means only that the request was passed on. The scripts learn of the join from
  // phone.call_joined_to_meeting, which onCallChanged raises for an established call with a
  // meeting as its destination.
  call->moveToMeeting(json::to_string(number), json::to_string(code));
  return sciter::value(true);
}

// The id goes to the phone without findCall, so an entry that has no live call any more can still
// be deleted.
sciter::value CSoftPhoneUI::UIDeleteCall(const sciter::value& id) {
  const uint64_t n = json::from_str_val(id);
  VXLOG(Log::EVT, "[phone] Deleting call id=%llu", static_cast<unsigned long long>(n));
  m_pPhone->deleteCall(static_cast<unsigned long>(n));
  return undefined();
}

sciter::value CSoftPhoneUI::UIDeleteAllCalls() {
  VXLOG(Log::EVT, "[phone] Deleting all calls history");
  m_pPhone->deleteAllCalls();
  return undefined();
}

sciter::value CSoftPhoneUI::UIDeleteVoiceMail(const sciter::value& id) {
  // The id is used as text and not parsed, matching how to_json sends it out.
  const std::string text = json::to_string(id);
  VXLOG(Log::EVT, "[phone] Deleting voicemail id=%s", text.c_str());
  m_pPhone->deleteVoiceMail(text);
  return undefined();
}

sciter::value CSoftPhoneUI::UIDeleteAllVoiceMails() {
  VXLOG(Log::EVT, "[phone] Deleting all voicemails");
  m_pPhone->deleteAllVoiceMails();
  return undefined();
}

sciter::value CSoftPhoneUI::UIDeleteRecording(const sciter::value& id) {
  const std::string text = json::to_string(id);
  VXLOG(Log::EVT, "[phone] Deleting recording id=%s", text.c_str());
  m_pPhone->deleteRecording(text);
  return undefined();
}

sciter::value CSoftPhoneUI::UIDeleteAllRecordings() {
  VXLOG(Log::EVT, "[phone] Deleting all recordings");
  m_pPhone->deleteAllRecordings();
  return undefined();
}

sciter::value CSoftPhoneUI::UIMarkAllCallsOld() {
  VXLOG(Log::EVT, "[phone] Mark all calls old");
  m_pPhone->markAllCallsOld();
  return undefined();
}

sciter::value CSoftPhoneUI::UIMarkAllVmOld() {
  VXLOG(Log::EVT, "[phone] Mark all voice mail old");
  m_pPhone->markAllVmOld();
  return undefined();
}

// ---- tones ----

sciter::value CSoftPhoneUI::UIPlayRingingTone(const sciter::value& name,
                                              const sciter::value& repeat) {
  // A repeat value that gives no integer reads as 0, so the tone plays once.
  const bool loop = repeat.get(0) != 0;
  const std::string path = RingingTonePlayer::resolve(json::to_string(name));
  // A refused name (logged by resolve) plays nothing and leaves the current
  // tone as it is.
  if (path.empty()) return undefined();
  // The same file already looping is left to run on, so repeated requests do not restart the ring;
  // this holds even when the new request asks for a single play. A tone that does not loop is
  // replaced and starts again.
  if (m_pRingingTonePlayer && m_pRingingTonePlayer->path() == path && m_pRingingTonePlayer->loops())
    return undefined();
  // The new player is stored before the old one is deleted, so the field never points at a deleted
  // player.
  RingingTonePlayer* previous = m_pRingingTonePlayer;
  m_pRingingTonePlayer = new RingingTonePlayer(path, loop);
  delete previous;
  return undefined();
}

// Works without a tone too: deleting a null pointer does nothing, so scripts may stop at any time.
sciter::value CSoftPhoneUI::UIStopPlayRingingTone() {
  RingingTonePlayer* tone = m_pRingingTonePlayer;
  m_pRingingTonePlayer = nullptr;
  delete tone;
  return undefined();
}

sciter::value CSoftPhoneUI::UIPlayDialPadKeySound(const sciter::value& key) {
  // Creates the player on first use, which is why the next line can use the pointer without a
  // test.
  ensureSoundResourcesReady();
  m_pDialpadTonesPlayer->playTone(json::to_string(key));
  return undefined();
}

sciter::value CSoftPhoneUI::UIPhonePanelLoaded() {
  // Prepares the player and the device list when the panel opens, so the first key press need not
  // wait for it.
  ensureSoundResourcesReady();
  return undefined();
}

void CSoftPhoneUI::ensureSoundResourcesReady() {
  // The player doubles as the "already done" mark: the device refresh runs once in the handler's
  // life, whichever of the panel, a key press or an incoming call comes first.
  if (m_pDialpadTonesPlayer) return;
  m_pDialpadTonesPlayer = new DialpadTonesPlayer();
  os::devices()->RefreshAudioDevices();
}

// ---- meeting devices and playback ----

sciter::value CSoftPhoneUI::UIPhoneAreDevicesReady() {
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  // Three answers are possible: undefined without a meeting session, false when a device kind is
  // lacking, true when both are there.
  if (!session) return undefined();
  tvrq::meeting::MeetingVoIPFeature* voip = session->voip();
  // A session without its VoIP side has no devices to offer.
  if (!voip) return sciter::value(false);
  // Both kinds are required: two speakers and no microphone give false.
  return sciter::value(voip->getNumberOfPlayoutDevices() != 0 &&
                       voip->getNumberOfRecordDevices() != 0);
}

sciter::value CSoftPhoneUI::UIPlaybackStart(const sciter::value& id, const sciter::value& url,
                                            const sciter::value& time) {
  const std::string idText = json::to_string(id);
  const std::string urlText = json::to_string(url);
  // A time that is not a number, such as text or an absent value, starts playback from the
  // beginning.
  const double at = (time.is_int() || time.is_float()) ? time.get(0.0) : 0.0;
  std::ostringstream os;
  os << at;
  VXLOG(Log::EVT, "[playback] Start playback: %s, at %s",
        ASIO::HTTPLogMask::maskURL(urlText).c_str(), os.str().c_str());
  // Playback starts before the control object exists; the object only steers it, so a script that
  // drops the object does not stop the sound.
  m_xPlaybackController->startPlayback(playback::PlaybackInfo(idText, urlText),
                                       static_cast<float>(at));

  // Each function asks the controller for its playback when called, so the
  // object always steers the most recent one. It holds the controller
  // weakly: an object kept by a script past the handler does nothing.
  boost::weak_ptr<playback::PlaybackController> weak = m_xPlaybackController;
  // The raw pointer is fetched for a single call and not stored, so no function in the object can
  // hold on to a playback that the controller has since replaced.
  auto current = [weak]() -> playback::Playback* {
    boost::shared_ptr<playback::PlaybackController> c = weak.lock();
    return c ? c->getPlayback() : nullptr;
  };
  sciter::value control = sciter::value::make_map();
  // Play, pause and stop share one pattern: false when there is no current playback, true once the
  // command has been passed on.
  control.set_item("play", sciter::value::make_function([current](unsigned, const sciter::value*) {
                     playback::Playback* p = current();
                     if (!p) return sciter::value(false);
                     p->play();
                     return sciter::value(true);
                   }));
  control.set_item("pause", sciter::value::make_function([current](unsigned, const sciter::value*) {
                     playback::Playback* p = current();
                     if (!p) return sciter::value(false);
                     p->pause();
                     return sciter::value(true);
                   }));
  control.set_item("stop", sciter::value::make_function([current](unsigned, const sciter::value*) {
                     playback::Playback* p = current();
                     if (!p) return sciter::value(false);
                     p->stop();
                     return sciter::value(true);
                   }));
  control.set_item(
      "setCurrentTime",
      sciter::value::make_function([current](unsigned argc, const sciter::value* argv) {
        playback::Playback* p = current();
        if (!p) return sciter::value(false);
        // A missing or non-numeric argument seeks to 0, the same rule as for the start time above.
        const bool number = argc > 0 && (argv[0].is_int() || argv[0].is_float());
        p->setCurrentTime(number ? static_cast<float>(argv[0].get(0.0)) : 0.0f);
        return sciter::value(true);
      }));
  control.set_item("getCurrentTime",
                   sciter::value::make_function([current](unsigned, const sciter::value*) {
                     playback::Playback* p = current();
                     // Without a playback the answer is 0.0, which a script cannot tell from a
                     // playback standing at its start.
                     return sciter::value(p ? static_cast<double>(p->getCurrentTime()) : 0.0);
                   }));
  return control;
}

// ---- the phone's reports ----

void CSoftPhoneUI::onStateChanged(SPC::AClient::State newState, SPC::AClient::State oldState) {
  // The states go out as their enum numbers, so reordering SPC::AClient::State would change what
  // the scripts read.
  sciter::value data = sciter::value::make_map();
  data.set_item("newState", sciter::value(static_cast<int>(newState)));
  data.set_item("oldState", sciter::value(static_cast<int>(oldState)));
  raise(u"phone.state_changed", data);
}

void CSoftPhoneUI::onError(int kind, int code, const std::string& text) {
  sciter::value data = sciter::value::make_map();
  data.set_item("type", sciter::value(kind));
  data.set_item("code", sciter::value(code));
  data.set_item("message", json::to_val(text));
  raise(u"phone.error", data);
}

void CSoftPhoneUI::onNewCall(SPC::ACall* call) {
  // Outgoing calls are skipped here because onCallChanged announces them, so each direction has
  // its own event.
  if (call->dir != SPP::DirIn) return;
  VXLOG(Log::EVT, "[phone] New call: %llu %s", static_cast<unsigned long long>(call->id),
        call->remote.c_str());
  // Done before the event, since a listener may start a tone straight away from inside it.
  ensureSoundResourcesReady();
  // Set before raising as well, so a script that reacts at once already finds this call tracked.
  m_nActiveCallId = call->id;
  sciter::value data = sciter::value::make_map();
  data.set_item("call", to_json(call));
  raise(u"phone.new_call", data);
}

void CSoftPhoneUI::onCallChanged(SPC::ACall* call) {
  sciter::value data = sciter::value::make_map();
  // The order of the tests picks one event per report. An outgoing call in CSNew gives
  // phone.outgoing_call with the whole record; an established call to a meeting gives
  // phone.call_joined_to_meeting; the rest, an incoming call in CSNew included, gives
  // phone.call_changed.
  if (call->dir == SPP::DirOut && call->status == SPP::CSNew) {
    m_nActiveCallId = call->id;
    data.set_item("call", to_json(call));
    raise(u"phone.outgoing_call", data);
  } else if (call->status == SPP::CSEstablished && call->destination.type() == SPC::DT_MEETING) {
    data.set_item("id", json::to_str_val(call->id));
    data.set_item("destination_value", json::to_val(call->destination.value().str()));
    raise(u"phone.call_joined_to_meeting", data);
  } else {
    data.set_item("status", sciter::value(static_cast<int>(call->status)));
    data.set_item("remoteNumber", sciter::value(call->remote));
    data.set_item("id", json::to_str_val(call->id));
    raise(u"phone.call_changed", data);
  }
}

void CSoftPhoneUI::onCallFinished(SPC::ACall* call, const std::string& reason) {
  // Copied up front because the comparison below comes after the listeners have run, and they may
  // have altered the phone by then.
  const uint64_t id = call->id;
  sciter::value data = sciter::value::make_map();
  data.set_item("remoteNumber", sciter::value(call->remote));
  data.set_item("id", json::to_str_val(id));
  data.set_item("reason", json::to_val(reason));
  raise(u"phone.call_finished", data);
  // Compared after the event, so a call accepted by a listener survives: if call 7 ends and the
  // listener accepts call 9, the field holds 9 and is not cleared.
  if (id == m_nActiveCallId) m_nActiveCallId = 0;
}

void CSoftPhoneUI::onSubscriptionChanged() {
  raise(u"phone.subscription_changed", undefined());
}

namespace {

// Shared by the added, removed and changed events, so all three name the entry and its position
// with the same keys.
sciter::value itemData(const sciter::value& item, unsigned index) {
  sciter::value data = sciter::value::make_map();
  data.set_item("item", item);
  data.set_item("idx", sciter::value(static_cast<int>(index)));
  return data;
}

sciter::value addedData(const sciter::value& item, unsigned index, bool isNew) {
  sciter::value data = itemData(item, index);
  data.set_item("isNew", sciter::value(isNew));
  return data;
}

} // namespace

void CSoftPhoneUI::onHistoryItemAdded(const SPP::HistoryItem* item, unsigned index, bool isNew) {
  // Added entries carry the whole record, so the scripts can show them without asking back.
  raise(u"phone.history_item.added", addedData(to_json(item, true), index, isNew));
}

void CSoftPhoneUI::onHistoryItemRemoved(const SPP::HistoryItem* item, unsigned index) {
  raise(u"phone.history_item.removed", itemData(to_json(item, false), index));
}

void CSoftPhoneUI::onVoiceMailAdded(const SPP::VoiceMail* item, unsigned index, bool isNew) {
  raise(u"phone.voicemail.added", addedData(to_json(item, true), index, isNew));
}

void CSoftPhoneUI::onVoiceMailRemoved(const SPP::VoiceMail* item, unsigned index) {
  raise(u"phone.voicemail.removed", itemData(to_json(item, false), index));
}

void CSoftPhoneUI::onVoiceMailChanged(const SPP::VoiceMail* item, unsigned index) {
  // A change resends the whole record for the script to replace its own, without an isNew flag.
  raise(u"phone.voicemail.changed", itemData(to_json(item, true), index));
}

void CSoftPhoneUI::onRecordingAdded(const SPP::Recording* item, unsigned index, bool isNew) {
  raise(u"phone.recording.added", addedData(to_json(item, true), index, isNew));
}

void CSoftPhoneUI::onRecordingRemoved(const SPP::Recording* item, unsigned index) {
  raise(u"phone.recording.removed", itemData(to_json(item, false), index));
}

// ---- the meeting's reports ----

void CSoftPhoneUI::OnSessionStarted() {
  // Also lifts the -1 mark left by an earlier meeting, so the two-attendee event can be raised
  // once more.
  m_nAudioAttendees = 0;
}

void CSoftPhoneUI::onAttendeeJoined(tvrq::types::SessionId sessionId) {
  // -1 means the event has already gone out in this meeting; an active id of 0 means no phone call
  // is being tracked, so joins do not matter.
  if (m_nAudioAttendees == -1 || m_nActiveCallId == 0) return;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (session && session->isActive()) {
    tvrq::meeting::MeetingAttendeeFeature* attendees = session->attendees();
    boost::shared_ptr<tvrq::MeetingAttendeePublic> attendee =
        attendees ? attendees->getAttendee(sessionId) : nullptr;
    // Only attendees with the lowest media flag set at the time of joining are counted.
    if (attendee && (attendee->getMediaFlags() & 1u)) ++m_nAudioAttendees;
  }
  if (m_nAudioAttendees > 1) {
    // With a call tracked, the first counted join makes 1 and raises nothing; the second makes 2,
    // which turns into -1 and raises the event. The mark is set before raising, so a join reported
    // from inside the event cannot raise it again.
    m_nAudioAttendees = -1;
    raise(u"phone.joined_2_with_audio", undefined());
  }
}
