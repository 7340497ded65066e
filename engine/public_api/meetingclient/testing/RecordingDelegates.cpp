/*
 * Holds the two functions that need the complete attribute type: its text form, type number, '='
 * and value, and the sample call passing one.
 */
#include "RecordingDelegates.h"
#include "CallEveryOperation.h"

#include "proxies/ConferenceAttribute.h"

namespace meetingtest {
namespace format {

void put(std::ostream& os, const meeting::Attribute& v) {
  os << static_cast<uint32_t>(v.type) << '=' << v.value;
}

} // namespace format

void callSessionAttributeChanged(SessionNotifications& d, Samples&) {
  d.sessionAttributeChanged(meeting::Attribute(types::ConferenceAttributeType::Lobby, 2u));
}

} // namespace meetingtest
