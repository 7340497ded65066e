/*
 * Holds the values a meeting is started with and gives them copying, comparison, a printable form
 * and a check before the start. Copy construction runs through the assignment operator, so the
 * copied fields are listed once. The comparison lists the same fields again, and a new field has
 * to be added to both or copies and equality drift apart. Printing is deliberately narrower than
 * comparison, because it leaves out or masks some values.
 */
#include "proxies/MeetingSessionParameters.h"

#include <locale>

namespace tvrq {

MeetingSessionParameters::MeetingSessionParameters() = default;

// The base is built afresh and the members get their defaults first; the assignment then fills
// them.
MeetingSessionParameters::MeetingSessionParameters(const MeetingSessionParameters& other)
    : Printable() {
  *this = other;
}

MeetingSessionParameters&
MeetingSessionParameters::operator=(const MeetingSessionParameters& other) {
  email = other.email;
  phoneNumber = other.phoneNumber;
  hostPin = other.hostPin;
  remoteAddress = other.remoteAddress;
  wsURL = other.wsURL;
  callingName = other.callingName;
  locale = other.locale;
  userToken = other.userToken;
  userPhoneNumber = other.userPhoneNumber;
  isModerator = other.isModerator;
  enableWelcomePrompt = other.enableWelcomePrompt;
  isPresenter = other.isPresenter;
  enableRingingTone = other.enableRingingTone;
  ringingTimeoutSec = other.ringingTimeoutSec;
  enableBusyTone = other.enableBusyTone;
  busyTimeoutSec = other.busyTimeoutSec;
  chatEnabled = other.chatEnabled;
  meetingId = other.meetingId;
  sessionId = other.sessionId;
  sessionKey = other.sessionKey;
  mediaFlags = other.mediaFlags;
  return *this;
}

MeetingSessionParameters::~MeetingSessionParameters() = default;

// The token and the key count too, so objects that print alike can still differ.
bool MeetingSessionParameters::operator==(const MeetingSessionParameters& o) const {
  return email == o.email && phoneNumber == o.phoneNumber && hostPin == o.hostPin &&
         remoteAddress == o.remoteAddress && wsURL == o.wsURL && callingName == o.callingName &&
         locale == o.locale && userToken == o.userToken && userPhoneNumber == o.userPhoneNumber &&
         isModerator == o.isModerator && enableWelcomePrompt == o.enableWelcomePrompt &&
         isPresenter == o.isPresenter && enableRingingTone == o.enableRingingTone &&
         ringingTimeoutSec == o.ringingTimeoutSec && enableBusyTone == o.enableBusyTone &&
         busyTimeoutSec == o.busyTimeoutSec && chatEnabled == o.chatEnabled &&
         meetingId == o.meetingId && sessionId == o.sessionId && sessionKey == o.sessionKey &&
         mediaFlags == o.mediaFlags;
}

// chatEnabled and mediaFlags are not printed either. The last entry ends without a line break.
void MeetingSessionParameters::printOn(std::ostream& os) const {
  // The PIN and the key are secrets: only whether they are set is shown. The
  // token is never written at all.
  os << "phoneNumber=" << phoneNumber << '\n'
     << "meetingId=" << meetingId << '\n'
     << "hostPin=" << (hostPin.empty() ? "" : "***") << '\n'
     << "remoteAddress=" << remoteAddress << '\n'
     << "wsURL=" << wsURL << '\n'
     << "isModerator=" << (isModerator ? 1 : 0) << '\n'
     << "callingName=" << callingName << '\n'
     << "email=" << email << '\n'
     << "sessionId=" << sessionId << '\n'
     << "sessionKey=";
  // An if is needed: in a ?: with the string, the 0 would become a null char pointer.
  if (sessionKey)
    os << "***";
  else
    os << 0;
  os << '\n'
     << "isPresenter=" << (isPresenter ? 1 : 0) << '\n'
     << "enableWelcomePrompt=" << (enableWelcomePrompt ? 1 : 0) << '\n'
     << "locale=" << locale << '\n'
     << "userPhoneNumber=" << userPhoneNumber << '\n'
     << "enableRingingTone=" << (enableRingingTone ? 1 : 0) << '\n'
     << "ringingTimeoutSec=" << ringingTimeoutSec << '\n'
     << "enableBusyTone=" << (enableBusyTone ? 1 : 0) << '\n'
     << "busyTimeoutSec=" << busyTimeoutSec;
}

// A moderator's PIN may be empty, all digits, or the word HOST in any case: "1234" and "host"
// pass, "12a" fails on its length. For other users the PIN is not looked at.
bool MeetingSessionParameters::areValidForStart() const {
  if (phoneNumber.empty()) return false;
  if (isModerator && hostPin.find_first_not_of("0123456789") != std::string::npos) {
    static const std::string word = "HOST";
    if (hostPin.size() != word.size()) return false;
    const std::locale loc;
    for (size_t i = 0; i < word.size(); ++i)
      if (std::toupper(hostPin[i], loc) != std::toupper(word[i], loc)) return false;
  }
  return !wsURL.empty();
}

} // namespace tvrq
