#pragma once

// The bridge's notices about soft-phone call recording (which sessions'
// calls are recorded, storage quota warnings and rejections), handed to the
// meeting client's soft-phone recording controller of the moment. I/O thread
// only, no lock.

#include "NotificationHandler.h"

#include <boost/shared_ptr.hpp>

namespace tvrq {

class BridgeDetails;
class MeetingClient;

class RTSPCRecordingHandler : public NotificationHandler {
public:
  RTSPCRecordingHandler(const boost::shared_ptr<MeetingClient>& client,
                        const boost::shared_ptr<BridgeDetails>& bridge);
  virtual ~RTSPCRecordingHandler();
  RTSPCRecordingHandler(const RTSPCRecordingHandler&) = delete;
  RTSPCRecordingHandler& operator=(const RTSPCRecordingHandler&) = delete;

private:
  void handleRecording(const Tokens& t);
  void handleQuota(const Tokens& t);

  boost::shared_ptr<MeetingClient> m_pMeetingClient;
  boost::shared_ptr<BridgeDetails> m_pBridgeDetails;
};

} // namespace tvrq
