// Packs the UI source folder into the archive that the program links in.
//   vx_ui_pack <folder> <output file>
// Prints a line per item and the archive's length; exits non-zero on error.

#include "UIValue/ArchiveBuilder.h"

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <output file>\n", argv[0]);
    return 2;
  }
  sciter::ArchiveBuilder builder;
  std::vector<uint8_t> blob;
  if (!sciter::packFolder(argv[1], builder) || !builder.finish(blob)) {
    std::fputs(builder.report().c_str(), stdout);
    std::fprintf(stderr, "%s: cannot pack %s: %s\n", argv[0], argv[1],
                 builder.error().empty() ? "unreadable folder or file" : builder.error().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  std::fputs(builder.report().c_str(), stdout);
  return 0;
}
