/*
 * Checks XML escaping and its reverse. The append functions add to the string they are given,
 * which is why it is cleared between uses.
 */
#include "Utils/EString.h"
#include "XML/Encode.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlEncode, FiveEntities) {
  std::string out;
  XML::appendEncode(out, "a\"b&c'd<e>f");
  EXPECT_EQ(out, "a&quot;b&amp;c&apos;d&lt;e&gt;f");
  out.clear();
  XML::_appendChar(out, '<');
  XML::_appendChar(out, 'x');
  EXPECT_EQ(out, "&lt;x");
  EXPECT_EQ(XML::strEncode("<'>"), "&lt;&apos;&gt;");
  out.clear();
  XML::appendEncode(out, static_cast<const char*>(nullptr));
  EXPECT_EQ(out, "");
}

TEST(XmlEncode, StringFormStopsAtNulViewFormDoesNot) {
  // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
  std::string withNul("a<\0b>", 5);
  std::string out;
  XML::appendEncode(out, withNul);
  EXPECT_EQ(out, "a&lt;");
  out.clear();
  XML::appendEncode(out, Utils::EString(withNul.data(), 5));
  // Eleven bytes: a, four for &lt;, the NUL, b, and four for &gt;.
  EXPECT_EQ(out, std::string("a&lt;\0b&gt;", 11));
}

TEST(XmlEncode, TextEscapesOnlyMarkup) {
  std::string out = "=";
  XML::appendEncodeText(out, "\"a\" & 'b' <c>");
  EXPECT_EQ(out, "=\"a\" &amp; 'b' &lt;c&gt;");
}

TEST(XmlEncode, DecodeKnownEntitiesOnly) {
  EXPECT_EQ(XML::strDecode("&lt;&gt;&amp;&quot;&apos;"), "<>&\"'");
  EXPECT_EQ(XML::strDecode("&lt;&#65;&x;&"), "<&#65;&x;&");
  EXPECT_EQ(XML::strDecode("&am"), "&am");
  // Decoding makes a single pass: the "&lt;" that results is not decoded again.
  EXPECT_EQ(XML::strDecode("&amp;lt;"), "&lt;");
  std::string out = "keep:";
  XML::appendDecode(out, std::string("&quot;"));
  EXPECT_EQ(out, "keep:\"");
  // Encoding then decoding gives the text back.
  std::string text = "x < y && \"q\" 'a' > b";
  EXPECT_EQ(XML::strDecode(XML::strEncode(text)), text);
}

} // namespace
