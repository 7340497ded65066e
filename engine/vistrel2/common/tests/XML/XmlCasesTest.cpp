// Conformance cases: documents under cases/accept give exactly the event trace
// of their .expected file (see XmlTrace.h); documents under cases/reject fail
// with an exception whose text contains the .expected line. The sets cover
// what real documents hold: declarations, comments and processing
// instructions around the root, entities, both quote styles, CDATA, DOCTYPE,
// deep nesting.

#include "XmlTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string xmlCasesDir() {
  return std::string(VX_SOURCE_DIR) + "/engine/vistrel2/common/tests/XML/cases";
}

std::string readXmlFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string xmlExpectedOf(const fs::path& doc) {
  fs::path e = doc;
  e.replace_extension(".expected");
  return readXmlFile(e);
}

std::vector<fs::path> xmlDocs(const char* kind) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(xmlCasesDir() + "/" + kind))
    if (e.path().extension() == ".xml") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(XmlCases, AcceptedDocumentsGiveTheExpectedEvents) {
  std::vector<fs::path> files = xmlDocs("accept");
  ASSERT_GE(files.size(), 15u);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    EXPECT_EQ(xmltest::runTrace(readXmlFile(f)).trace, xmlExpectedOf(f));
  }
}

TEST(XmlCases, RejectedDocumentsFailCleanly) {
  std::vector<fs::path> files = xmlDocs("reject");
  ASSERT_GE(files.size(), 15u);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::string expected = xmlExpectedOf(f);
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    ASSERT_FALSE(expected.empty());
    std::string trace = xmltest::runTrace(readXmlFile(f)).trace;
    size_t last = trace.rfind("\n", trace.size() - 2);
    std::string lastLine = trace.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(lastLine.rfind("error ", 0), 0u) << trace;
    EXPECT_NE(lastLine.find(expected), std::string::npos) << trace;
  }
}

} // namespace
