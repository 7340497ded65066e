#pragma once

// Small lookups and values the meeting handlers share.

#include "UI/IdValues.h"
#include "UIValue/TextConvert.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"

#include <cstdint>
#include <string>

namespace sessionvalues {

// The session's attendee of that id, or none (no session, or no attendee
// feature yet).
inline boost::shared_ptr<tvrq::MeetingAttendeePublic>
attendeeOf(const boost::shared_ptr<tvrq::meeting::MeetingSession>& s, tvrq::types::SessionId id) {
  tvrq::meeting::MeetingAttendeeFeature* f = s ? s->attendees() : nullptr;
  return f ? f->getAttendee(id) : boost::shared_ptr<tvrq::MeetingAttendeePublic>();
}

// A subscription id as scripts see it: its decimal text, empty for none.
inline sciter::value subscriptionText(uint64_t id) {
  return id ? json::to_str_val(id) : json::to_val(std::string());
}

} // namespace sessionvalues
