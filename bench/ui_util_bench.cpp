// The handlers' text utilities against their references, in one run:
// - Util::makeLink on a 10 KB chat text against the same escaping, word cut
//   and word patterns (compiled once) in a plain boost.regex loop that tries
//   every word with both patterns (target: at least 0.8);
// - aux::conv_utf2u and aux::conv_u2utf on 1 MB of mixed text against
//   GLib's g_utf8_to_utf16 and g_utf16_to_utf8 (target: at least 1.0).
// The ratios printed at the end are our rates over the references' (medians
// of interleaved repetitions).

#include "UI/handlers/UIUtil.h"

#include "RateReporter.h"

#include <benchmark/benchmark.h>
#include <boost/regex.hpp>
#include <glib.h>

#include <cstdio>
#include <string>

namespace {

// Chat text: words, links, addresses, markup, line feeds; about 10 KB.
const std::string& chatText() {
  // Built on the first call and kept. The benchmarks take the reference before their loops, so
  // building the text is not timed.
  static const std::string text = [] {
    const char* const words[] = {"hello",
                                 "see",
                                 "www.example.com/a?b=1&c=2",
                                 "the",
                                 "meeting",
                                 "at",
                                 "https://ex.org/path",
                                 "mail",
                                 "bob@mail.example.org",
                                 "<b>bold</b>",
                                 "it's",
                                 "\"quoted\"",
                                 "tomorrow\n",
                                 "and",
                                 "ftp://files.example.net",
                                 "ok.",
                                 "12:30",
                                 "thanks!\n"};
    std::string t;
    // 7 and the 18 words share no factor, so the index walks through all the words (0, 7, 14, 3,
    // 10, ...) before it repeats, in an order unlike the table's.
    for (size_t i = 0; t.size() < 10 * 1024; ++i) {
      t += words[(i * 7) % (sizeof(words) / sizeof(words[0]))];
      t += ' ';
    }
    return t;
  }();
  return text;
}

// Mixed text: ASCII, Latin, Cyrillic, CJK and emoji; about 1 MB of UTF-8.
const std::string& mixedText() {
  static const std::string text = [] {
    const std::string piece = "Meeting at 10:00 \xC3\xA9t\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8"
                              "\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBC\x9A\xE8\xAE\xAE "
                              "\xF0\x9F\x98\x80 ok\n";
    std::string t;
    // Appends whole pieces only, so the text never ends inside a multi-byte character; it stops at
    // the first size of 1 MiB or more.
    while (t.size() < (1u << 20))
      t += piece;
    return t;
  }();
  return text;
}

void BM_MakeLink(benchmark::State& state) {
  const std::string& text = chatText();
  for (auto _ : state) {
    // Each run needs a fresh copy because makeLink works on the string it is given. The copy is
    // part of the measured time.
    std::string t = text;
    Util::makeLink(t);
    benchmark::DoNotOptimize(t.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The reference: the same work with the patterns compiled once, each word
// tried against the web pattern, then the mail pattern.
void BM_RegexLoop(benchmark::State& state) {
  static const boost::regex escapeRe("(<)|(>)|(&)");
  // Used with regex_match, so a word must fit the pattern from end to end; a link with a trailing
  // comma after its domain would stay plain text.
  static const boost::regex web(
      R"((((http|https|ftp|ftps)\:\/\/)|(www.))+[a-zA-Z0-9\-\.]+\.[a-zA-Z]{2,5}(\/\S*)?)");
  static const boost::regex bare(R"((www.)+[a-zA-Z0-9\-\.]+\.[a-zA-Z]{2,5}(\/\S*)?)");
  static const boost::regex mail(R"([a-zA-Z0-9_\-\.]+@([a-zA-Z0-9_\-]+\.)+[a-zA-Z]{2,5})");
  const std::string& text = chatText();
  for (auto _ : state) {
    // format_all turns on the (?N...) conditionals: the group that matched picks the replacement,
    // so "<" gives "&lt;". All three characters are handled in one pass, which keeps the "&" of a
    // new entity from being escaped again.
    std::string e = boost::regex_replace(text, escapeRe, "(?1&lt;)(?2&gt;)(?3&amp;)",
                                         boost::match_default | boost::format_all);
    // Quotes come after the regex pass, since the "&" in "&quot;" and "&#39;" would otherwise be
    // escaped a second time.
    std::string q;
    for (char c : e) {
      if (c == '"')
        q += "&quot;";
      else if (c == '\'')
        q += "&#39;";
      else
        q += c;
    }
    std::string out;
    size_t p = 0;
    while (p < q.size()) {
      const size_t blank = q.find(' ', p), feed = q.find('\n', p);
      size_t end;
      const char* sep;
      // The nearer separator ends the word. For "tomorrow\n " the feed comes first and gives
      // "tomorrow<br>"; the next round finds an empty word before the blank, matches neither
      // pattern and adds just " ".
      if (feed != std::string::npos && (blank == std::string::npos || feed < blank)) {
        end = feed;
        sep = "<br>";
      } else if (blank != std::string::npos) {
        end = blank;
        sep = " ";
      } else {
        // No separator is left: the word runs to the end of the text, and p = end + 1 then ends
        // the loop.
        end = q.size();
        sep = "";
      }
      const std::string word = q.substr(p, end - p);
      if (boost::regex_match(word, web)) {
        out += boost::regex_match(word, bare) ? "<a href='http://" : "<a href='";
        out += word + "' target='_blank'>" + word + "</a>";
      } else if (boost::regex_match(word, mail)) {
        out += "<a href='mailto:" + word + "' >" + word + "</a>";
      } else {
        out += word;
      }
      out += sep;
      p = end + 1;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string& text = mixedText();
  for (auto _ : state) {
    // The result is allocated and released in every run, as GLib's is in the reference, so both
    // sides pay for their memory.
    std::u16string u = aux::conv_utf2u(text);
    benchmark::DoNotOptimize(u.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GlibUtf8ToUtf16(benchmark::State& state) {
  const std::string& text = mixedText();
  for (auto _ : state) {
    // The length is passed explicitly, and the null arguments decline the counts of units read and
    // written and the error.
    gunichar2* u =
        g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(u);
    // GLib's result belongs to the caller; without this each run would leak a whole converted
    // text.
    g_free(u);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Utf16ToUtf8(benchmark::State& state) {
  // Converted once and kept, as the library may call this function many times. The GLib benchmark
  // makes its input the same way, so both sides read the same units.
  static const std::u16string units = aux::conv_utf2u(mixedText());
  for (auto _ : state) {
    std::string s = aux::conv_u2utf(units);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GlibUtf16ToUtf8(benchmark::State& state) {
  static const std::u16string units = aux::conv_utf2u(mixedText());
  for (auto _ : state) {
    // gunichar2 and char16_t are both 16-bit units, so the cast changes only the type; the length
    // counts units, not bytes.
    gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(units.data()),
                               static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(s);
    g_free(s);
  }
  state.SetItemsProcessed(state.iterations());
}

// Nine repetitions give a median that a few disturbed runs do not move. Only the aggregates are
// shown, while the rates for the ratios come from the reporter.
BENCHMARK(BM_MakeLink)->Repetitions(9)->DisplayAggregatesOnly();
BENCHMARK(BM_RegexLoop)->Repetitions(9)->DisplayAggregatesOnly();
BENCHMARK(BM_Utf8ToUtf16)->Repetitions(9)->DisplayAggregatesOnly();
BENCHMARK(BM_GlibUtf8ToUtf16)->Repetitions(9)->DisplayAggregatesOnly();
BENCHMARK(BM_Utf16ToUtf8)->Repetitions(9)->DisplayAggregatesOnly();
BENCHMARK(BM_GlibUtf16ToUtf8)->Repetitions(9)->DisplayAggregatesOnly();

void ratio(RateReporter& r, const char* what, const char* ours, const char* theirs, double target) {
  // Looks the two rates up by benchmark name and prints nothing unless both are positive, as when
  // a filter left one of them out.
  const double a = r.rates[ours], b = r.rates[theirs];
  if (a > 0 && b > 0) std::printf("%s: %.2f (target >= %.1f)\n", what, a / b, target);
}

} // namespace

int main(int argc, char** argv) {
  // Interleaving mixes the repetitions of the different benchmarks, so a slow spell of the machine
  // does not fall on one side of a ratio only.
  BenchArgs args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must stay equal to those of the registered functions, or the look-up finds no rate
  // and the ratio is not printed.
  ratio(reporter, "makeLink / precompiled boost.regex loop", "BM_MakeLink", "BM_RegexLoop", 0.8);
  ratio(reporter, "conv_utf2u / g_utf8_to_utf16", "BM_Utf8ToUtf16", "BM_GlibUtf8ToUtf16", 1.0);
  ratio(reporter, "conv_u2utf / g_utf16_to_utf8", "BM_Utf16ToUtf8", "BM_GlibUtf16ToUtf8", 1.0);
  benchmark::Shutdown();
  return 0;
}
