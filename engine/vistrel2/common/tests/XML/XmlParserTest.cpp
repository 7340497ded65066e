/*
 * Drives the XML parser over memory, streams and files, and checks the listener calls, written
 * down as a trace, the text and position of errors, and the lifetime of the handlers it is given.
 * A parse starts with one root listener. startTag() may return another listener, which then
 * receives the nested tags, while a null return keeps the current one in charge; endTag()
 * returning true takes the current one off the stack. A listener is let go through
 * destroyXMLListener(), which deletes it by default, so roots that are local variables override
 * it.
 */
#include "XML/FileInputStream.h"
#include "XML/InputStream.h"
#include "XML/Listener.h"
#include "XML/Parser.h"
#include "XML/XMLException.h"
#include "XmlTrace.h"

#include "Log/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

using xmltest::runTrace;

// The name labels failures and also becomes part of the test's name.
struct XmlCase {
  const char* name;
  const char* doc;
  const char* trace;
};

// The result is the zero-based index of the last character read: 3 for "<a/>" and -1 for empty
// input. Lines count from 1, linePos and absPos from 0, so the unquoted 1 in "<a x=1/>" is
// reported at 5. At the end of input the position is that of the last character there was.
// Attributes are traced in name order, not in document order.
const XmlCase kXmlCases[] = {
    {"empty", "", "result -1\n"},
    {"blank only", " \n\t ", "result 3\n"},
    {"empty element", "<a/>", "start a\nend a\nresult 3\n"},
    {"text", "<a>x y</a>", "start a\ntext [x y]\nend a\nresult 9\n"},
    {"nested with attributes", "<a k=\"1\"><b/>t<c z=\"2\" y=\"3\"></c></a>",
     "start a k=[1]\nstart b\nend b\ntext [t]\nstart c y=[3] z=[2]\nend c\nend a\nresult 36\n"},
    {"comment inside root reaches nobody", "<a>x<!-- <b> & --->y</a>",
     "start a\ntext [xy]\nend a\nresult 23\n"},
    {"empty comment", "<a><!----></a>", "start a\nend a\nresult 13\n"},
    {"comment before root", "<!-- first --><a/>", "start a\nend a\nresult 17\n"},
    {"declaration before root", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>",
     "start a\nend a\nresult 42\n"},
    {"instruction inside root", "<a><?pi x?>t</a>", "start a\ntext [t]\nend a\nresult 15\n"},
    {"comment and instruction after root", "<a/> <!-- c --> <?pi?>\n",
     "start a\nend a\nresult 22\n"},
    {"blanks inside tags", "< a  x = \"1\"  / >", "start a x=[1]\nend a\nresult 16\n"},
    {"blanks in end tag", "<a></ a\n>", "start a\nend a\nresult 8\n"},
    {"attributes without space", "<a x=\"1\"y=\"2\"/>", "start a x=[1] y=[2]\nend a\nresult 14\n"},
    {"repeated attribute keeps the last", "<a x=\"1\" x=\"2\"/>",
     "start a x=[2]\nend a\nresult 15\n"},
    {"attribute entities", "<a v=\"&lt;&gt;&amp;&quot;&apos;&#65;&bogus;&\"/>",
     "start a v=[<>&\"'&#65;&bogus;&]\nend a\nresult 46\n"},
    {"text is not decoded", "<a>&lt;&#65;</a>", "start a\ntext [&lt;&#65;]\nend a\nresult 15\n"},
    {"attribute keeps raw markup and line feeds", "<a v=\"x<y>'z\n w\"/>",
     "start a v=[x<y>'z\\n w]\nend a\nresult 17\n"},
    {"carriage returns never arrive", "<a v=\"1\r\n2\">\r\nb\r</a>",
     "start a v=[1\\n2]\ntext [\\nb]\nend a\nresult 19\n"},
    {"name characters", "<ns:a-b_c x:y-z=\"1\"/>",
     "start ns:a-b_c x:y-z=[1]\nend ns:a-b_c\nresult 20\n"},
    {"utf8 text passes", "<a>\xE6\x97\xA5</a>", "start a\ntext [\xE6\x97\xA5]\nend a\nresult 9\n"},
    // Errors.
    {"start tag then end of input", "<a>",
     "start a\nerror [XML Data] Handler stack not clean! at line:1 linePos:2 absPos:2\n"},
    {"text then end of input", "<a>xy",
     "start a\ntext [xy]\nerror [XML Data] Handler stack not clean! at line:1 linePos:4 "
     "absPos:4\n"},
    {"end tag first", "</a>", "error XML:: end tag [a] found, but SAX stack is empty\n"},
    {"mismatched end tag", "<a></b>",
     "start a\nerror [XML Data] Try close tag 'b' but open tag 'a' at line:1 linePos:6 absPos:6\n"},
    {"unquoted value", "<a x=1/>", "error [XML Data] Bad char '1' at line:1 linePos:5 absPos:5\n"},
    {"value in apostrophes", "<a x='1'/>",
     "error [XML Data] Bad char ''' at line:1 linePos:5 absPos:5\n"},
    {"dot in name", "<a.b/>", "error [XML Data] Bad char '.' at line:1 linePos:2 absPos:2\n"},
    {"digit starts a name", "<1/>", "error [XML Data] Bad char '1' at line:1 linePos:1 absPos:1\n"},
    {"missing equals", "<a x \"1\"/>",
     "error [XML Data] Bad char '\"' at line:1 linePos:5 absPos:5\n"},
    {"slash not followed by >", "<a/ x>",
     "error [XML Data] Bad char 'x' at line:1 linePos:4 absPos:4\n"},
    {"second root", "<a/><b/>",
     "start a\nend a\nerror [XML Data] Bad char '<' at line:1 linePos:4 absPos:4\n"},
    {"text after root", "<a/>\nx",
     "start a\nend a\nerror [XML Data] Bad char 'x' at line:2 linePos:0 absPos:5\n"},
    {"text before root", "x<a/>", "error [XML Data] Bad char 'x' at line:1 linePos:0 absPos:0\n"},
    {"CDATA section", "<a><![CDATA[x]]></a>",
     "start a\nerror [XML Data] Bad char '[' at line:1 linePos:5 absPos:5\n"},
    {"DOCTYPE", "<!DOCTYPE a><a/>", "error [XML Data] Bad char 'D' at line:1 linePos:2 absPos:2\n"},
    {"bad comment opening", "<a><!-x--></a>",
     "start a\nerror [XML Data] Bad char 'x' at line:1 linePos:6 absPos:6\n"},
    {"unterminated comment", "<a><!-- x -",
     "start a\nerror [XML Data] end of input at line:1 linePos:10 absPos:10\n"},
    {"unterminated instruction", "<?xml version=\"1.0\"",
     "error [XML Data] end of input at line:1 linePos:18 absPos:18\n"},
    {"instruction without target", "<? x?><a/>", "start a\nend a\nresult 9\n"},
    {"instruction with bad target", "<?1?><a/>",
     "error [XML Data] Bad char '1' at line:1 linePos:2 absPos:2\n"},
    {"unterminated value", "<a x=\"1",
     "error [XML Data] end of input at line:1 linePos:6 absPos:6\n"},
    {"attribute in end tag", "<a></a x=\"1\">",
     "start a\nerror [XML Data] Bad char 'x' at line:1 linePos:7 absPos:7\n"},
    {"lone less-than", "<", "error [XML Data] end of input at line:1 linePos:0 absPos:0\n"},
    {"blank name", "<  >", "error [XML Data] Bad char '>' at line:1 linePos:3 absPos:3\n"},
};

class XmlParserCases : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlParserCases, Trace) {
  const XmlCase& c = GetParam();
  EXPECT_EQ(runTrace(c.doc).trace, c.trace) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, XmlParserCases, ::testing::ValuesIn(kXmlCases),
                         [](const ::testing::TestParamInfo<XmlCase>& info) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores, so "empty
                           // element" becomes empty_element. Two case names that differ only in
                           // other characters would collide. The cast is needed because isalnum is
                           // undefined for negative char values.
                           for (const char* p = info.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(XmlParser, SyntaxErrorsAreXmlExceptionsWithFields) {
  xmltest::TraceListener root;
  XML::Parser parser;
  std::string doc = "<a>\n  <b x=1/>";
  try {
    parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root);
    FAIL() << "no exception";
  } catch (const XML::XMLException& e) {
    EXPECT_STREQ(e.name(), "XML::XMLException");
    EXPECT_EQ(e.errorMessage(), "Bad char '1'");
    EXPECT_EQ(e.errorSource(), "XML Data");
    // The offending 1 has index 11 in the whole text; the second line starts at index 4, which
    // leaves 7 for linePos.
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.linePos(), 7);
    EXPECT_EQ(e.absPos(), 11);
    XML::XMLException copy(e);
    EXPECT_STREQ(copy.what(), "[XML Data] Bad char '1' at line:2 linePos:7 absPos:11");
  }
}

TEST(XmlParser, ExceptionTextLeavesOutNegativeFields) {
  // The numbers are line, linePos and absPos. When all three are negative the word "at" goes as
  // well.
  EXPECT_STREQ(XML::XMLException("m", "src", -1, -1, -1).what(), "[src] m");
  EXPECT_STREQ(XML::XMLException("m", "src", 3, -1, -1).what(), "[src] m at line:3");
  EXPECT_STREQ(XML::XMLException("m", "src", XML::StreemPosition(-1, 4, 9)).what(),
               "[src] m at linePos:4 absPos:9");
}

TEST(XmlParser, NestingDepthIsBounded) {
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += "<e>";
    for (int i = 0; i < n; ++i)
      s += "</e>";
    return s;
  };
  // Exactly the limit parses.
  xmltest::Outcome ok = runTrace(nested(XML::Parser::DefaultMaxDepth));
  EXPECT_NE(ok.trace.find("result "), std::string::npos);
  // One more level fails cleanly, also far beyond it.
  for (int n : {static_cast<int>(XML::Parser::DefaultMaxDepth) + 1, 100000}) {
    xmltest::Outcome bad = runTrace(nested(n));
    EXPECT_TRUE(bad.xmlException);
    EXPECT_NE(bad.trace.find("error [XML Data] Element nesting deeper than 512 levels at line:1"),
              std::string::npos);
  }
  // With a limit of 2, <c/> is the third level and is refused.
  xmltest::Outcome small = runTrace("<a><b><c/></b></a>", 2);
  EXPECT_NE(small.trace.find("Element nesting deeper than 2 levels"), std::string::npos);
}

// Reports the position the stack stored in the listener at each tag.
class PositionListener : public XML::Listener {
public:
  XML::Listener* startTag(std::string& name, XML::AttributesStorage& attrs) override {
    seen += name + "@" + std::to_string(position().line) + ":" +
            std::to_string(position().linePos) + ":" + std::to_string(position().absPos) +
            " attrLine " + std::to_string(attrs.line()) + "\n";
    // Null keeps this listener in charge, so it sees the nested tag too.
    return nullptr;
  }
  bool endTag(std::string& name) override {
    seen += "/" + name + "@" + std::to_string(position().line) + ":" +
            std::to_string(position().linePos) + ":" + std::to_string(position().absPos) + "\n";
    // Only the end of the root element ends the parse; true for <b> would take the listener off
    // the stack too early.
    return name == "a";
  }
  // Empty because the listener is a local variable of the test and is still read after the parse.
  void destroyXMLListener() override {}
  std::string seen;
};

TEST(XmlParser, PositionsCountCrLfAsOneLine) {
  PositionListener l;
  XML::Parser parser;
  std::string doc = "<a>\r\n<b\r\n x=\"1\"/></a>";
  EXPECT_EQ(parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &l), 20u);
  EXPECT_EQ(l.seen, "a@1:2:2 attrLine 1\n"
                    "b@3:7:16 attrLine 2\n"
                    "/b@3:7:16\n"
                    "/a@3:11:20\n");
  EXPECT_EQ(parser.position().line, 3);
  // The line break between <a> and <b> reaches the listener without its carriage return.
  EXPECT_EQ(l.text(), "\n");
}

TEST(XmlParser, GenericStreamAndFileGiveTheSameResult) {
  std::string doc = "<?xml version=\"1.0\"?><a k=\"&amp;\">x<b/>\r\ny</a><!-- end -->";
  xmltest::Outcome mem = runTrace(doc);

  // A stream type of its own takes the character-by-character path.
  struct OneByOne : XML::InputStream {
    explicit OneByOne(const std::string& s) : s(s) {}
    const char* getStreamName() const override { return "one"; }
    // Returns 1 for each character delivered and 0 at the end, as the parser expects of a stream.
    int read(char* c) override {
      if (i >= s.size()) return 0;
      *c = s[i++];
      return 1;
    }
    std::string s;
    size_t i = 0;
  } in(doc);
  xmltest::TraceListener root;
  XML::Parser parser;
  int r = parser.parse(&in, &root);
  root.flush();
  EXPECT_EQ(root.trace + "result " + std::to_string(r) + "\n", mem.trace);

  testsupport::TempDir dir;
  std::string path = dir.path() + "/doc.xml";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // parsed. Binary mode keeps the \r\n as it is.
  std::ofstream(path, std::ios::binary) << doc;
  xmltest::TraceListener froot;
  XML::Parser fparser;
  unsigned fr = fparser.parseFile(path.c_str(), &froot);
  froot.flush();
  // parseFile() returns an unsigned value; as an int it prints the same way as the result in the
  // trace.
  EXPECT_EQ(froot.trace + "result " + std::to_string(static_cast<int>(fr)) + "\n", mem.trace);
}

TEST(XmlParser, FileErrorsNameTheFile) {
  xmltest::TraceListener root;
  XML::Parser parser;
  try {
    parser.parseFile("/nonexistent/dir/x.xml", &root);
    FAIL() << "no exception";
  } catch (const XML::XMLException&) {
    FAIL() << "a missing file is not a syntax error";
  } catch (const Exception& e) {
    // The text holds the path, the error number and the system's message for it.
    EXPECT_EQ(std::string(e.what()), "'/nonexistent/dir/x.xml' - 2:No such file or directory");
  }

  testsupport::TempDir dir;
  std::string path = dir.path() + "/bad.xml";
  std::ofstream(path, std::ios::binary) << "<a>\n<b></a>";
  xmltest::TraceListener r2; // outlives the parser, which lets go of it
  XML::Parser p2;
  try {
    p2.parseFile(path.c_str(), &r2);
    FAIL() << "no exception";
  } catch (const XML::XMLException& e) {
    // For a file the path takes the place of the "XML Data" used for text in memory.
    EXPECT_EQ(e.errorSource(), path);
    EXPECT_EQ(e.errorMessage(), "Try close tag 'a' but open tag 'b'");
  }
}

TEST(XmlParser, BufferStreamPositionFollowsTheParser) {
  std::string doc = "<a/>";
  XML::BufferInputStream in(doc.data(), static_cast<unsigned>(doc.size()), "named");
  EXPECT_STREQ(in.getStreamName(), "named");
  xmltest::TraceListener root;
  XML::Parser parser;
  EXPECT_EQ(parser.parse(&in, &root), 3);
  // The parse result is the index of the last character, 3, while the stream stands at the next
  // one, 4, which is the end; a further read() gives 0.
  EXPECT_EQ(in.readPosition(), 4u);
  char c;
  EXPECT_EQ(in.read(&c), 0);
}

// ---- the handler stack ----

// Counts the life of every instance.
struct Counters {
  int firstTags = 0;
  int destroyed = 0;
};

class CountingSkip : public XML::SkipTag {
public:
  CountingSkip(const std::string& name, Counters& c) : XML::SkipTag(name), m_c(c) {}
  ~CountingSkip() override { ++m_c.destroyed; }
  void onFirstTag(std::string&, XML::AttributesStorage&) override { ++m_c.firstTags; }

private:
  Counters& m_c;
};

class SkippingRoot : public XML::Listener {
public:
  explicit SkippingRoot(Counters& c) : m_c(c) {}
  XML::Listener* startTag(std::string& name, XML::AttributesStorage&) override {
    seen += "<" + name;
    // Made with new and handed over: the parser's stack deletes it, which its destructor counts.
    if (name == "skip") return new CountingSkip(name, m_c);
    return nullptr;
  }
  bool endTag(std::string& name) override {
    seen += "/" + name;
    return name == "root";
  }
  void destroyXMLListener() override { ++rootDestroyed; }
  std::string seen;
  int rootDestroyed = 0;

private:
  Counters& m_c;
};

TEST(XmlStack, EmptyElementSkipperIsPushedAndReleasedAtOnce) {
  Counters c;
  SkippingRoot root(c);
  {
    XML::Parser parser;
    std::string doc = "<root><skip/><x/><skip><y><z/></y>text</skip></root>";
    parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root);
  }
  // There is no "/skip" because that end tag goes to the skipper, as do <y> and <z>. <x> has no
  // handler of its own, so the root sees both its start and its end.
  EXPECT_EQ(root.seen, "<root<skip<x/x<skip/root");
  EXPECT_EQ(c.firstTags, 2);
  EXPECT_EQ(c.destroyed, 2);
  EXPECT_EQ(root.rootDestroyed, 1);
}

TEST(XmlStack, HandlersStrandedByAnErrorAreReleased) {
  Counters c;
  SkippingRoot root(c);
  {
    XML::Parser parser;
    std::string doc = "<root><skip><y>";
    EXPECT_THROW(parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root),
                 XML::XMLException);
    // The throw leaves the handlers on the parser's stack; they go only when the parser is
    // destroyed at the end of this block.
    EXPECT_EQ(c.destroyed, 0);
  }
  // The parser's stack let go of the skipper and of the root.
  EXPECT_EQ(c.destroyed, 1);
  EXPECT_EQ(root.rootDestroyed, 1);
}

class Replacement : public XML::Listener {
public:
  explicit Replacement(std::string& log) : m_log(log) {}
  ~Replacement() override { m_log += "~R"; }
  void onFirstTag(std::string& name, XML::AttributesStorage& attrs) override {
    // getString() may return a reference to this temporary default, which lives until the whole
    // expression is done.
    m_log += "R.first(" + name + "," + attrs.getString("k", std::string("-")) + ")";
  }
  XML::Listener* startTag(std::string& name, XML::AttributesStorage&) override {
    m_log += "R.start(" + name + ")";
    return nullptr;
  }
  bool endTag(std::string& name) override {
    m_log += "R.end(" + name + ")";
    return name == "doc";
  }
  // Makes the stack put this listener in the place of the one that returned it, instead of on top
  // of it.
  bool isReplace() override { return true; }

private:
  std::string& m_log;
};

class Replaced : public XML::Listener {
public:
  explicit Replaced(std::string& log) : m_log(log) {}
  ~Replaced() override { m_log += "~Old"; }
  XML::Listener* startTag(std::string&, XML::AttributesStorage&) override {
    return new Replacement(m_log);
  }
  bool endTag(std::string&) override { return true; }

private:
  std::string& m_log;
};

TEST(XmlStack, ReplacingHandlerTakesThePlaceOfTheTop) {
  // Declared before the parser, because the destructors of both handlers still write to it.
  std::string log;
  {
    XML::Parser parser;
    std::string doc = "<doc k=\"v\"><c/></doc>";
    parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), new Replaced(log));
  }
  // The old handler is deleted before the new one gets its first tag. That tag is <doc> with its
  // attributes, and the end of <doc> goes to the new handler as well, whose true result then
  // releases it.
  EXPECT_EQ(log, "~OldR.first(doc,v)R.start(c)R.end(c)R.end(doc)~R");
}

TEST(XmlStack, SkipOneTagLogsEachSkippedChild) {
  // A root that hands <opt> to a self-deleting SkipOneTag.
  struct Root : XML::Listener {
    XML::Listener* startTag(std::string& name, XML::AttributesStorage&) override {
      if (name == "opt") return new XML::SkipOneTag(name, format, Log::WRN);
      return nullptr;
    }
    bool endTag(std::string& name) override { return name == "r"; }
    // Empty, so the root survives the first parser and can be used again with the second.
    void destroyXMLListener() override {}
    // Null selects the built-in message; otherwise %s is filled with the name of the skipped
    // child.
    const char* format = nullptr;
  } root;
  std::string doc = "<r><opt><c1><deep/></c1><c2/></opt><opt/></r>";
  {
    LogTest::ScopedCapture cap(Log::WRN);
    XML::Parser parser;
    parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root);
    std::vector<std::string> texts = cap->texts();
    // Only direct children are logged: <deep> inside <c1> gives no line, and neither does the
    // empty second <opt/>.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Skip tag 'c1' in 'opt'", "Skip tag 'c2' in 'opt'"}));
  }
  {
    LogTest::ScopedCapture cap(Log::WRN);
    root.format = "unexpected <%s>";
    XML::Parser parser;
    parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root);
    EXPECT_EQ(cap->texts(), (std::vector<std::string>{"unexpected <c1>", "unexpected <c2>"}));
  }
}

TEST(XmlStack, EmbeddedSkipTagRearms) {
  // A single local skipper serves all three <x> elements, so it must be ready again after each of
  // them.
  XML::SkipTag skip(false, 1);
  struct Root : XML::Listener {
    explicit Root(XML::SkipTag& s) : s(s) {}
    XML::Listener* startTag(std::string& name, XML::AttributesStorage&) override {
      return name == "x" ? &s : nullptr;
    }
    bool endTag(std::string& name) override { return name == "r"; }
    void destroyXMLListener() override {}
    XML::SkipTag& s;
  } root(skip);
  XML::Parser parser;
  std::string doc = "<r><x><a/><a></a></x><x/><x><b/></x></r>";
  parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root);
  // Back at the 1 it was built with, after two elements with children and one without.
  EXPECT_EQ(skip.depth, 1);
  EXPECT_TRUE(skip.text().empty());
}

TEST(XmlStack, RootReturningTrueEarlyEndsTheDocument) {
  // The root lets go at the first end tag; what follows must be blank.
  struct Root : XML::Listener {
    XML::Listener* startTag(std::string&, XML::AttributesStorage&) override { return nullptr; }
    bool endTag(std::string&) override { return true; }
    void destroyXMLListener() override {}
  } root;
  {
    XML::Parser parser;
    std::string doc = "<a><b/>  ";
    // The end of <b/> has released the root, and the two blanks after it are accepted although <a>
    // was never closed. The last of nine characters has index 8.
    EXPECT_EQ(parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root), 8u);
  }
  {
    XML::Parser parser;
    std::string doc = "<a><b/></a>";
    try {
      parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root);
      FAIL() << "no exception";
    } catch (const XML::XMLException& e) {
      EXPECT_EQ(e.errorMessage(), "Bad char '<'");
      // With the root gone, even the matching </a> is refused, at its first character.
      EXPECT_EQ(e.absPos(), 7);
    }
  }
}

TEST(XmlParser, PluginsAreReleasedByTheirOwner) {
  struct Plugin : XML::Parser::Plugin {
    explicit Plugin(int& d) : d(d) {}
    ~Plugin() override { ++d; }
    bool onTagStart(std::string&, XML::AttributesStorage&, XML::Parser*) override { return false; }
    bool onTagEnd(std::string&, XML::Parser*) override { return false; }
    int& d;
  };
  int deleted = 0;
  {
    XML::Parser owner;
    owner.addPlugin(new Plugin(deleted));
    {
      XML::Parser other;
      // Copies the pointers, not the plugins. The inner block destroys this parser first, so the
      // pointers stay valid for its whole life.
      other.copyPlugins(&owner);
    }
    // The borrowing parser must not delete; doing so would make the owner delete the same plugin a
    // second time.
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

} // namespace
