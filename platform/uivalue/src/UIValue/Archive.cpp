/*
 * Serves items out of one packed blob by path. Opening checks the two tables against the blob and
 * copies them into vectors. A lookup then walks the tree to a 1-based item number and returns a
 * view, either straight into the blob or into a buffer unpacked on first use and kept per item.
 * The process-wide archive reaches this through the three free functions at the end. The blob must
 * outlive the handle, and views of unpacked items die when the handle is closed.
 */
#include "UIValue/Archive.h"

#include <lzf.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <new>

namespace sciter {

namespace {

// Shared by all open archives and read just before an item is first unpacked, so lowering it
// leaves items already unpacked available.
std::atomic<size_t> g_itemLimit{size_t(256) << 20};

uint16_t u16At(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t u32At(const uint8_t* p) {
  // The casts come before the shifts because a top byte of 0x80 or more would not fit a signed int
  // once shifted by 24.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Unicode lower case independent of the process locale.
locale_t utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

} // namespace

char16_t foldPathUnit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // Half of a surrogate pair has no case of its own, so characters beyond 16 bits keep their case.
  if (c >= 0xD800 && c < 0xE000) return c;
  locale_t loc = utf8Locale();
  if (!loc) return c;
  wint_t l = towlower_l(static_cast<wint_t>(c), loc);
  return l <= 0xFFFF ? static_cast<char16_t>(l) : c;
}

void OpenArchive::setItemLimit(size_t bytes) {
  g_itemLimit.store(bytes);
}
size_t OpenArchive::itemLimit() {
  return g_itemLimit.load();
}

OpenArchive* OpenArchive::open(const uint8_t* data, size_t length) {
  if (!data || length < 12 || std::memcmp(data, "SAr\0", 4) != 0) return nullptr;
  // Both counts are checked by division, which cannot overflow. With a length of 100, n may be at
  // most 88 / 8 = 11; the item count then sits at 96 and ends exactly at 100.
  uint64_t n = u32At(data + 4);
  // The node table and the item count must lie inside the blob.
  if (n > (length - 12) / 8) return nullptr;
  size_t itemsAt = 8 + static_cast<size_t>(n) * 8;
  uint64_t m = u32At(data + itemsAt);
  if (m == 0 || m > (length - itemsAt - 4) / 12) return nullptr;

  std::unique_ptr<OpenArchive> a(new OpenArchive(data, length));
  a->m_nodes.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = data + 8 + i * 8;
    a->m_nodes[i] = Node{u16At(p), u16At(p + 2), u16At(p + 4), u16At(p + 6)};
  }
  a->m_items.resize(static_cast<size_t>(m));
  for (size_t i = 0; i < m; ++i) {
    const uint8_t* p = data + itemsAt + 4 + i * 12;
    a->m_items[i] = Item{u32At(p), u32At(p + 4), u32At(p + 8)};
  }
  a->m_cache.resize(static_cast<size_t>(m));
  return a.release();
}

// Smaller and larger units follow lo and hi without consuming any of the path; a match consumes
// one unit and follows eq. The path pointer never moves past its terminator, because a match on 0
// returns. The number found is not range-checked here; get does that.
uint32_t OpenArchive::find(const char16_t* path) const {
  size_t n = m_nodes.size();
  size_t at = 0;
  // A well-formed walk visits each node at most once.
  for (size_t steps = 0; steps <= n; ++steps) {
    if (at >= n) return 0;
    const Node& node = m_nodes[at];
    char16_t c = foldPathUnit(*path);
    if (c < node.ch) {
      at = node.lo;
    } else if (c > node.ch) {
      at = node.hi;
    } else if (c == 0) {
      return node.eq;
    } else {
      ++path;
      at = node.eq;
    }
  }
  return 0;
}

std::vector<std::u16string> OpenArchive::paths() const {
  std::vector<std::u16string> out;
  size_t n = m_nodes.size();
  std::vector<bool> seen(n, false);
  struct Step {
    size_t at;
    size_t depth;  // path units above this node
    bool viaEq;    // reached by its parent's eq link: the parent's unit ends the prefix
    char16_t unit; // that unit
  };
  std::vector<Step> stack{{0, 0, false, 0}};
  std::u16string units;
  while (!stack.empty()) {
    Step s = stack.back();
    stack.pop_back();
    if (s.at >= n || seen[s.at]) continue;
    seen[s.at] = true;
    if (s.viaEq) {
      // One buffer serves the whole walk: cutting it to the parent's depth drops what a deeper
      // branch left. For a root 'b' whose hi is 'c', the hi branch pops first, so "c" is listed
      // before "b".
      units.resize(s.depth);
      units[s.depth - 1] = s.unit;
    }
    const Node& node = m_nodes[s.at];
    if (node.ch == 0) {
      if (node.eq != 0 && node.eq <= m_items.size()) out.push_back(units.substr(0, s.depth));
    } else {
      stack.push_back(Step{node.eq, s.depth + 1, true, node.ch});
    }
    stack.push_back(Step{node.hi, s.depth, false, 0});
    stack.push_back(Step{node.lo, s.depth, false, 0});
  }
  return out;
}

aux::bytes OpenArchive::read(uint32_t index) {
  const Item& item = m_items[index];
  aux::bytes out;
  if (item.offset >= m_length) return out;
  size_t stored = item.stored;
  if (stored > m_length - item.offset) stored = m_length - item.offset;
  const uint8_t* body = m_data + item.offset;
  if (item.unpacked == 0) {
    out.start = body;
    out.length = stored;
    return out;
  }
  Cache& cache = m_cache[index];
  if (!cache.data && !cache.failed) {
    // The refusal is remembered, so raising the limit later does not bring this item back.
    if (item.unpacked > itemLimit()) {
      cache.failed = true;
      return out;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[item.unpacked]);
    // Running out of memory is not marked as a failure, so a later call tries again.
    if (!buf) return out;
    ++m_decodes;
    unsigned got = lzf_decompress(body, static_cast<unsigned>(stored), buf.get(), item.unpacked);
    // Anything but the recorded size is a damaged item, not a shorter one.
    if (got != item.unpacked) {
      cache.failed = true;
      return out;
    }
    cache.data = std::move(buf);
  }
  if (cache.failed) return out;
  out.start = cache.data.get();
  out.length = item.unpacked;
  return out;
}

aux::bytes OpenArchive::get(const char16_t* path) {
  if (!path) return aux::bytes();
  uint32_t number = find(path);
  if (number == 0 || number > m_items.size()) return aux::bytes();
  return read(number - 1);
}

archive& archive::instance() {
  // Never destroyed: the handle stays open until the process ends.
  static archive* a = new archive;
  return *a;
}

bool archive::open(const uint8_t* data, size_t length) {
  close();
  m_handle = SciterOpenArchive(data, length);
  // Counted even when the open fails. Replacing an open archive adds two, one in close and one
  // here.
  ++m_serial;
  return m_handle != nullptr;
}

void archive::close() {
  if (m_handle) {
    SciterCloseArchive(m_handle);
    ++m_serial;
  }
  m_handle = nullptr;
}

aux::bytes archive::get(const char16_t* path) {
  if (!path) return aux::bytes();
  if (path[0] == u'/' && path[1] == u'/') path += 2;
  const uint8_t* data = nullptr;
  size_t length = 0;
  if (!SciterGetArchiveItem(m_handle, path, &data, &length)) return aux::bytes();
  aux::bytes out;
  out.start = data;
  out.length = length;
  return out;
}

} // namespace sciter

sciter::OpenArchive* SciterOpenArchive(const uint8_t* data, size_t length) {
  return sciter::OpenArchive::open(data, length);
}

bool SciterGetArchiveItem(sciter::OpenArchive* handle, const char16_t* path, const uint8_t** data,
                          size_t* length) {
  if (!handle || !path || !data || !length) return false;
  aux::bytes b = handle->get(path);
  // An item of length zero is reported just like an unknown path, and the out-parameters stay
  // untouched.
  if (b.empty()) return false;
  *data = b.start;
  *length = b.length;
  return true;
}

void SciterCloseArchive(sciter::OpenArchive* handle) {
  delete handle;
}
