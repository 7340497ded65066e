#pragma once

// The base of every meeting controller: it keeps the owning meeting client
// alive for as long as the controller lives.

#include <boost/shared_ptr.hpp>

namespace tvrq {

class MeetingClient;

class MeetingControllerBase {
public:
  explicit MeetingControllerBase(const boost::shared_ptr<MeetingClient>& client)
      : m_pMeetingClient(client) {}
  virtual ~MeetingControllerBase() = default;

  const boost::shared_ptr<MeetingClient>& meetingClient() const { return m_pMeetingClient; }

protected:
  boost::shared_ptr<MeetingClient> m_pMeetingClient;
};

} // namespace tvrq
