#pragma once

// Recording stand-ins for the script handlers the windows own: every
// construction, destruction, hook and offered script call is recorded in
// order ("CScreenSharingUI ctor", "CDevicesUI call x 2", "CDevicesUI
// attached"); a handler takes a call whose name the test gave it, answering
// its own class name.

#include <map>
#include <string>
#include <vector>

class IUserInterfaceHost;
namespace sciter {
class value;
}

namespace handlerdoubles {

std::vector<std::string>& calls();
// Method name -> the class that handles it.
std::map<std::string, std::string>& handles();
// The class whose constructor throws std::runtime_error ("" for none).
std::string& throwIn();
// The host each handler was built with, by class name (last one built).
std::map<std::string, IUserInterfaceHost*>& hosts();
void reset();

// A handler of class `cls` built with `host` (throws when the test asked).
void built(const char* cls, IUserInterfaceHost* host);
// A call offered to `cls`: recorded; taken when the test gave it the name.
bool offered(const char* cls, const char* name, unsigned argc, sciter::value& result);

} // namespace handlerdoubles
