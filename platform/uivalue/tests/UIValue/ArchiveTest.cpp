// The UI archive: builder to reader round trip, the builder's report and
// layout (read here from the format description, not through the reader),
// lookups through the process-wide archive, caching, and damaged blobs.

#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace fs = std::filesystem;

namespace {

// Packs a fixed set of sample files into a blob and checks that blob from three sides: through the
// reader, byte by byte with helpers of its own, and through the process-wide archive. The helpers
// build deterministic content, pack it, and decode the item table without calling the reader, so a
// mistake shared by builder and reader would still show. The fixture keeps one packed blob open in
// the shared instance for the length of a test and closes it afterwards. The damage cases start
// from a good blob and overwrite single fields at offsets worked out from the same layout.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before the shift because a byte of 0x80 or more moved up by 24 bits
  // does not fit a signed int. There is no bounds check, so the caller must know that four bytes
  // follow.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Overwrites four bytes in place, lowest byte first, the mirror image of u32; the vector is not
// grown.
void setU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One 12-byte table entry. An unpacked size of 0 marks a body stored as it is; any other value is
// the size after decompression.
struct Item {
  uint32_t offset, stored, unpacked;
};

// The item table as the format lays it out.
std::vector<Item> itemTable(const std::vector<uint8_t>& blob) {
  uint32_t n = u32(blob, 4);
  // The nodes take 8 bytes each behind the 4-byte magic and the 4-byte node count, so with 3 nodes
  // the item count would sit at 8 + 24 = 32 and the first entry at 36.
  size_t at = 8 + 8 * size_t(n);
  uint32_t m = u32(blob, at);
  std::vector<Item> items;
  for (uint32_t i = 0; i < m; ++i)
    items.push_back(
        Item{u32(blob, at + 4 + 12 * i), u32(blob, at + 8 + 12 * i), u32(blob, at + 12 + 12 * i)});
  return items;
}

std::vector<uint8_t> text(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The fixed seed gives the same bytes on every run, which keeps the sizes in the report and the
// blob comparison repeatable.
std::vector<uint8_t> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

std::vector<uint8_t> repetitive(size_t n) {
  std::string s;
  // Whole 50-byte lines are added until the size is reached or passed, then the surplus is cut:
  // for n = 64 two lines make 100 bytes, trimmed to 64.
  while (s.size() < n)
    s += "<div class=\"row\">Lorem ipsum dolor sit amet</div>\n";
  s.resize(n);
  return text(s);
}

// A small UI folder's content, by path as written on disk.
std::map<std::string, std::vector<uint8_t>> sampleFiles() {
  // The short names a, ab and abc/d.tis share prefixes, so the tree has to end one path where
  // another goes on. The mixed-case names and the upper-case JPEG extension exercise folding.
  return {
      {"TrayWindow.html", repetitive(3000)},
      {"tis/app/EmojiGroupPeople.json",
       text("[{\"shortname\":\":joy:\"},{\"shortname\":\":heart:\"}]")},
      {"tis/app/Preferences.master.json", repetitive(900)},
      {"images/logo.png", repetitive(2000)}, // compressible, yet stored as is
      {"images/photo.JPEG", repetitive(500)},
      {"fonts/noise.ttf", noise(700, 1)}, // incompressible
      {"css/empty.css", {}},
      {"a", text("x")},
      {"ab", text("yy")},
      {"abc/d.tis", repetitive(64)},
  };
}

// What one builder run produces: the packed bytes and the text report that goes with them.
struct Built {
  std::vector<uint8_t> blob;
  std::string report;
};

Built build(const std::map<std::string, std::vector<uint8_t>>& files) {
  sciter::ArchiveBuilder b;
  // EXPECT is used since ASSERT cannot return from a function with a result; a failed add is
  // recorded with the builder's message and packing goes on.
  for (const auto& f : files)
    EXPECT_TRUE(b.add(f.first, f.second.data(), f.second.size())) << b.error();
  Built out;
  EXPECT_TRUE(b.finish(out.blob)) << b.error();
  out.report = b.report();
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values. Folding
  // is per byte, which suffices for the ASCII sample paths.
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Archive, BuilderToReaderRoundTrip) {
  auto files = sampleFiles();
  Built b = build(files);
  // The reader works on the caller's bytes, so b has to outlive a; declaring it first ensures
  // that.
  std::unique_ptr<sciter::OpenArchive> a(SciterOpenArchive(b.blob.data(), b.blob.size()));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->itemCount(), files.size());
  for (const auto& f : files) {
    SCOPED_TRACE(f.first);
    for (const std::string& asked : {f.first, lower(f.first)}) {
      aux::bytes got = a->get(aux::utf2w(asked.c_str()));
      ASSERT_EQ(got.length, f.second.size());
      // For css/empty.css the equal lengths already say everything, and memcmp is kept away from
      // pointers that may be null.
      if (got.length) {
        EXPECT_EQ(std::memcmp(got.start, f.second.data(), got.length), 0);
      }
    }
  }
  // The tree leads to exactly the stored paths, lower-cased.
  std::vector<std::string> paths;
  for (const std::u16string& p : a->paths())
    paths.push_back(aux::w2utf(p));
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> expected;
  for (const auto& f : files)
    expected.push_back(lower(f.first));
  // Lower-casing changes the order, so a second sort is needed: TrayWindow.html comes first in the
  // map because upper case sorts before lower case, but traywindow.html belongs behind the tis/
  // paths.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
  // Prefixes of stored paths and longer paths are not items.
  for (const char16_t* missing : {u"", u"ab/", u"abc", u"abcd", u"tis", u"tis/app/", u"b"})
    EXPECT_TRUE(a->get(missing).empty());
}

TEST(Archive, ReportAndLayout) {
  auto files = sampleFiles();
  Built b = build(files);
  std::vector<Item> items = itemTable(b.blob);
  ASSERT_EQ(items.size(), files.size());
  // Items in path order (as the folder walk adds them), bodies back to back
  // behind the table, the last one ending the blob.
  uint32_t n = u32(b.blob, 4);
  // The 12 bytes are the magic, the node count and the item count; adding the nodes and the item
  // entries gives the place of the first body.
  uint32_t next = static_cast<uint32_t>(12 + 8 * n + 12 * items.size());
  std::string expected;
  size_t i = 0;
  for (const auto& f : files) { // std::map: sorted like the builder's input here
    SCOPED_TRACE(f.first);
    const Item& it = items[i++];
    EXPECT_EQ(it.offset, next);
    next += it.stored;
    std::string path = lower(f.first);
    // A path without a dot yields the empty extension, because substr starting at the path's size
    // returns nothing.
    std::string ext =
        path.substr(path.rfind('.') == std::string::npos ? path.size() : path.rfind('.') + 1);
    bool image = ext == "png" || ext == "gif" || ext == "jpg" || ext == "jpeg";
    size_t size = f.second.size();
    char line[256];
    if (it.unpacked) {
      EXPECT_FALSE(image);
      EXPECT_EQ(it.unpacked, size);
      // Compression has to bring an item below 80% of its size to be kept: for the 3000-byte page
      // the stored size must be under 2400.
      EXPECT_LT(it.stored, size * 8 / 10);
      std::snprintf(line, sizeof line, "%s %d compressed to %d (%d%%)\n", path.c_str(),
                    static_cast<int>(size), static_cast<int>(it.stored),
                    static_cast<int>(it.stored * 100 / size));
    } else {
      EXPECT_EQ(it.stored, size);
      std::snprintf(line, sizeof line, "%s %d\n", path.c_str(), static_cast<int>(size));
    }
    expected += line;
  }
  // After the last item the running offset must equal the blob's size, which rules out padding or
  // trailing bytes.
  EXPECT_EQ(next, b.blob.size());
  // The total in the report is the size of the whole blob, tables included, not the sum of the
  // bodies.
  expected += "-----------------------------\ncompressed size " + std::to_string(b.blob.size()) +
              " bytes\n";
  EXPECT_EQ(b.report, expected);
  // The kinds of storage this sample must show.
  EXPECT_NE(b.report.find("traywindow.html 3000 compressed to "), std::string::npos);
  EXPECT_NE(b.report.find("images/logo.png 2000\n"), std::string::npos);
  EXPECT_NE(b.report.find("fonts/noise.ttf 700\n"), std::string::npos);
  EXPECT_NE(b.report.find("css/empty.css 0\n"), std::string::npos);
}

// Runs the packing tool as a separate process and expects the same bytes and the same report as
// from the builder called directly. This also ties the order in which the tool adds files to the
// map's order, since item offsets depend on it.
TEST(Archive, BuilderToolPacksAFolder) {
  testsupport::TempDir dir;
  auto files = sampleFiles();
  for (const auto& f : files) {
    fs::path p = fs::path(dir.path()) / "ui" / f.first;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool reads it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.second.data()),
               static_cast<std::streamsize>(f.second.size()));
  }
  // The output and the report go beside the ui folder, not into it, so they cannot become part of
  // what is packed.
  std::string out = dir.file("ui_resources");
  std::string cmd =
      std::string(VX_UI_PACK) + " " + dir.path() + "/ui " + out + " > " + dir.file("report");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Built b = build(files);
  std::string blob = testsupport::readFile(out);
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.end()), b.blob);
  EXPECT_EQ(testsupport::readFile(dir.file("report")), b.report);
  // A folder with nothing in it is refused.
  fs::create_directories(dir.file("none"));
  cmd = std::string(VX_UI_PACK) + " " + dir.file("none") + " " + dir.file("x") + " >/dev/null 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
}

// Two paths that differ in case alone fold to the same key, so the second add must fail and name
// the folded path. A null pointer with length 0 is a valid empty item, while finishing a builder
// without any item fails.
TEST(Archive, BuilderRefusesClashingPaths) {
  sciter::ArchiveBuilder b;
  EXPECT_TRUE(b.add("Dir/File.txt", nullptr, 0));
  EXPECT_FALSE(b.add("dir/file.TXT", nullptr, 0));
  EXPECT_NE(b.error().find("dir/file.txt"), std::string::npos);
  std::vector<uint8_t> blob;
  sciter::ArchiveBuilder empty;
  EXPECT_FALSE(empty.finish(blob));
}

// Opens the sample blob in the shared instance for each test. The blob is a member because items
// stored as they are get handed out as pointers into it; it must stay alive and unmoved until
// TearDown has closed the archive.
class ProcessArchive : public ::testing::Test {
protected:
  void SetUp() override {
    m_built = build(sampleFiles());
    ASSERT_TRUE(sciter::archive::instance().open(m_built.blob.data(), m_built.blob.size()));
  }
  void TearDown() override { sciter::archive::instance().close(); }
  Built m_built;
};

TEST_F(ProcessArchive, LookupEdgeCases) {
  auto& ar = sciter::archive::instance();
  // The item column holds the name as written on disk, which is the key into the sample map, while
  // the path column holds what is asked for.
  struct {
    const char16_t* path;
    const char* item; // null: not found
  } cases[] = {
      {u"TrayWindow.html", "TrayWindow.html"},
      {u"traywindow.html", "TrayWindow.html"},
      {u"tis/app/EmojiGroupPeople.json", "tis/app/EmojiGroupPeople.json"},
      {u"TIS/APP/Preferences.Master.JSON", "tis/app/Preferences.master.json"},
      {u"//traywindow.html", "TrayWindow.html"}, // this://app///traywindow.html
      {u"/traywindow.html", nullptr},            // this://app//traywindow.html
      {u"tis\\app\\EmojiGroupPeople.json", nullptr},
      {u"traywindow.html?x=1", nullptr},
      {u"traywindow.html#top", nullptr},
      {u"css/empty.css", nullptr}, // an item without data
      {u"missing.html", nullptr},
  };
  auto files = sampleFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(aux::w2utf(c.path));
    aux::bytes got = ar.get(c.path);
    if (!c.item) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    const auto& want = files.at(c.item);
    ASSERT_EQ(got.length, want.size());
    EXPECT_EQ(std::memcmp(got.start, want.data(), want.size()), 0);
  }
  // The engine's call reports "found with data" only.
  const uint8_t* data = nullptr;
  size_t length = 0;
  // Item "a" holds the single byte "x", hence length 1. An empty item, a null handle and a null
  // data pointer all give false.
  EXPECT_TRUE(SciterGetArchiveItem(ar.handle(), u"a", &data, &length));
  EXPECT_EQ(length, 1u);
  EXPECT_FALSE(SciterGetArchiveItem(ar.handle(), u"css/empty.css", &data, &length));
  EXPECT_FALSE(SciterGetArchiveItem(nullptr, u"a", &data, &length));
  EXPECT_FALSE(SciterGetArchiveItem(ar.handle(), u"a", nullptr, &length));
}

TEST_F(ProcessArchive, CompressedItemDecodedOnce) {
  auto& ar = sciter::archive::instance();
  // The count is read first and compared as a difference, so the check does not depend on decoding
  // done earlier.
  size_t before = ar.handle()->decodeCount();
  aux::bytes first = ar.get(u"traywindow.html");
  aux::bytes second = ar.get(u"TRAYWINDOW.HTML");
  EXPECT_EQ(ar.handle()->decodeCount(), before + 1);
  // Equal pointers show that both spellings reach one cached buffer instead of two decoded copies.
  EXPECT_EQ(first.start, second.start);
  // Items stored as they are point into the blob itself.
  aux::bytes png = ar.get(u"images/logo.png");
  EXPECT_GE(png.start, m_built.blob.data());
  EXPECT_LT(png.start, m_built.blob.data() + m_built.blob.size());
  EXPECT_EQ(ar.handle()->decodeCount(), before + 1);
}

TEST_F(ProcessArchive, ReopeningClosesTheFirstHandle) {
  auto& ar = sciter::archive::instance();
  Built other = build({{"other.html", text("<p>other</p>")}});
  // Opening replaces the archive from SetUp without a close in between: the old page is gone and
  // the new 12-byte one is found.
  ASSERT_TRUE(ar.open(other.blob.data(), other.blob.size()));
  EXPECT_TRUE(ar.get(u"traywindow.html").empty());
  EXPECT_EQ(ar.get(u"other.html").length, 12u);
  // A blob that cannot be opened leaves nothing open.
  std::vector<uint8_t> bad = other.blob;
  bad[0] = 'X';
  // The failed open also drops the previous archive. That matters here, as other and bad are
  // locals that end before TearDown runs.
  EXPECT_FALSE(ar.open(bad.data(), bad.size()));
  EXPECT_FALSE(ar.is_open());
  EXPECT_TRUE(ar.get(u"other.html").empty());
}

// Applies one kind of damage per case to a fresh copy of a good blob. Broken counts or a broken
// header must stop the open; a bad item entry, body or tree link lets the archive open and shows
// up at the lookup instead.
TEST(Archive, DamagedBlobs) {
  Built b = build(sampleFiles());
  const std::vector<uint8_t>& good = b.blob;
  uint32_t n = u32(good, 4);
  size_t itemsAt = 8 + 8 * size_t(n);
  std::vector<Item> items = itemTable(good);
  // An item's number is its position in the map, as build adds files in that order:
  // TrayWindow.html is 0 and images/logo.png is 6.
  size_t trayIndex = 0, pngIndex = 0;
  {
    auto files = sampleFiles();
    size_t i = 0;
    for (const auto& f : files) {
      if (f.first == "TrayWindow.html") trayIndex = i;
      if (f.first == "images/logo.png") pngIndex = i;
      ++i;
    }
  }
  // Skips the 4-byte item count and then whole entries: index 6 lies at itemsAt + 4 + 72. Within
  // an entry, +0 is the offset, +4 the stored size and +8 the unpacked size.
  auto entryAt = [&](size_t index) { return itemsAt + 4 + 12 * index; };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool opens;
    const char16_t* path;
    bool found;
  } cases[] = {
      {"wrong magic", [](auto& v) { v[3] = 1; }, false, nullptr, false},
      {"no items", [&](auto& v) { setU32(v, itemsAt, 0); }, false, nullptr, false},
      {"node count past the end", [&](auto& v) { setU32(v, 4, 0x10000000); }, false, nullptr,
       false},
      {"item count past the end", [&](auto& v) { setU32(v, itemsAt, 0x0FFFFFFF); }, false, nullptr,
       false},
      {"truncated table", [&](auto& v) { v.resize(itemsAt + 10); }, false, nullptr, false},
      {"too short for a header", [](auto& v) { v.resize(10); }, false, nullptr, false},
      {"offset beyond the blob", [&](auto& v) { setU32(v, entryAt(pngIndex), 0x7FFFFFF0); }, true,
       u"images/logo.png", false},
      {"stored size beyond the blob is clipped",
       [&](auto& v) {
         // With the offset 5 bytes before the end and a stored size of 1000, at most 5 bytes can
         // be returned; the lookup must still find something.
         setU32(v, entryAt(pngIndex), static_cast<uint32_t>(v.size() - 5));
         setU32(v, entryAt(pngIndex) + 4, 1000);
       },
       true, u"images/logo.png", true},
      {"unpacked size over the limit",
       [&](auto& v) { setU32(v, entryAt(trayIndex) + 8, 0x7FFFFFFF); }, true, u"traywindow.html",
       false},
      {"unpacked size not what the data gives",
       [&](auto& v) { setU32(v, entryAt(trayIndex) + 8, items[trayIndex].unpacked + 1); }, true,
       u"traywindow.html", false},
      {"garbage instead of LZF data",
       [&](auto& v) {
         for (uint32_t k = 0; k < items[trayIndex].stored; ++k)
           v[items[trayIndex].offset + k] = 0xFF;
       },
       true, u"traywindow.html", false},
      {"item number above the count",
       [&](auto& v) {
         // Every terminating node points past the table.
         for (uint32_t k = 0; k < n; ++k)
           if (v[8 + 8 * k] == 0 && v[9 + 8 * k] == 0) {
             // A node is four 16-bit fields and a zero in the first marks the end of a path. Its
             // third field, at byte 4, holds the item number; 0x00F0 is 240, far above the 10
             // items.
             v[12 + 8 * k] = 0xF0;
             v[13 + 8 * k] = 0x00;
           }
       },
       true, u"a", false},
      {"a cycle in the tree",
       [&](auto& v) {
         // Every link leads back to the root.
         for (uint32_t k = 0; k < n; ++k)
           for (int l = 1; l < 4; ++l) {
             // Fields 1 to 3 of a node are links by node number, and 0 is the root, so following
             // any of them starts the walk over again.
             v[8 + 8 * k + 2 * l] = 0;
             v[9 + 8 * k + 2 * l] = 0;
           }
       },
       true, u"traywindow.html", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> blob = good;
    c.damage(blob);
    std::unique_ptr<sciter::OpenArchive> a(SciterOpenArchive(blob.data(), blob.size()));
    EXPECT_EQ(a != nullptr, c.opens);
    // Cases that must not open carry a null path, so the lookup below has to be skipped for them.
    if (!a) continue;
    EXPECT_EQ(!a->get(c.path).empty(), c.found);
    a->paths(); // never loops
  }
}

TEST(Archive, FoldingIsUnicode) {
  EXPECT_EQ(sciter::foldPathUnit(u'A'), u'a');
  EXPECT_EQ(sciter::foldPathUnit(u'z'), u'z');
  EXPECT_EQ(sciter::foldPathUnit(u'\u00C9'), u'\u00E9');
  EXPECT_EQ(sciter::foldPathUnit(u'\u0416'), u'\u0436');
  // Half of a surrogate pair comes back unchanged, since folding looks at one unit at a time.
  EXPECT_EQ(sciter::foldPathUnit(char16_t(0xD83D)), char16_t(0xD83D));
  Built b = build({{"\xC3\x89t\xC3\xA9.html", text("e")}});
  std::unique_ptr<sciter::OpenArchive> a(SciterOpenArchive(b.blob.data(), b.blob.size()));
  ASSERT_TRUE(a);
  // The item was added in UTF-8 with one upper-case and one lower-case accented letter; asking
  // with both in upper case must still find its one byte.
  EXPECT_EQ(a->get(u"\u00C9T\u00C9.HTML").length, 1u);
  EXPECT_NE(b.report.find("\xC3\xA9t\xC3\xA9.html 1\n"), std::string::npos);
}

} // namespace
