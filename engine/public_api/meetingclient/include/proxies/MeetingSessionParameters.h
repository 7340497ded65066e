#pragma once

// The record with which the application starts a meeting session: meeting,
// user, border controller and tokens. The meeting client keeps a copy and
// builds the call from it; it is printable for the log, with the host PIN and
// the session key masked and the user's token left out.

#include "Exception/Exception.h"
#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace tvrq {

class MeetingSessionParameters : public Printable {
public:
  MeetingSessionParameters();
  MeetingSessionParameters(const MeetingSessionParameters& other);
  MeetingSessionParameters& operator=(const MeetingSessionParameters& other);
  ~MeetingSessionParameters() override;

  void printOn(std::ostream& os) const override;

  bool operator==(const MeetingSessionParameters& o) const;
  bool operator!=(const MeetingSessionParameters& o) const { return !(*this == o); }

  // A bridge number and a border controller are needed; a moderator's PIN is
  // digits or the word "host" in any case.
  bool areValidForStart() const;

  std::string email;
  std::string phoneNumber;
  std::string hostPin;
  std::string remoteAddress;
  std::string wsURL;
  std::string callingName;
  std::string locale;
  std::string userToken;
  std::string userPhoneNumber;
  bool isModerator = false;
  bool enableWelcomePrompt = true;
  bool isPresenter = false;
  bool enableRingingTone = false;
  uint32_t ringingTimeoutSec = 0;
  bool enableBusyTone = false;
  uint32_t busyTimeoutSec = 0;
  bool chatEnabled = true;
  types::MeetingId meetingId;
  uint32_t sessionId = 0;
  uint32_t sessionKey = 0;
  types::MediaFlags mediaFlags = 0;
};

} // namespace tvrq
