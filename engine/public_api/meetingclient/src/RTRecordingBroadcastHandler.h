#pragma once

// The bridge's notices about the recording broadcaster (NOTIFY-RP_*), handed
// to the meeting client's recording broadcast controller of the moment. I/O
// thread only, no lock.

#include "NotificationHandler.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace tvrq {

class BridgeDetails;
class MeetingClient;

class RTRecordingBroadcastHandler : public NotificationHandler {
public:
  RTRecordingBroadcastHandler(const boost::shared_ptr<MeetingClient>& client,
                              const boost::shared_ptr<BridgeDetails>& bridge);
  virtual ~RTRecordingBroadcastHandler();
  RTRecordingBroadcastHandler(const RTRecordingBroadcastHandler&) = delete;
  RTRecordingBroadcastHandler& operator=(const RTRecordingBroadcastHandler&) = delete;

private:
  void handleCreated(const Tokens& t);
  void handleReady(const Tokens& t);
  void handleProgress(const Tokens& t);
  void handleFailed(const Tokens& t);
  void handleFinished(const Tokens& t);
  void handleStopped(const Tokens& t);

  boost::shared_ptr<MeetingClient> m_pMeetingClient;
  boost::shared_ptr<BridgeDetails> m_pBridgeDetails;
};

} // namespace tvrq
