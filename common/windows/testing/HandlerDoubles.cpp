/*
 * Holds the records, the chosen answers and the host pointers in function-local statics that
 * outlive a test, so reset() has to run between cases or one case sees another's.
 */
#include "HandlerDoubles.h"

#include "UI/handlers/MeetingHandlers.h"
#include "UI/windows/OtherWindows.h"
#include "UIEngine/Dom.h"
#include "VideoLib/behavior-ucc-video.h"

#include <stdexcept>

namespace handlerdoubles {

std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}
std::map<std::string, std::string>& handles() {
  static std::map<std::string, std::string> h;
  return h;
}
std::string& throwIn() {
  static std::string t;
  return t;
}
std::map<std::string, IUserInterfaceHost*>& hosts() {
  static std::map<std::string, IUserInterfaceHost*> h;
  return h;
}
void reset() {
  calls().clear();
  handles().clear();
  throwIn().clear();
  hosts().clear();
}

void built(const char* cls, IUserInterfaceHost* host) {
  calls().push_back(std::string(cls) + " ctor");
  hosts()[cls] = host;
  // Thrown after recording, so a refused constructor still leaves its "ctor" entry and its host.
  if (throwIn() == cls) throw std::runtime_error(std::string(cls) + " refuses");
}

bool offered(const char* cls, const char* name, unsigned argc, sciter::value& result) {
  calls().push_back(std::string(cls) + " call " + name + " " + std::to_string(argc));
  auto it = handles().find(name);
  // A declined call stays in the log and leaves result untouched, so the log shows the order in
  // which handlers were asked.
  if (it == handles().end() || it->second != cls) return false;
  result = sciter::value(std::u16string(it->second.begin(), it->second.end()));
  return true;
}

} // namespace handlerdoubles
