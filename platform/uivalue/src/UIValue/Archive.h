#pragma once

// The UI archive: one read-only blob of items (HTML, scripts, style sheets,
// images, fonts, JSON tables) looked up by path. Format (little-endian):
//   0        magic "SAr\0"
//   4        u32 node count N
//   8        N nodes of four u16: ch, lo, eq, hi (a ternary search tree over
//            the UTF-16 units of the lower-cased paths; a path ends at a node
//            whose ch is 0, whose eq is the 1-based item number; 0xFFFF, or
//            any link not below N, is no link)
//   8+8N     u32 item count M
//   12+8N    M items of three u32: offset (from the blob's start), stored
//            size, unpacked size (0: stored as is; else raw LZF data that
//            unpacks to exactly that many bytes)
//   ...      item bodies
//
// The reader uses the blob in place and checks every count, offset and size
// against it before sizing anything: a table that does not fit the blob
// fails the open; a body beyond the blob reads as empty; a tree walk ends
// after N steps (a cycle reads as "not found"); an item whose unpacked size
// exceeds the item limit, or whose data does not unpack to exactly its
// unpacked size, reads as empty. Unpacked items are kept for the life of the
// open archive, so each is decoded once. No lock: the UI thread owns it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aux {
// A view of bytes owned elsewhere.
struct bytes {
  const uint8_t* start = nullptr;
  size_t length = 0;
  bool empty() const { return length == 0; }
};
} // namespace aux

namespace sciter {

// The lower case of one UTF-16 unit, as lookups and the builder fold paths.
char16_t foldPathUnit(char16_t c);

class OpenArchive {
public:
  // Null when the magic is wrong, the tables do not fit the blob, or there
  // is no item.
  static OpenArchive* open(const uint8_t* data, size_t length);

  // The item's bytes; empty when the path is unknown or the item unusable.
  aux::bytes get(const char16_t* path);
  aux::bytes get(const std::u16string& path) { return get(path.c_str()); }

  size_t itemCount() const { return m_items.size(); }
  // Every path the tree leads to, each node visited once (so a damaged tree
  // cannot loop), in tree order.
  std::vector<std::u16string> paths() const;
  // How many items were unpacked so far (each once).
  size_t decodeCount() const { return m_decodes; }

  // The largest unpacked size served (256 MiB by default).
  static void setItemLimit(size_t bytes);
  static size_t itemLimit();

private:
  struct Node {
    uint16_t ch, lo, eq, hi;
  };
  struct Item {
    uint32_t offset, stored, unpacked;
  };
  struct Cache {
    std::unique_ptr<uint8_t[]> data;
    bool failed = false;
  };

  OpenArchive(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}
  // Item number (1-based) of the path; 0 when not found.
  uint32_t find(const char16_t* path) const;
  aux::bytes read(uint32_t index);

  const uint8_t* m_data;
  size_t m_length;
  std::vector<Node> m_nodes;
  std::vector<Item> m_items;
  std::vector<Cache> m_cache;
  size_t m_decodes = 0;
};

// The process-wide archive the UI is served from.
class archive {
public:
  static archive& instance();

  // Closes what is open and opens the blob; false when it cannot be opened.
  bool open(const uint8_t* data, size_t length);
  void close();
  bool is_open() const { return m_handle != nullptr; }
  OpenArchive* handle() const { return m_handle; }
  // Counts the opens and closes: what was read from one archive is known
  // stale once another is open (a new handle may have the old one's address).
  unsigned serial() const { return m_serial; }

  // The item at the path; a leading "//" is skipped. Empty when unknown or
  // when nothing is open.
  aux::bytes get(const char16_t* path);
  aux::bytes get(const std::u16string& path) { return get(path.c_str()); }

private:
  archive() = default;
  OpenArchive* m_handle = nullptr;
  unsigned m_serial = 0;
};

} // namespace sciter

// The engine's archive calls.
sciter::OpenArchive* SciterOpenArchive(const uint8_t* data, size_t length);
// True when an item with data was found (false for a null handle or null
// out-pointers).
bool SciterGetArchiveItem(sciter::OpenArchive* handle, const char16_t* path, const uint8_t** data,
                          size_t* length);
void SciterCloseArchive(sciter::OpenArchive* handle);
