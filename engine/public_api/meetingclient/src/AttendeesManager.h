#pragma once

// The meeting's attendee registry. Declared here with what the meeting
// client's object life needs; the registry itself fills it.

#include <boost/shared_ptr.hpp>

namespace tvrq {

class MeetingClient;

class AttendeesManager {
public:
  explicit AttendeesManager(const boost::shared_ptr<MeetingClient>& client) : m_pClient(client) {}
  virtual ~AttendeesManager() = default;
  AttendeesManager(const AttendeesManager&) = delete;
  AttendeesManager& operator=(const AttendeesManager&) = delete;

private:
  boost::shared_ptr<MeetingClient> m_pClient;
};

} // namespace tvrq
