// The soft phone of the mixer's suites, in place of the soft-phone model's
// own: made on the suite's I/O loop for the process's mixer, its UI-side
// work posted to the GLib loop of the test's thread, and every completed
// look-up recorded before it goes to the look-up listener.

#include "PhoneDouble.h"

#include "ChatMixer.h"
#include "Mootline/Posting.h"

namespace phonedouble {
std::vector<std::string> lookups;
}

namespace softphone {

Phone::Phone(boost::asio::io_context& io) : ChatsMixer::ASPClient(io, ChatMixer::instance()) {}

Phone::~Phone() = default;

void Phone::onNumberLookupCompleted(const std::string& requested, const std::string& resolved,
                                    const std::string& status) {
  phonedouble::lookups.push_back(requested + " " + resolved + " " + status);
  if (lookupListener) lookupListener->onNumberLookupCompleted(requested, resolved, status);
}

void Phone::io_postUICall(const boost::function<void()>& fn) {
  os::post_to_main_thread(fn);
}

} // namespace softphone
