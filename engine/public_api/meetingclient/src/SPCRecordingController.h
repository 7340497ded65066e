#pragma once

// Recording of the soft-phone call the meeting session carries: the bridge
// records the own session's call on request, and tells which sessions' calls
// are being recorded. Commands and notices run on the meeting client's I/O
// thread; isRecordingActive may be called from any thread.

#include "MeetingControllerBase.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

#include <map>
#include <string>

namespace tvrq {

class ISessionNotificationsDelegate;

class SPCRecordingController : public MeetingControllerBase,
                               public boost::enable_shared_from_this<SPCRecordingController> {
public:
  explicit SPCRecordingController(const boost::shared_ptr<MeetingClient>& client);
  virtual ~SPCRecordingController();
  SPCRecordingController(const SPCRecordingController&) = delete;
  SPCRecordingController& operator=(const SPCRecordingController&) = delete;

  // "True", then the call id, the number and the name as far as each is
  // given (number and name quoted, with their backslashes and quotes
  // escaped). A call id that is not one token is refused: the start's
  // failure (255) is reported from the loop, nothing is sent.
  void startRecording(const std::string& callId, const std::string& remoteNumber,
                      const std::string& remoteName);
  void stopRecording();
  void toggleRecording();

  bool isRecordingActive(types::SessionId id) const;
  // The own session's.
  bool isRecordingActive() const;

  void handleRecordingStateChanged(types::SessionId id, bool active);
  void handleRecordingWarning();
  void handleRecordingRejected();
  void onRecordingStateChangeResult(unsigned requestId, types::RTResponseCodes result,
                                    const std::string& description);

  ISessionNotificationsDelegate* delegate() const;

  // The argument of a start, as sent.
  static std::string startArgument(const std::string& callId, const std::string& remoteNumber,
                                   const std::string& remoteName);

private:
  void send(const std::string& argument);

  mutable Utils::SharedMutex statesMutex;
  std::map<types::SessionId, bool> recordingStates VX_GUARDED_BY(statesMutex);
};

} // namespace tvrq
