/*
 * Checks how the RT text filter cuts a text into lines, splits lines into tokens, offers them to
 * its plug-ins and rewrites the caller's string to what is left. The test plug-ins note their
 * offers in a vector owned by the test, so a case can compare both the kept text and the order of
 * the offers. processRTMessages edits its argument in place and returns whether something was
 * kept, which is why the table cases run on copies. The last tests check the shortcut by which the
 * built-in peer-to-peer plug-ins let a text pass uncut.
 */
#include "RTFilter.h"

#include "Log/LogLines.h"
#include "MTE/RTFilterPlugin.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Consumes lines whose first token is its word, throws on "BOOM", and
// records every line it is offered as its tokens joined by '|'.
class WordPlugin : public kvx::RTFilter::IPlugin {
public:
  // The vector is borrowed, so it must outlive the plug-in; with a null pointer nothing is
  // recorded.
  explicit WordPlugin(std::string word, std::vector<std::string>* seen = nullptr)
      : m_word(std::move(word)), m_seen(seen) {}
  // Returning true consumes the line: it leaves the text and later plug-ins do not get it.
  bool processRTLine(const kvx::RTFilter::Tokens& tokens) override {
    std::string line;
    for (const Utils::EString& t : tokens)
      line += (line.empty() ? "" : "|") + t.str();
    // Recorded before the throw below, so an offer that ends in an exception still shows in the
    // list.
    if (m_seen) m_seen->push_back(m_word + ":" + line);
    // The size is tested first because tokens[0] needs at least one token.
    if (tokens.size() && tokens[0] == "BOOM") throw std::runtime_error("boom");
    return tokens.size() && tokens[0] == m_word.c_str();
  }
  // Leaves a mark in the same list as the offers, so a test sees both which plug-ins were reset
  // and in what order.
  void resetRTState() override {
    if (m_seen) m_seen->push_back(m_word + ":reset");
  }

private:
  std::string m_word;
  std::vector<std::string>* m_seen;
};

// A run of CR and LF in any mix ends one line, and blank lines vanish: "A\r\rB\r" gives the lines
// A and B, written back as "A\nB\n". A last line without an ending gets one too.
TEST(RTFilter, LinesNoPluginConsumesComeBackEndedByOneLineFeed) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"A\r\nB\r\n", "A\nB\n"},
      {"A\n\rB", "A\nB\n"},
      {"A\n\nB", "A\nB\n"},
      {"A\r\rB\r", "A\nB\n"},
      {"", ""},
      {"\r\n\r\n", ""},
      {"EAT 1\r\nEAT 2\r\n", ""},
      {"EAT 1\r\nKEEP me\r\nEAT 2", "KEEP me\n"},
      {"  EAT leading blanks", ""},
  };
  kvx::RTFilter filter;
  // The temporary Ptr adopts the object's first reference and drops it at the end of the
  // statement, so from then on the plug-in lives by the reference the filter took.
  filter.addPlugin(RefObj::Ptr<WordPlugin>(new WordPlugin("EAT"), RefCounting::Adopt).get());
  for (const Case& c : cases) {
    std::string text = c.in;
    // The result is true only when text remains, so it is false for an empty input as well as for
    // one consumed whole.
    EXPECT_EQ(!c.out.empty(), filter.processRTMessages(text)) << c.in;
    EXPECT_EQ(c.out, text) << c.in;
  }
}

// Blanks and tabs separate tokens, while single or double quotes hold one together and are
// stripped: the text gives the four tokens say, hello world, x y and z.
TEST(RTFilter, TokensFollowTheCommandLineRules) {
  std::vector<std::string> seen;
  kvx::RTFilter filter;
  filter.addPlugin(RefObj::Ptr<WordPlugin>(new WordPlugin("W", &seen), RefCounting::Adopt).get());
  std::string text = "say \"hello world\" 'x y'\tz";
  EXPECT_TRUE(filter.processRTMessages(text));
  EXPECT_EQ((std::vector<std::string>{"W:say|hello world|x y|z"}), seen);
}

// X throws and counts as not having consumed the line, so Y is offered it as well. Y throws too,
// and the line survives with its line feed.
TEST(RTFilter, AThrowingPluginIsSkippedAndTheLineStillOfferedAndKept) {
  vietest::LogLines log(0x1);
  std::vector<std::string> seen;
  kvx::RTFilter filter;
  filter.addPlugin(RefObj::Ptr<WordPlugin>(new WordPlugin("X", &seen), RefCounting::Adopt).get());
  filter.addPlugin(RefObj::Ptr<WordPlugin>(new WordPlugin("Y", &seen), RefCounting::Adopt).get());
  std::string text = "BOOM now";
  EXPECT_TRUE(filter.processRTMessages(text));
  EXPECT_EQ("BOOM now\n", text);
  EXPECT_EQ((std::vector<std::string>{"X:BOOM|now", "Y:BOOM|now"}), seen);
  // (The logger folds the second, identical line into a repeat notice.)
  EXPECT_EQ(1u, log.count("RTFilter fail process line [BOOM now]: boom"));
}

// Both plug-ins would take "A 1", yet only one offer is recorded because the first consumer ends
// the round. A reset, in contrast, reaches both.
TEST(RTFilter, PluginsAreOfferedInOrderAndTheFirstConsumerWins) {
  std::vector<std::string> seen;
  kvx::RTFilter filter;
  RefObj::Ptr<WordPlugin> a(new WordPlugin("A", &seen), RefCounting::Adopt);
  RefObj::Ptr<WordPlugin> b(new WordPlugin("A", &seen), RefCounting::Adopt);
  filter.addPlugin(a.get());
  filter.addPlugin(b.get());
  std::string text = "A 1";
  EXPECT_FALSE(filter.processRTMessages(text));
  EXPECT_EQ((std::vector<std::string>{"A:A|1"}), seen);
  seen.clear();
  filter.reset();
  EXPECT_EQ((std::vector<std::string>{"A:reset", "A:reset"}), seen);
}

// Declines every line whose first token is not its word.
class PickyPlugin : public WordPlugin {
public:
  // The base class is built first, so it gets a copy of the word before the move into this class's
  // own member; the base's m_word is private and out of reach here.
  PickyPlugin(std::string word, std::vector<std::string>* seen)
      : WordPlugin(word, seen), m_word(std::move(word)) {}
  // The filter asks this with a line's first word before it offers the tokens. The whole word must
  // match: "EATEN" is not "EAT".
  bool mayConsume(const Utils::EString& first) const override { return first == m_word; }

private:
  std::string m_word;
};

// When no listed plug-in may take a line's first word, the line is kept as it stands and
// processRTLine is not called. For "'KEEP' x" the offer happens, shows the token without quotes,
// and is declined; the kept text still has its quotes. A line of blanks only is kept unoffered.
TEST(RTFilter, ALineNoListedPluginCouldConsumeIsKeptWithoutBeingOffered) {
  struct Case {
    std::string in;
    std::vector<std::string> offered;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"EAT 1", {"EAT:EAT|1"}, ""},
      {"KEEP me", {}, "KEEP me\n"},
      {" \tEAT after blanks", {"EAT:EAT|after|blanks"}, ""},
      {"EATEN 2", {}, "EATEN 2\n"},
      // A quoted first token is always offered.
      {"'KEEP' x", {"EAT:KEEP|x"}, "'KEEP' x\n"},
      {"\"EAT\" y", {"EAT:EAT|y"}, ""},
      {"EAT", {"EAT:EAT"}, ""},
      {"  ", {}, "  \n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    kvx::RTFilter filter;
    filter.addPlugin(
        RefObj::Ptr<PickyPlugin>(new PickyPlugin("EAT", &seen), RefCounting::Adopt).get());
    std::string text = c.in;
    EXPECT_EQ(!c.out.empty(), filter.processRTMessages(text)) << c.in;
    EXPECT_EQ(c.out, text) << c.in;
    EXPECT_EQ(c.offered, seen) << c.in;
  }
  // A plug-in that takes any line gets them all, whatever the others decline.
  std::vector<std::string> seen;
  // One plug-in with the default mayConsume is enough to have "KEEP me" offered to the picky one
  // too. "EAT 1" stops at the first plug-in, so ANY has no entry for it.
  kvx::RTFilter filter;
  filter.addPlugin(
      RefObj::Ptr<PickyPlugin>(new PickyPlugin("EAT", &seen), RefCounting::Adopt).get());
  filter.addPlugin(RefObj::Ptr<WordPlugin>(new WordPlugin("ANY", &seen), RefCounting::Adopt).get());
  std::string text = "KEEP me\nEAT 1\n";
  EXPECT_TRUE(filter.processRTMessages(text));
  EXPECT_EQ("KEEP me\n", text);
  EXPECT_EQ((std::vector<std::string>{"EAT:KEEP|me", "ANY:KEEP|me", "EAT:EAT|1"}), seen);
}

// The words are matched whole: "RESPONSES" and "NOTIFY-P2P" are refused although they begin like,
// or are the beginning of, words that are taken. The audio and video plug-ins must agree on the
// list.
TEST(RTFilter, TheBuiltInPluginsTakeOnlyTheirOwnWords) {
  kvx::RTFilter filter;
  const struct {
    const char* word;
    bool taken;
  } cases[] = {{"RESPONSE", true},        {"P2P-PROBE", true},      {"P2P-CLOSE", true},
               {"NOTIFY-P2P-INFO", true}, {"NOTIFY-P2P-ICE", true}, {"NOTIFY-JOIN", false},
               {"RESPONSES", false},      {"P2P", false},           {"", false},
               {"NOTIFY-P2P", false}};
  for (const auto& c : cases)
    for (int media : {1, 8})
      EXPECT_EQ(c.taken, filter.mtePlugin(media)->mayConsume(Utils::EString(c.word)))
          << c.word << " " << media;
}

// A new filter lists audio first and video last, and removals at either end must move the end
// pointers, down to null for an empty list. Lookup by media follows the list, so media 1 finds
// nothing once audio is gone.
TEST(RTFilter, TheListKeepsItsEndsWhenPluginsGo) {
  kvx::RTFilter filter;
  kvx::RTFilter::IPlugin* audio = filter.firstPlugin();
  kvx::RTFilter::IPlugin* video = filter.lastPlugin();
  EXPECT_EQ(static_cast<kvx::RTFilter::IPlugin*>(filter.audioPlugin()), audio);
  EXPECT_EQ(static_cast<kvx::RTFilter::IPlugin*>(filter.videoPlugin()), video);
  // This reference keeps the object alive after its removal, so the second delPlugin gets a valid
  // pointer that is merely not in the list.
  RefObj::Ptr<WordPlugin> extra(new WordPlugin("E"), RefCounting::Adopt);
  filter.addPlugin(extra.get());
  EXPECT_EQ(extra.get(), filter.lastPlugin());
  filter.delPlugin(extra.get());
  EXPECT_EQ(video, filter.lastPlugin());
  filter.delPlugin(extra.get()); // not listed: nothing
  EXPECT_EQ(video, filter.lastPlugin());
  filter.delPlugin(audio);
  EXPECT_EQ(video, filter.firstPlugin());
  EXPECT_EQ(nullptr, filter.mtePlugin(1));
  filter.delPlugin(video);
  EXPECT_EQ(nullptr, filter.firstPlugin());
  EXPECT_EQ(nullptr, filter.lastPlugin());
  // The filter's reference is gone, the test's remains.
  std::string text = "E x";
  // With the list empty nobody takes the line, though the removed plug-in would have consumed its
  // word E.
  EXPECT_TRUE(filter.processRTMessages(text));
}

// The first word alone does not decide: the screensharing line begins with NOTIFY-P2P-INFO but
// belongs to neither built-in plug-in's media, so it stays. Kept lines change their CR LF to a
// single LF.
TEST(RTFilter, TheBuiltInPeerToPeerPluginsConsumeTheirMediasLines) {
  vietest::LogLines log(0x1 | 0x10000);
  kvx::RTFilter filter;
  ASSERT_NE(nullptr, filter.mtePlugin(1));
  ASSERT_NE(nullptr, filter.mtePlugin(8));
  EXPECT_EQ(nullptr, filter.mtePlugin(4));
  EXPECT_EQ(1u, log.count("No MTE::RT filter plugin for media 4"));
  std::string text = "NOTIFY-P2P-INFO 7 audio id:7,key:1,strm:1,sec:SECRETKEY\r\n"
                     "NOTIFY-P2P-INFO 9 video id:9,key:1,strm:2,sec:OTHERKEY\r\n"
                     "NOTIFY-P2P-INFO 9 screensharing id:9,sec:KEPT\r\n"
                     "NOTIFY-JOIN 5 audio Foreign 0 Listener False False False\r\n";
  EXPECT_TRUE(filter.processRTMessages(text));
  EXPECT_EQ("NOTIFY-P2P-INFO 9 screensharing id:9,sec:KEPT\n"
            "NOTIFY-JOIN 5 audio Foreign 0 Listener False False False\n",
            text);
  EXPECT_EQ(7u, filter.audioPlugin()->peerId());
  EXPECT_EQ(9u, filter.videoPlugin()->peerId());
  // The logged text never carries a peer's key.
  size_t logged = 0;
  for (const std::string& line : log.all()) {
    if (line.find("ON RT MESSAGE [") == std::string::npos) continue;
    ++logged;
    EXPECT_EQ(std::string::npos, line.find("SECRETKEY")) << line;
    EXPECT_EQ(std::string::npos, line.find("OTHERKEY")) << line;
  }
  // Without this count the key checks would pass even if no such line had been logged.
  EXPECT_EQ(1u, logged);
  filter.reset();
  EXPECT_EQ(0u, filter.audioPlugin()->peerId());
}

} // namespace

namespace {

// Texts from bytes that matter to line cutting and tokens, with the words
// the built-in plug-ins act on now and then.
std::string filterText(std::mt19937& rng) {
  // Entry 11 is only a placeholder for the NUL byte, which a C string could not carry; the test
  // for 11 below must follow if entries are inserted before it.
  static const char* const pieces[] = {"a",
                                       "bc",
                                       " ",
                                       "  ",
                                       "\t",
                                       "\r",
                                       "\n",
                                       "\r\n",
                                       "\n\r",
                                       "\"",
                                       "'",
                                       "(NUL)",
                                       "NOTIFY-JOIN 7",
                                       "word with spaces",
                                       "P2P-",
                                       "RESPONSE",
                                       "NOTIFY-P2P-"};
  std::string text;
  // From 0 to 23 pieces, so empty texts come up too.
  const size_t n = rng() % 24;
  for (size_t i = 0; i < n; ++i) {
    const size_t k = rng() % (sizeof pieces / sizeof pieces[0]);
    if (k == 11) // a NUL byte
      text.push_back('\0');
    else
      text += pieces[k];
  }
  return text;
}

// Takes nothing, and by default may take from any text: the filter then
// cuts and offers every line.
class TakesNothing : public kvx::RTFilter::IPlugin {
public:
  // mayConsume is left at its default on purpose, since overriding it could bring the shortcut
  // back.
  bool processRTLine(const kvx::RTFilter::Tokens&) override { return false; }
};

// The two filters differ only in the extra plug-in, so a difference in text or result means the
// built-in plug-ins' shortcut changed the outcome. The seed is fixed, which makes a failing round
// repeatable, and new filters per round carry no state over.
TEST(RTFilter, ATextTheBuiltInPluginsCannotTakeFromIsKeptAsIfEveryLineWereOffered) {
  std::mt19937 rng(46057);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = filterText(rng);
    std::string alone = text, offered = text;
    kvx::RTFilter builtIn;
    const bool keptAlone = builtIn.processRTMessages(alone);
    kvx::RTFilter everyLine;
    everyLine.addPlugin(RefObj::Ptr<TakesNothing>(new TakesNothing, RefCounting::Adopt).get());
    const bool keptOffered = everyLine.processRTMessages(offered);
    ASSERT_EQ(offered, alone) << testing::PrintToString(text);
    ASSERT_EQ(keptOffered, keptAlone) << testing::PrintToString(text);
  }
}

// This is a coarse look for "P2P-" or "RESPONSE" in the raw text, case included. It may say yes
// for a text with nothing to consume, such as "x P2P-INFO", but a wrong no would leave a line
// unconsumed. The search must go past a NUL byte, and must find "P2P-" at offset 39 behind a run
// of 40 P's.
TEST(RTFilter, TheBuiltInPluginsLookForTheirWordsAnywhereInTheText) {
  const struct {
    std::string text;
    bool may;
  } cases[] = {
      {"", false},
      {"NOTIFY-JOIN 1 audio Foreign 0 Listener False False False", false},
      {"P2P-", true},
      {"x P2P-INFO", true},
      {"\"P2P-STATE\" 1", true},
      {"NOTIFY-P2P-ON 7", true},
      {"P2P", false},
      {"p2p-info", false},
      {"RESPONSE 4 OK", true},
      {"RESPONS", false},
      {std::string("a\0RESPONSE", 10), true},
      {std::string(40, 'P') + "2P-", true},
      {std::string(40, 'P') + "2P", false},
  };
  kvx::RTFilter filter;
  for (const auto& c : cases)
    EXPECT_EQ(c.may, filter.audioPlugin()->mayConsumeIn(
                         Utils::EString(c.text.data(), static_cast<unsigned>(c.text.size()))))
        << testing::PrintToString(c.text);
}

} // namespace
