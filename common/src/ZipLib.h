#pragma once

// Packing one file into a gzip file, and unpacking a zip archive into a
// folder. Free functions without shared state: any thread may call them.

#include <cstdint>
#include <string>

namespace ZipLib {

// What one package may unpack: entries, and bytes written over all its
// entries (a small archive can unpack to gigabytes).
struct UnzipLimits {
  uint64_t maxEntries = 10000;
  uint64_t maxBytes = uint64_t(512) << 20;
};
// The process-wide limits of unzipFile without limits of its own (the
// application's zip jobs); any thread.
void setUnzipLimits(const UnzipLimits& limits);
UnzipLimits unzipLimits();

// Compresses `source` into `target` as a single-member gzip stream (zlib's
// default level). False when the source cannot be read, the target cannot be
// written, or the gzip file does not close cleanly; a partly written target
// stays on disk.
bool zipFile(const std::string& source, const std::string& target);

// Unpacks every entry of the zip archive `archive` into `folder` (created
// when missing, one level only). Entries are written to folder + "/" + name;
// names ending in "/" are folders. Entries with an absolute name, a ".."
// segment or a name of 512 bytes or more are skipped. Destinations are
// opened without following symbolic links, and a file's folder must already
// exist. The first failure inside an entry ends the unpacking with false;
// files already written stay. A package with more entries than allowed
// fails before anything is written; one that unpacks to more bytes than
// allowed fails at the entry that crosses the limit, which is removed.
bool unzipFile(const std::string& archive, const std::string& folder);
bool unzipFile(const std::string& archive, const std::string& folder, const UnzipLimits& limits);

} // namespace ZipLib
