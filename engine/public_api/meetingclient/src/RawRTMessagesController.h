#pragma once

// The application's own RT traffic: lines it writes go to the bridge
// unchanged, and every message the bridge sends reaches its raw RT delegate,
// whole and unparsed, before the SDK parses it.

#include "MeetingControllerBase.h"

#include <boost/enable_shared_from_this.hpp>

#include <string>

namespace tvrq {

class IRawRTMessageNotificationsDelegate;

class RawRTMessagesController : public MeetingControllerBase,
                                public boost::enable_shared_from_this<RawRTMessagesController> {
public:
  explicit RawRTMessagesController(const boost::shared_ptr<MeetingClient>& client);
  ~RawRTMessagesController() override;

  void onRawRTMessageReceived(const std::string& text);
  // An empty text sends nothing.
  void sendRawRTMessage(const std::string& text);
  IRawRTMessageNotificationsDelegate* delegate() const;
};

} // namespace tvrq
