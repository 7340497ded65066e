#pragma once

// Packs a folder into the UI archive format (see Archive.h). Every file is
// added under its path relative to the folder, lower-cased and "/"
// separated, in path order. PNG, GIF and JPEG files are stored as they are;
// any other file is LZF-compressed and kept so only when the compressed form
// is below eight tenths of its size. The report has one line per file and a
// closing line with the archive's length.

#include <cstdint>
#include <string>
#include <vector>

namespace sciter {

class ArchiveBuilder {
public:
  // Adds one item; `path` is UTF-8 and is lower-cased here. False (with
  // error()) for an empty path or one that differs from an earlier one only
  // in case.
  bool add(const std::string& path, const uint8_t* data, size_t length);
  // The archive; false (with error()) when it cannot be laid out (more than
  // 65535 tree nodes, or 2 GiB and more).
  bool finish(std::vector<uint8_t>& blob);

  const std::string& report() const { return m_report; }
  const std::string& error() const { return m_error; }

private:
  struct Entry {
    std::u16string path;
    std::vector<uint8_t> body;
    uint32_t unpacked = 0;
  };
  std::vector<Entry> m_entries;
  std::string m_report;
  std::string m_error;
};

// Adds every regular file under `folder` (recursively, in path order).
bool packFolder(const std::string& folder, ArchiveBuilder& builder);

} // namespace sciter
