// The session's waiting operations: initialisation, start, clean-up, the
// conference mode, the whiteboard painter and the external device's
// capability. Each runs its job on the I/O thread through call::sync (inline
// when called there) and holds a strong session pointer, so a job that
// outlives its waiter keeps the session alive instead of reaching a freed
// one.

#include "MeetingClientSession.h"

#include "CallSync.h"
#include "Log/Log.h"
#include "MeetingClient.h"
#include "ScreenSharingController.h"
#include "WhiteBoard/Painter.h"
#include "proxies/MeetingSessionParameters.h"

#include <sstream>

namespace tvrq {

namespace {

const boost::chrono::seconds kStartWait(3600);
const boost::chrono::seconds kCleanUpWait(5);
// Where the session's own lines say they come from.
const char* const kStartSource = "engine/public_api/meetingclient/src/MeetingClientSession";

// The unconfigured warnings of these operations, with the lines they name.
struct StartSignature {
  const char* text;
  int line;
};
const StartSignature kSetConferenceModeSig = {
    "void tvrq::MeetingClientSession::setConferenceMode(const tvrq::types::ConferenceMode&)", 284};
const StartSignature kExternalDevCapabilitySig = {
    "const kvx::ViE::DevCapability tvrq::MeetingClientSession::externalDevCapability() const",
    2347};

void warnUnconfigured(const StartSignature& sig) {
  if (Log::Logger::isEnabled(Log::WRN))
    Log::Logger::_sPrintf(Log::WRN, kStartSource, sig.line, "%s: meeting client is not configured",
                          sig.text);
}

} // namespace

bool MeetingClientSession::init() {
  const boost::shared_ptr<MeetingClientSession> self = shared_from_this();
  const call::sync<void> s(
      m_pIOService, [self]() { self->configureClient(); }, kStartWait);
  return s.received && isInitialized();
}

void MeetingClientSession::startMeetingSession(const MeetingSessionParameters& parameters) {
  const boost::shared_ptr<MeetingClientSession> self = shared_from_this();
  call::sync<void>(
      m_pIOService,
      [self, parameters]() {
        const boost::shared_ptr<MeetingClient> held = self->meetingClient();
        // An advanced (retained) call keeps its client and proxies.
        if (!held || !held->hasAdvancedCall()) {
          self->onCleanUp();
          self->configureClient();
        }
        const boost::shared_ptr<MeetingClient> c = self->meetingClient();
        if (Log::Logger::isEnabled(Log::INF)) {
          std::ostringstream os;
          os << "MeetingClientSession::startMeetingSession ";
          parameters.printOn(os);
          Log::Logger::sPrint(Log::INF, kStartSource, 132, os.str());
        }
        // The border-controller address goes on as given: the call line
        // appends the "/" it needs (testing the address's first character
        // here turned ".../ws/" into ".../ws//").
        if (c) c->startClient(parameters);
      },
      kStartWait);
}

void MeetingClientSession::startMeetingSession(
    const std::string& phoneNumber, const types::MeetingId& meetingId, const std::string& hostPin,
    const std::string& remoteAddress, unsigned int, const std::string& wsURL, bool isModerator,
    const std::string& callingName, const std::string& email, const types::SessionId& sessionId,
    unsigned int sessionKey, bool isPresenter, bool enableWelcomePrompt,
    const std::string& locale) {
  MeetingSessionParameters p;
  p.phoneNumber = phoneNumber;
  p.meetingId = meetingId;
  p.hostPin = hostPin;
  p.remoteAddress = remoteAddress;
  p.wsURL = wsURL;
  p.isModerator = isModerator;
  p.callingName = callingName;
  p.email = email;
  p.sessionId = sessionId;
  p.sessionKey = sessionKey;
  p.isPresenter = isPresenter;
  p.enableWelcomePrompt = enableWelcomePrompt;
  p.locale = locale;
  startMeetingSession(p);
}

void MeetingClientSession::cleanUp() {
  if (!m_pIOService) return;
  if (const boost::shared_ptr<MeetingClientSession> self = weak_from_this().lock()) {
    call::sync<void>(
        m_pIOService, [self]() { self->onCleanUp(); }, kCleanUpWait);
    return;
  }
  // Not owned by a shared pointer: the job gets the members alone.
  Members members = takeMembers();
  if (!members.client) return;
  call::sync<void>(
      m_pIOService, [members]() { cleanUpMembers(members); }, kCleanUpWait);
}

void MeetingClientSession::setConferenceMode(const types::ConferenceMode& mode) {
  if (!meetingClient()) {
    warnUnconfigured(kSetConferenceModeSig);
    return;
  }
  const boost::shared_ptr<MeetingClientSession> self = shared_from_this();
  call::sync<void>(
      m_pIOService,
      [self, mode]() {
        if (const boost::shared_ptr<MeetingClient> c = self->meetingClient())
          c->setConferenceMode(mode);
      },
      kStartWait);
}

RefObj::Ptr<WhiteBoard::Painter> MeetingClientSession::getWhiteboardPainter() const {
  const boost::shared_ptr<const MeetingClientSession> self = shared_from_this();
  const call::sync<RefObj::Ptr<WhiteBoard::Painter>> s(
      m_pIOService,
      [self]() {
        const boost::shared_ptr<MeetingClient> c = self->meetingClient();
        const auto sharing =
            c ? c->getScreenSharingController() : boost::shared_ptr<ScreenSharingController>();
        return sharing ? sharing->currentPainter() : RefObj::Ptr<WhiteBoard::Painter>();
      },
      kStartWait);
  return s.received ? s.value : RefObj::Ptr<WhiteBoard::Painter>();
}

kvx::ViE::DevCapability MeetingClientSession::externalDevCapability() const {
  if (!meetingClient()) {
    warnUnconfigured(kExternalDevCapabilitySig);
    return kvx::ViE::DevCapability();
  }
  const boost::shared_ptr<const MeetingClientSession> self = shared_from_this();
  const call::sync<kvx::ViE::DevCapability> s(
      m_pIOService,
      [self]() {
        const boost::shared_ptr<MeetingClient> c = self->meetingClient();
        return c ? c->externalDevCapability() : kvx::ViE::DevCapability();
      },
      kStartWait);
  return s.received ? s.value : kvx::ViE::DevCapability();
}

} // namespace tvrq
