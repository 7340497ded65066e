// What the program's application core gives the contact books and their
// fuzz target does not link: the SDK facade. The target's books send nothing
// (fuzzed answers never reach the facade).
#include "SDK/SdkAPI.h"

#include <cstdlib>

SdkAPI* SdkAPI::instance() {
  std::abort();
}

boost::shared_ptr<tvrq::web::ServicesAPI> SdkAPI::services() const {
  std::abort();
}
