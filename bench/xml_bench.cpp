// The XML parser against expat on the same documents (1 MB and 20 MB,
// generated here). Both sides report every start tag, end tag, attribute and
// character of text to handlers that count them. The ratio printed at the end
// is our throughput over expat's (target: at least 1.0).

#include "XML/Listener.h"
#include "XML/Parser.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

// A roster-like document: a declaration, nested elements with several
// attributes (some with entities), text, comments.
std::string makeDocument(size_t bytes) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<roster version=\"3\">\n";
  char buf[1024];
  // Stops after the first whole item that reaches the wanted size, so the document stays
  // well-formed and ends up a little larger than asked.
  for (unsigned i = 0; s.size() < bytes; ++i) {
    int n = std::snprintf(
        buf, sizeof buf,
        "  <item jid=\"user%u@example.invalid\" name=\"User %u &amp; co\" subscription=\"both\" "
        "ask=\"none\" id=\"%u\">\n"
        "    <group>Friends and Family</group>\n"
        "    <presence show=\"away\" priority=\"-%u\" ts=\"17000%05u\">In a meeting, back at "
        "%u pm</presence>\n"
        "    <!-- cached %u -->\n"
        "    <vcard><fn>User %u</fn><email type=\"work\">user%u@example.invalid</email>"
        "<tel type=\"cell\" pref=\"1\"/></vcard>\n"
        "  </item>\n",
        i, i, i, i % 10, i % 100000, i % 12 + 1, i, i, i);
    // n is the full length of the item even if buf were too small, so the item must fit: it stays
    // well under 1024 characters, even with ten-digit numbers.
    s.append(buf, static_cast<size_t>(n));
  }
  s += "</roster>\n";
  return s;
}

// Built on first use and kept. References into a std::map stay valid when other entries are
// inserted, so a caller may hold one size while asking for the other.
const std::string& document(int64_t mb) {
  static std::map<int64_t, std::string> docs;
  auto it = docs.find(mb);
  if (it == docs.end()) it = docs.emplace(mb, makeDocument(static_cast<size_t>(mb) << 20)).first;
  return it->second;
}

struct Counts {
  size_t starts = 0, ends = 0, attrs = 0, chars = 0;
  bool operator==(const Counts& o) const {
    return starts == o.starts && ends == o.ends && attrs == o.attrs && chars == o.chars;
  }
};

// One listener counts the whole tree, so it tracks the depth itself: startTag() raises it,
// endTag() lowers it and returns true just for the end tag that brings it back to 0, here that of
// roster.
class CountingListener : public XML::Listener {
public:
  void addChar(char) override { ++counts.chars; }
  XML::Listener* startTag(std::string&, XML::AttributesStorage& attrs) override {
    ++counts.starts;
    counts.attrs += attrs.size();
    ++m_depth;
    return nullptr;
  }
  bool endTag(std::string&) override {
    ++counts.ends;
    return --m_depth == 0;
  }
  // Empty because parseOurs() keeps the listener on its stack; there is nothing to delete.
  void destroyXMLListener() override {}
  Counts counts;

private:
  int m_depth = 0;
};

Counts parseOurs(const std::string& doc) {
  CountingListener root;
  XML::Parser parser;
  parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root);
  return root.counts;
}

Counts parseExpat(const std::string& doc) {
  Counts c;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &c);
  XML_SetElementHandler(
      p,
      [](void* u, const XML_Char*, const XML_Char** atts) {
        Counts* c = static_cast<Counts*>(u);
        ++c->starts;
        // expat passes names and values alternately, closed by a null pointer, so a step of two
        // counts attributes: an item element gives 5.
        for (; *atts; atts += 2)
          ++c->attrs;
      },
      [](void* u, const XML_Char*) { ++static_cast<Counts*>(u)->ends; });
  XML_SetCharacterDataHandler(
      p, [](void* u, const XML_Char*, int len) { static_cast<Counts*>(u)->chars += len; });
  // The final 1 marks the text as complete, so an unclosed element is an error. On failure the
  // counts go back to zero, which makes the comparison in main() fail.
  if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) c = Counts();
  XML_ParserFree(p);
  return c;
}

// Throughput (bytes/s) measured in this run, by side and size.
std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

// The document is fetched before the clock starts, so building it is not timed. A later call for
// the same side and size replaces the stored rate.
template <class Fn> void run(benchmark::State& state, const char* side, Fn&& parseOnce) {
  const std::string& doc = document(state.range(0));
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(parseOnce(doc));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(doc.size()) * state.iterations());
  rates()[std::string(side) + "/" + std::to_string(state.range(0))] =
      static_cast<double>(doc.size()) * static_cast<double>(state.iterations()) / secs;
}

void BM_XmlParser(benchmark::State& state) {
  run(state, "ours", parseOurs);
}
void BM_Expat(benchmark::State& state) {
  run(state, "expat", parseExpat);
}

BENCHMARK(BM_XmlParser)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Expat)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Both sides must see the same elements and attributes.
  for (int64_t mb : {1, 20}) {
    // Done before the benchmarks, outside their timing. Two failed parses would agree on zero
    // counts, hence the test of a.starts. The character counts are not compared.
    Counts a = parseOurs(document(mb)), b = parseExpat(document(mb));
    if (a.starts != b.starts || a.ends != b.ends || a.attrs != b.attrs || a.starts == 0) {
      std::fprintf(stderr, "the documents are not read alike\n");
      return 1;
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  for (int64_t mb : {1, 20}) {
    std::string k = "/" + std::to_string(mb);
    auto o = rates().find("ours" + k), r = rates().find("expat" + k);
    // A filter can leave out one side; no ratio is printed for that size.
    if (o == rates().end() || r == rates().end()) continue;
    // MB/s means 10^6 bytes here, while the documents are sized in units of 2^20 bytes.
    std::printf(
        "XML %2lld MB: XML::Parser %.0f MB/s, expat %.0f MB/s, ratio %.2f (target >= 1.0)\n",
        static_cast<long long>(mb), o->second / 1e6, r->second / 1e6, o->second / r->second);
  }
  benchmark::Shutdown();
  return 0;
}
