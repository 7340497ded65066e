// Conformance cases: documents under cases/accept parse, and their tree
// written back (JSON::appendEntry, members in name order) equals the
// .expected file; documents under cases/reject fail with an Exception whose
// text contains the .expected line. Names follow the usual suites: y_ must be
// accepted, n_ must be rejected, i_ are implementation-defined, l_ are
// accepted by this reader's leniency (bare words, lax numbers).

#include "Exception/Exception.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string casesDir() {
  return std::string(VX_SOURCE_DIR) + "/engine/vistrel2/common/tests/JSON/cases";
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string expectedOf(const fs::path& doc) {
  fs::path e = doc;
  e.replace_extension(".expected");
  std::string s = readAll(e);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::vector<fs::path> docs(const char* kind) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(casesDir() + "/" + kind))
    if (e.path().extension() == ".json") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The tree of the document, its root kind chosen by the first non-blank byte.
std::unique_ptr<JSON::Entry> parseTree(const std::string& text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  std::unique_ptr<JSON::Entry> root;
  if (i != std::string::npos && text[i] == '[')
    root.reset(new JSON::Array);
  else
    root.reset(new JSON::Object);
  root->parse(Utils::EString(text));
  return root;
}

std::string canonical(const JSON::Entry& e) {
  std::string out;
  JSON::appendEntry(out, e);
  return out;
}

TEST(JsonCases, AcceptedDocumentsGiveTheExpectedTree) {
  std::vector<fs::path> files = docs("accept");
  ASSERT_GE(files.size(), 30u);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::string text = readAll(f);
    std::unique_ptr<JSON::Entry> tree;
    ASSERT_NO_THROW(tree = parseTree(text));
    std::string out = canonical(*tree);
    EXPECT_EQ(out, expectedOf(f));
    // The writer's output parses back to the same tree.
    EXPECT_EQ(canonical(*parseTree(out)), out);
  }
}

TEST(JsonCases, RejectedDocumentsFailCleanly) {
  std::vector<fs::path> files = docs("reject");
  ASSERT_GE(files.size(), 30u);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::string text = readAll(f);
    std::string expected = expectedOf(f);
    ASSERT_FALSE(expected.empty());
    // The outcome does not depend on the kind of root listener.
    for (bool arrayRoot : {false, true}) {
      std::unique_ptr<JSON::Entry> root(arrayRoot ? static_cast<JSON::Entry*>(new JSON::Array)
                                                  : new JSON::Object);
      try {
        root->parse(Utils::EString(text));
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        std::string what = e.what();
        EXPECT_EQ(what.rfind("JSON error: ", 0), 0u) << what;
        EXPECT_NE(what.find(expected), std::string::npos) << what;
      }
    }
  }
}

} // namespace
