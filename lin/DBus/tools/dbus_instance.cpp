// One start of the program as far as the single-instance service goes: the
// first start serves "invoke" and prints every command line it receives
// ("INVOKE <line>") until its standard input closes; a later start hands its
// arguments over and exits with status 255.

#include "Mootline/Utils/DBus/DBusPlatform.h"
#include "Utils/ThreadAnnotations.h"

#include <iostream>
#include <string>

// The tool is a child of the tests; libdbus keeps per-connection state the
// binding never frees at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
}

namespace {

class Instance : public DBusPlatform {
public:
  void onInvoke(const std::string& commandLine) override {
    Utils::LockGuard<Utils::Mutex> lock(_mutex);
    std::cout << "INVOKE [" << commandLine << "]" << std::endl;
  }
  void onPrepareForSleep(bool start) override {
    Utils::LockGuard<Utils::Mutex> lock(_mutex);
    std::cout << "SLEEP " << start << std::endl;
  }

private:
  // The binding's threads call in: one line at a time on standard output.
  Utils::Mutex _mutex;
};

} // namespace

int main(int argc, char** argv) {
  std::string line = argc > 1 ? argv[1] : "";
  Instance instance;
  instance.start("Quorivox");
  if (!instance.started()) {
    std::cout << "NOBUS" << std::endl;
    return 2;
  }
  if (instance.isAlreadyRunned()) {
    instance.invoke(line);
    std::cout << "HANDED" << std::endl;
    return -1;
  }
  std::cout << "SERVING" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  instance.stop();
  return 0;
}
