/*
 * Loads one corpus folder into memory, each file as its name and raw bytes.
 */
#include "support/Corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

std::vector<std::pair<std::string, std::string>> fuzzCorpus(const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::directory_iterator(fs::path(VX_SOURCE_DIR) / "fuzz/corpus" / name)) {
    std::ifstream in(e.path(), std::ios::binary);
    files.emplace_back(
        e.path().filename().string(),
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  // The directory iterator promises no order; names within a folder are unique, so the bytes never
  // decide it.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace testsupport
