/*
 * Forwards the calls of the line's owner and of its sessions to a VoIPClientImpl, and turns call
 * parameters and chat messages into JSON and back. The implementation holds the settings and call
 * state. A line built with Unbound has none, so the forwarding methods test m_impl first and then
 * do nothing or return a neutral default. Most session handlers go through the implementation,
 * while the started and held results go straight to the owner's callbacks.
 */
#include "VoIPClient.h"

#include "AudioEngine.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "OLCManager.h"
#include "ScreenSharingEngine.h"
#include "Utils/EString.h"
#include "VideoEngine.h"
#include "VoIPClientImpl.h"
#include "VoIPSession.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <cstdlib>
#include <cstring>

namespace kvx {

namespace {

// The digits are appended to the writer's output by hand so that the value is a bare number, not a
// quoted string. The key has to go in first, because the digits land right behind it.
void addNumber(JSON::ObjectWriter& w, const char* key, uint32_t value) {
  w.addKey(Utils::EString(key));
  w.out() += std::to_string(value);
}

} // namespace

// The text is parsed into a local object before a field is assigned, so a parse that raises leaves
// the old values untouched. A parse that succeeds overwrites all nine fields, including those the
// JSON lacks.
void VoIPClient::CallInfo::deserialize(const std::string& json) {
  JSON::Object o;
  o.parse(Utils::EString(json.data(), static_cast<unsigned>(json.size())));
  sbcURL = o.string("SbcUrl");
  toNumber = o.string("ToNumber");
  userName = o.string("UserName");
  userEmail = o.string("UserEmail");
  userNumber = o.string("UserNumber");
  userToken = o.string("UserToken");
  chatMode = o.u32("ChatMode", 0);
  sessionId = o.u32("SessionId", 0);
  key = o.u32("SessionKey", 0);
}

std::string VoIPClient::CallInfo::serialize() const {
  std::string json;
  {
    // The block ends the writer's life before json is returned, so text it may add on destruction
    // is part of the result.
    JSON::ObjectWriter w(json);
    w.addValue(Utils::EString("SbcUrl"), sbcURL);
    w.addValue(Utils::EString("ToNumber"), toNumber);
    w.addValue(Utils::EString("UserName"), userName);
    w.addValue(Utils::EString("UserEmail"), userEmail);
    w.addValue(Utils::EString("UserNumber"), userNumber);
    w.addValue(Utils::EString("UserToken"), userToken);
    addNumber(w, "ChatMode", chatMode);
    addNumber(w, "SessionId", sessionId);
    addNumber(w, "SessionKey", key);
  }
  return json;
}

void VoIPClient::ChatMessage::serializeTo(std::string& json) const {
  JSON::ObjectWriter w(json);
  w.addValue(Utils::EString("from"), from);
  w.addValue(Utils::EString("to"), to);
  w.addValue(Utils::EString("text"), text);
  w.addValue(Utils::EString("meta"), meta);
}

void VoIPClient::ChatMessage::deserialize(const std::string& json) {
  JSON::Object o;
  o.parse(Utils::EString(json.data(), static_cast<unsigned>(json.size())));
  from = o.string("from");
  to = o.string("to");
  text = o.string("text");
  meta = o.string("meta");
}

// ---------------------------------------------------------------- the line

VoIPClient::VoIPClient() {
  // The session has to exist before the implementation, whose constructor builds the audio, video
  // and screen sharing facades on it. Until then m_impl is null, so a handler called during
  // registration does nothing.
  const auto session = OLCManager::instance()->registerClientSession(this);
  m_impl = new VoIPClientImpl(this, session);
  session->setAttr("SESSION_ID", 0);
  const char* secure = std::getenv("VX_SECURE_MEDIA");
  // Only the exact text "NO" turns secure media off; "no" or "0" leaves the flag as it was.
  // startCall sends the flag with each call as secure_media.
  if (secure && std::strcmp(secure, "NO") == 0) {
    m_impl->secureMedia = false;
    VXLOG(Log::WRN, "Unsecured RTP media by VX_SECURE_MEDIA setting");
  }
  m_impl->reset();
  VXLOG(Log::EVT, " VoIPClient::VoIPClient - %p", static_cast<void*>(this));
}

// m_impl keeps its null initializer, which is what selects the default branch in the methods
// below.
VoIPClient::VoIPClient(Unbound) {}

VoIPClient::~VoIPClient() {
  if (m_impl) {
    try {
      // The sessions go while the implementation their handlers use still exists. An exception
      // leaving a destructor would end the program, so it is logged here and the implementation is
      // still deleted.
      OLCManager::instance()->unregisterClientSession(this, OLCManager::SessionPtr());
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, " VoIPClient::~VoIPClient - %s", e.what());
    }
    delete m_impl;
    m_impl = nullptr;
    VXLOG(Log::EVT, " VoIPClient::~VoIPClient - %p", static_cast<void*>(this));
  }
}

void VoIPClient::setSBCURL(const std::string& url) {
  if (!m_impl) return;
  m_impl->sbcURL = url;
  // "host/a" is stored as "host/a/", and "host/a/" stays as it is. The empty test comes first
  // because back() must not be called on an empty string.
  if (!url.empty() && url.back() != '/') {
    VXLOG(Log::EVT, "Append '/' to SBC URL [%s]", url.c_str());
    m_impl->sbcURL += '/';
  }
}

const std::string& VoIPClient::sbcURL() const {
  // The getter returns a reference, so the fallback text has to outlive the call; the static gives
  // it that lifetime. The other text getters do the same.
  static const std::string none;
  return m_impl ? m_impl->sbcURL : none;
}

void VoIPClient::setSBCURLs(const std::list<std::string>& urls) {
  // This must come before front(), which is undefined on an empty list. It raises on an Unbound
  // line too, since m_impl is not tested here.
  if (urls.empty()) throw Exception("VoIPClient::setBaseURLs() - try set empty list of base URLS");
  if (urls.size() >= 2)
    VXLOG(Log::WRN, "Try set few (%i) BaseURLs, in current implementation use only first [%s]",
          static_cast<int>(urls.size()), urls.front().c_str());
  setSBCURL(urls.front());
}

void VoIPClient::setCallingNumber(const std::string& number) {
  if (m_impl) m_impl->callingNumber = number;
}

const std::string& VoIPClient::callingNumber() const {
  static const std::string none;
  return m_impl ? m_impl->callingNumber : none;
}

void VoIPClient::setCallingName(const std::string& name) {
  if (m_impl) m_impl->callingName = name;
}

const std::string& VoIPClient::callingName() const {
  static const std::string none;
  return m_impl ? m_impl->callingName : none;
}

void VoIPClient::setAudioKey(const std::string& key) {
  if (m_impl) m_impl->audioKey = key;
}

void VoIPClient::setConnectMethod(ConnectMethod method) {
  if (m_impl) m_impl->connectMethod = method;
}

VoIPClient::ConnectMethod VoIPClient::connectMethod() const {
  return m_impl ? m_impl->connectMethod : CM_Default;
}

int VoIPClient::callConnectedMethod() const {
  return m_impl ? static_cast<int>(m_impl->connectedMethod) : 1;
}

uint32_t VoIPClient::sessionID() const {
  return m_impl ? m_impl->sessionId : 0;
}

uint32_t VoIPClient::disconnectCauseCode() const {
  // The cause and status values outlive the call they belong to: startCall clears them, not the
  // end of the call.
  return m_impl ? m_impl->disconnectCauseCode : 0;
}

const std::string& VoIPClient::disconnectCauseDesc() const {
  static const std::string none;
  return m_impl ? m_impl->disconnectCauseDesc : none;
}

uint32_t VoIPClient::terminateStatusCode() const {
  return m_impl ? m_impl->terminateStatusCode : 0;
}

AudioEngine* VoIPClient::audioEngine() {
  // setSession builds new facades, so fetch the pointer again after a session change instead of
  // keeping it.
  return m_impl ? m_impl->audio.get() : nullptr;
}

ScreenSharingEngine* VoIPClient::screenSharingEngine() {
  return m_impl ? m_impl->screenSharing.get() : nullptr;
}

VideoEngine* VoIPClient::videoEngine() {
  return m_impl ? m_impl->video.get() : nullptr;
}

void VoIPClient::startCall(CallInfo info) {
  if (m_impl) m_impl->startCall(std::move(info));
}

void VoIPClient::startCall2(const std::string& number, uint32_t sessionId, uint32_t key,
                            bool chat) {
  // The URL, user name and email stay empty here, and the implementation's startCall fills them
  // from the line's settings.
  CallInfo info;
  info.toNumber = number;
  info.sessionId = sessionId;
  info.key = key;
  info.chatMode = chat ? 3 : 1;
  startCall(std::move(info));
}

void VoIPClient::hangUpCall(bool active, bool retained) {
  if (m_impl) m_impl->hangUpCall(active, retained);
}

void VoIPClient::retainCall() {
  if (m_impl) m_impl->retainCall();
}

void VoIPClient::addMedia(const std::set<MediaInfo>& media) {
  if (m_impl) m_impl->addMedia(media);
}

void VoIPClient::delMedia(const std::set<MediaInfo>& media) {
  if (m_impl) m_impl->delMedia(media);
}

void VoIPClient::enableBroadcasting(MediaType type, bool enable, bool presenter, bool force) {
  if (m_impl) m_impl->enableBroadcasting(type, enable, presenter, force);
}

void VoIPClient::holdCall(bool hold) {
  if (m_impl) m_impl->holdCall(hold);
}

void VoIPClient::sendDTMF(const std::string& digits) {
  if (m_impl) m_impl->sendDTMF(digits);
}

void VoIPClient::muteCall(bool mute) {
  if (m_impl) m_impl->muteCall(mute);
}

void VoIPClient::sendMessage(const std::string& text) {
  if (m_impl) m_impl->sendMessage(text);
}

void VoIPClient::sendChatMessage(const ChatMessage& message) {
  if (m_impl) m_impl->sendChatMessage(message);
}

unsigned VoIPClient::nextRTCommandId() {
  // Real ids start at 1, so 0 cannot be mistaken for one.
  return m_impl ? m_impl->nextRTCommandId() : 0;
}

void VoIPClient::onCallStartedHandler(ErrorCode code) {
  if (m_impl) onCallStarted(code);
}

void VoIPClient::onCallHeldHandler(ErrorCode code, bool) {
  if (m_impl) onCallHeld(code);
}

void VoIPClient::onCallStateChangedHandler(const VoIPNotice& notice,
                                           const boost::shared_ptr<VoIPSession>& session) {
  // The session is passed along because a line can have a current and a retained one, and the
  // implementation treats their notices differently.
  if (m_impl) m_impl->onCallStateChanged(notice, session);
}

void VoIPClient::onMediaStateChangedHandler(const VoIPNotice& notice) {
  if (m_impl) m_impl->onMediaStateChangedNotice(notice);
}

void VoIPClient::onMediaEndpointChangedHandler(const VoIPNotice& notice) {
  if (m_impl) m_impl->onMediaEndpointChanged(notice);
}

void VoIPClient::onCallMessageHandler(const std::string& text) {
  if (m_impl) m_impl->onCallMessage(text);
}

void VoIPClient::onCallTerminateDetailsHandler(const VoIPNotice& notice) {
  if (m_impl) m_impl->onCallTerminateDetails(notice);
}

} // namespace kvx
