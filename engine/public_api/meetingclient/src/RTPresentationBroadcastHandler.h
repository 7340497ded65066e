#pragma once

// The bridge's notices about the presentation broadcaster (NOTIFY-PP_*), handed
// to the meeting client's presentation broadcast controller of the moment. I/O
// thread only, no lock.

#include "NotificationHandler.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace tvrq {

class BridgeDetails;
class MeetingClient;

class RTPresentationBroadcastHandler : public NotificationHandler {
public:
  RTPresentationBroadcastHandler(const boost::shared_ptr<MeetingClient>& client,
                                 const boost::shared_ptr<BridgeDetails>& bridge);
  virtual ~RTPresentationBroadcastHandler();
  RTPresentationBroadcastHandler(const RTPresentationBroadcastHandler&) = delete;
  RTPresentationBroadcastHandler& operator=(const RTPresentationBroadcastHandler&) = delete;

private:
  void handleCreated(const Tokens& t);
  void handleReady(const Tokens& t);
  void handleShow(const Tokens& t);
  void handleFailed(const Tokens& t);
  void handleStopped(const Tokens& t);

  boost::shared_ptr<MeetingClient> m_pMeetingClient;
  boost::shared_ptr<BridgeDetails> m_pBridgeDetails;
};

} // namespace tvrq
