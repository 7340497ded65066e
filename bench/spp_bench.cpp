// Soft-phone frame parsing: SPP::FrameParser delivering every record to a
// listener that keeps it, against XML::Parser with an empty listener on the
// same bytes. Two kinds of frame: 50 history items, and SMS messages with
// media. The ratio printed at the end is the frame parser's throughput over
// the bare reader's (target: at least 0.6).

#include "SPP/FrameParser.h"
#include "SPP/Misc.h"
#include "XML/Listener.h"
#include "XML/Parser.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::string historyFrame() {
  std::string s = "<frame id=\"0\" ack=\"0\">";
  // snprintf returns the full length even when it cuts the text, and append below trusts that
  // length, so a record must fit in this buffer. Enlarge it if the format grows.
  char buf[512];
  for (unsigned i = 0; i < 50; ++i) {
    // The values vary from record to record, and the &amp; in remoteName makes both parsers decode
    // an entity in each item. One destination in five is vmail:, the others are empty.
    int n = std::snprintf(buf, sizeof buf,
                          "<history-item id=\"%u\" mtime=\"1700000%05u\" new=\"%s\" dir=\"%s\" "
                          "local=\"15550001111\" remote=\"1555%07u\" remoteName=\"Caller %u &amp; "
                          "co\" status=\"%u\" destination=\"%s\" startTime=\"17000%05u\" "
                          "answerMS=\"%u\" stopMS=\"%u\"/>",
                          1000 + i, i, i % 3 ? "no" : "yes", i % 2 ? "in" : "out", i * 37, i, i % 4,
                          i % 5 ? "" : "vmail:", i, 1200 + i, 64000 + i * 11);
    s.append(buf, static_cast<size_t>(n));
  }
  s += "</frame>";
  return s;
}

// Each of the 30 messages holds two media children, so this frame has nested elements where the
// history frame is flat: 91 start tags, counting the frame itself, against 51.
std::string smsFrame() {
  std::string s = "<frame id=\"0\" ack=\"0\">";
  char buf[768];
  for (unsigned i = 0; i < 30; ++i) {
    int n = std::snprintf(
        buf, sizeof buf,
        "<sms id=\"m%u\" local=\"15550001111\" remote=\"1555%07u\" dir=\"%s\" status=\"2\" "
        "startTime=\"17000%05u\" stopTime=\"17000%05u\" text=\"Meet at 5 &amp; bring the "
        "slides, message number %u\" new=\"yes\"><media "
        "url=\"https://media.example.invalid/mms/%u/a.jpg\"/><media "
        "url=\"https://media.example.invalid/mms/%u/b.png\"/></sms>",
        i, i * 7, i % 2 ? "in" : "out", i, i + 1, i, i, i);
    s.append(buf, static_cast<size_t>(n));
  }
  s += "</frame>";
  return s;
}

// Kind 0 is the history frame and other values give the SMS frame. Both are built on the first
// call and stay until exit, so the reference can be kept.
const std::string& frame(int64_t kind) {
  static const std::string h = historyFrame(), m = smsFrame();
  return kind == 0 ? h : m;
}

// Keeps what it receives, as a model would.
class RecordingListener : public SPP::FrameParserListener {
public:
  // The item arrives by reference and is copied into the vector, so the cost of storing it is part
  // of the frame parser's time.
  void onHistoryItem(const SPP::HistoryItem& h) override { items.push_back(h); }
  void onSMS(const SPP::SMSMessage& m) override { sms.push_back(m); }
  std::vector<SPP::HistoryItem> items;
  std::vector<SPP::SMSMessage> sms;
};

class EmptyListener : public XML::Listener {
public:
  XML::Listener* startTag(std::string&, XML::AttributesStorage&) override {
    ++depth;
    ++starts;
    return nullptr;
  }
  // True just for the tag that brings the depth back to zero, the closing frame tag. In the
  // history frame the depth goes to 1, then between 2 and 1 for each item, then to 0.
  bool endTag(std::string&) override { return --depth == 0; }
  // Nothing to free: the listener is a local variable of parseXML.
  void destroyXMLListener() override {}
  int depth = 0;
  size_t starts = 0;
};

// One session for the run, as on a connection; frames numbered 0 are read
// without the numbering check.
size_t parseSPP(const std::string& text) {
  static RecordingListener rec;
  // The session keeps a pointer to rec, so rec is declared first and is destroyed after it.
  static SPP::Session session(true, &rec);
  // Cleared before each frame so that the returned count covers this frame alone. The vectors keep
  // their capacity, so later frames do not pay for growing them again.
  rec.items.clear();
  rec.sms.clear();
  // parseFrame takes a writable pointer, so it gets a copy and the shared text stays intact for
  // the next round. parseXML copies as well, which keeps the two sides comparable.
  std::string copy = text;
  session.getParser()->parseFrame(&copy[0], static_cast<unsigned>(copy.size()));
  return rec.items.size() + rec.sms.size();
}

size_t parseXML(const std::string& text) {
  EmptyListener l;
  XML::Parser parser;
  std::string copy = text;
  parser.parseStr(copy.data(), static_cast<unsigned>(copy.size()), &l);
  return l.starts;
}

std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

// Times one side on the frame chosen by the benchmark argument. The frame is fetched before the
// clock starts, so building it is not measured.
template <class Fn> void run(benchmark::State& state, const char* side, Fn&& parseOnce) {
  const std::string& f = frame(state.range(0));
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    benchmark::DoNotOptimize(parseOnce(f));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(f.size()) * state.iterations());
  // The key joins side and kind, such as spp/0 or xml/1, and main looks up the same strings. The
  // value is bytes per second.
  rates()[std::string(side) + "/" + std::to_string(state.range(0))] =
      static_cast<double>(f.size()) * static_cast<double>(state.iterations()) / secs;
}

void BM_SppFrameParser(benchmark::State& state) {
  run(state, "spp", parseSPP);
}
void BM_XmlEmptyListener(benchmark::State& state) {
  run(state, "xml", parseXML);
}

BENCHMARK(BM_SppFrameParser)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlEmptyListener)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Checks before timing that both frames parse in full, one record for each item or message. A
  // parser that dropped records would otherwise look fast.
  if (parseSPP(frame(0)) != 50 || parseSPP(frame(1)) != 30) {
    std::fprintf(stderr, "the frames do not read as written\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  const char* names[] = {"50 history-item", "30 sms with media"};
  // k is both the benchmark argument in the key and the index into names, so the two must stay in
  // the same order.
  for (int64_t k : {0, 1}) {
    std::string key = "/" + std::to_string(k);
    auto o = rates().find("spp" + key), r = rates().find("xml" + key);
    // A kind is skipped when a command-line filter left out either side.
    if (o == rates().end() || r == rates().end()) continue;
    std::printf("SPP %s: FrameParser %.0f MB/s, XML::Parser %.0f MB/s, ratio %.2f (target >= "
                "0.6)\n",
                names[k], o->second / 1e6, r->second / 1e6, o->second / r->second);
  }
  benchmark::Shutdown();
  return 0;
}
