#pragma once

// Packing one file into a gzip file, and unpacking a zip archive into a
// folder. Free functions without shared state: any thread may call them.

#include <string>

namespace ZipLib {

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
// files already written stay.
bool unzipFile(const std::string& archive, const std::string& folder);

} // namespace ZipLib
