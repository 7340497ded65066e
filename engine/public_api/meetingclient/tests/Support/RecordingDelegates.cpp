#include "Support/RecordingDelegates.h"
#include "Support/CallEveryOperation.h"

namespace meetingtest {
namespace format {

// The attribute type arrives with the conference attribute catalogue; until
// then an attribute is recorded by its presence only.
void put(std::ostream& os, const meeting::Attribute&) {
  os << "attribute";
}

} // namespace format

void callSessionAttributeChanged(SessionNotifications&, Samples&) {}

} // namespace meetingtest
