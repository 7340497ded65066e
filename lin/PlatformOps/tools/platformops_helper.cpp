// The process whose life the platform operation tests watch from outside.
//   helper restart          (VX_RESTART_MARKER names a file): records
//                           "first", restarts itself; the new run, which has
//                           no argument, records "restarted ARGV0" and ends.
//   helper launch PATH SIGNATURE ON_SUCCESS CMD_LINE KEY VERSION RUNNING
//                           launches the installer of VERSION with that key
//                           (Base64) as a program of version RUNNING, prints
//                           the result and ends at once.
#include "Mootline/Mootline.h"
#include "Mootline/UpdateLauncher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note(const std::string& line) {
  const char* marker = std::getenv("VX_RESTART_MARKER");
  if (!marker) return;
  FILE* f = std::fopen(marker, "a");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    note(std::string("restarted ") + argv[0]);
    return 0;
  }
  if (std::strcmp(argv[1], "restart") == 0) {
    os::argv0 = argv[0];
    note("first");
    sapi_restartApp(sciter::value());
    note("failed");
    return 1;
  }
  if (std::strcmp(argv[1], "launch") == 0 && argc == 9) {
    update::Installer installer{argv[2], argv[3], argv[4], argv[5], argv[7]};
    std::vector<uint8_t> key;
    update::decodeBase64(argv[6], key);
    const int result = update::launch(installer, key, argv[8]);
    std::printf("launch %d\n", result);
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
  }
  return 2;
}
