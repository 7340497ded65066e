/*
 * Builds an archive blob in memory. packFolder reads the files in sorted order and passes each to
 * add, which folds the path, refuses duplicates and chooses between the packed and the plain body.
 * Then finish builds the search tree and writes header, nodes, item table and bodies. An item's
 * number is its position in m_entries plus one, so the item table and the bodies must both be
 * written in that order.
 */
#include "UIValue/ArchiveBuilder.h"

#include "UIValue/Archive.h"
#include "UIValue/TextConvert.h"

#include <lzf.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace sciter {

namespace {

constexpr uint16_t NoLink = 0xFFFF;

struct TreeNode {
  uint16_t ch, lo, eq, hi;
};

class Tree {
public:
  // Inserts the path (its units, then the terminating 0) for item `number`.
  bool insert(const std::u16string& path, uint16_t number) {
    size_t k = 0;
    auto unit = [&](size_t i) { return i < path.size() ? path[i] : char16_t(0); };
    if (m_nodes.empty() && !make(unit(0))) return false;
    // Nodes are addressed by index and looked up again after each make, since growing the vector
    // may move them. Inserting "ab" as item 7 into an empty tree makes node 0 'a', node 1 'b' and
    // node 2 with unit 0, chained by eq, and node 2's eq becomes 7.
    size_t at = 0;
    for (;;) {
      char16_t c = unit(k);
      uint16_t ch = m_nodes[at].ch;
      if (c < ch || c > ch) {
        uint16_t TreeNode::*link = c < ch ? &TreeNode::lo : &TreeNode::hi;
        if (m_nodes[at].*link == NoLink) {
          if (!make(c)) return false;
          m_nodes[at].*link = static_cast<uint16_t>(m_nodes.size() - 1);
        }
        at = m_nodes[at].*link;
      } else if (c == 0) {
        m_nodes[at].eq = number;
        return true;
      } else {
        ++k;
        if (m_nodes[at].eq == NoLink) {
          if (!make(unit(k))) return false;
          m_nodes[at].eq = static_cast<uint16_t>(m_nodes.size() - 1);
        }
        at = m_nodes[at].eq;
      }
    }
  }

  const std::vector<TreeNode>& nodes() const { return m_nodes; }

private:
  bool make(char16_t ch) {
    // Stopping at 65535 nodes keeps the highest index at 65534, so no real link can equal NoLink.
    if (m_nodes.size() >= NoLink) return false;
    m_nodes.push_back(TreeNode{ch, NoLink, NoLink, NoLink});
    return true;
  }
  std::vector<TreeNode> m_nodes;
};

void putU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Expects a lower-cased path. A dot that belongs to a folder name does not count: in "a.b/c" a
// slash follows the last dot, so there is no extension.
bool storedAsIs(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  return ext == "png" || ext == "gif" || ext == "jpg" || ext == "jpeg";
}

// Sorted paths inserted middle first keep the tree shallow.
bool insertBalanced(Tree& tree, const std::vector<std::pair<std::u16string, uint16_t>>& sorted,
                    size_t from, size_t to) {
  if (from >= to) return true;
  // For five paths the order is 2, 1, 0, 4, 3, so neighbours split evenly instead of forming one
  // long chain of hi links.
  size_t mid = from + (to - from) / 2;
  return tree.insert(sorted[mid].first, sorted[mid].second) &&
         insertBalanced(tree, sorted, from, mid) && insertBalanced(tree, sorted, mid + 1, to);
}

} // namespace

bool ArchiveBuilder::add(const std::string& path, const uint8_t* data, size_t length) {
  std::u16string folded = aux::utf2w_n(path.data(), path.size());
  for (char16_t& c : folded)
    c = foldPathUnit(c);
  std::string lower = aux::w2utf(folded);
  if (folded.empty() || folded.find(u'\0') != std::u16string::npos) {
    m_error = "bad item path: " + path;
    return false;
  }
  // Compared after folding, so "A.txt" and "a.txt" collide here rather than one overwriting the
  // other's number in the tree.
  for (const Entry& e : m_entries)
    if (e.path == folded) {
      m_error = "two items fold to the same path: " + lower;
      return false;
    }
  // Below this bound the length, and the buffer of one and a half times that size, fit the
  // unsigned sizes LZF takes.
  if (length >= (size_t(1) << 31)) {
    m_error = "item too large: " + lower;
    return false;
  }
  Entry e;
  e.path = folded;
  char line[64];
  if (!storedAsIs(lower) && length > 0) {
    std::vector<uint8_t> packed(length + length / 2 + 16);
    unsigned n = lzf_compress(data, static_cast<unsigned>(length), packed.data(),
                              static_cast<unsigned>(packed.size()));
    // LZF returns 0 when the output does not fit. For 1000 bytes the bound is 800, so 799 is kept
    // packed and 800 is not.
    if (n > 0 && n < length * 8 / 10) {
      packed.resize(n);
      e.body = std::move(packed);
      e.unpacked = static_cast<uint32_t>(length);
      std::snprintf(line, sizeof line, " %d compressed to %d (%d%%)\n", static_cast<int>(length),
                    static_cast<int>(n), static_cast<int>(n * 100 / length));
      m_report += lower + line;
      m_entries.push_back(std::move(e));
      return true;
    }
  }
  // Leaving unpacked at 0 is what tells the reader that the body is stored as it is.
  e.body.assign(data, data + length);
  std::snprintf(line, sizeof line, " %d\n", static_cast<int>(length));
  m_report += lower + line;
  m_entries.push_back(std::move(e));
  return true;
}

bool ArchiveBuilder::finish(std::vector<uint8_t>& blob) {
  if (m_entries.empty() || m_entries.size() >= NoLink) {
    m_error = m_entries.empty() ? "no items" : "too many items";
    return false;
  }
  std::vector<std::pair<std::u16string, uint16_t>> sorted;
  for (size_t i = 0; i < m_entries.size(); ++i)
    sorted.emplace_back(m_entries[i].path, static_cast<uint16_t>(i + 1));
  std::sort(sorted.begin(), sorted.end());
  Tree tree;
  if (!insertBalanced(tree, sorted, 0, sorted.size())) {
    m_error = "more than 65535 tree nodes";
    return false;
  }
  const auto& nodes = tree.nodes();
  // The fixed 12 bytes are the magic and the two counts. Three nodes and one item give 12 + 24 +
  // 12 = 48, which is the offset of the first body.
  uint64_t tableEnd = 12 + 8 * uint64_t(nodes.size()) + 12 * uint64_t(m_entries.size());
  uint64_t total = tableEnd;
  for (const Entry& e : m_entries)
    total += e.body.size();
  // Summed in 64 bits and checked before any narrowing, so the 32-bit offsets below cannot wrap.
  // The caller's blob is left alone until all checks have passed.
  if (total >= (uint64_t(1) << 31)) {
    m_error = "archive of 2 GiB or more";
    return false;
  }
  blob.clear();
  blob.reserve(static_cast<size_t>(total));
  blob.insert(blob.end(), {'S', 'A', 'r', 0});
  putU32(blob, static_cast<uint32_t>(nodes.size()));
  for (const TreeNode& n : nodes) {
    putU16(blob, n.ch);
    putU16(blob, n.lo);
    putU16(blob, n.eq);
    putU16(blob, n.hi);
  }
  putU32(blob, static_cast<uint32_t>(m_entries.size()));
  uint32_t offset = static_cast<uint32_t>(tableEnd);
  for (const Entry& e : m_entries) {
    putU32(blob, offset);
    putU32(blob, static_cast<uint32_t>(e.body.size()));
    putU32(blob, e.unpacked);
    offset += static_cast<uint32_t>(e.body.size());
  }
  for (const Entry& e : m_entries)
    blob.insert(blob.end(), e.body.begin(), e.body.end());
  char line[96];
  std::snprintf(line, sizeof line, "-----------------------------\ncompressed size %d bytes\n",
                static_cast<int>(blob.size()));
  m_report += line;
  return true;
}

bool packFolder(const std::string& folder, ArchiveBuilder& builder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> files;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (it->is_regular_file(ec))
      files.push_back(fs::relative(it->path(), folder, ec).generic_string());
  }
  // Directory order varies between systems; sorting makes item numbers and body order depend on
  // the paths alone.
  std::sort(files.begin(), files.end());
  for (const std::string& rel : files) {
    std::ifstream in(fs::path(folder) / rel, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (!builder.add(rel, data.data(), data.size())) return false;
  }
  return true;
}

} // namespace sciter
