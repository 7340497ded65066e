/*
 * Checks the text that the parameter and URL builders produce, and how a Content-Type value is
 * split into type and charset. Builder tests append step by step and compare the whole text,
 * because the separator depends on what is already there. Content-Type cases are a table run
 * through one parameterized test.
 */
#include "Protocols/HTTP/Builders.h"
#include "Protocols/HTTP/ContentType.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Protocols::HTTP::EContentType;
using Protocols::HTTP::ParamBuilder;
using Protocols::HTTP::URLBuilder;

TEST(HttpBuilders, FormBodyHasNoSeparator) {
  ParamBuilder p;
  p.addParameter("a", "1");
  p.addParameter("b", "");
  EXPECT_EQ("a=1&b=", p.text);
  // A null value leaves out the '=', while the empty string above keeps it: "b=" against "c%20d".
  p.addParameter("c d", nullptr);
  p.addParameter("e&", "x=y z");
  EXPECT_EQ("a=1&b=&c%20d&e%26=x%3Dy%20z", p.text);
}

TEST(HttpBuilders, UrlWithQueryJoinsWithAmpersand) {
  // The URL already has a '?', so the next parameter is joined with '&'. Without one, as in v
  // below, the first gets '?' and the second '&'.
  URLBuilder u("http://h/p?a=1");
  u.addParameter("b", "2");
  EXPECT_EQ("http://h/p?a=1&b=2", u.text);
  URLBuilder v(std::string("http://h/p"));
  v.addParameter("b", "2");
  v.addParameter("c", "3");
  EXPECT_EQ("http://h/p?b=2&c=3", v.text);
}

TEST(HttpBuilders, HostPortPathAndBareParameter) {
  // The flag selects https. A port given explicitly stays in the text, even 80 for http as in w
  // below, and a URL with no path added still ends in '/'.
  URLBuilder u("h", true, 8080);
  u.addPath("x y");
  u.addParameter("k", nullptr);
  EXPECT_EQ("https://h:8080/x%20y?k", u.text);
  URLBuilder v(std::string("example.org"), false);
  v.addPath("api/v4/users");
  v.addParameter("q", "\xC3\xA9");
  EXPECT_EQ("http://example.org/api/v4/users?q=%C3%A9", v.text);
  URLBuilder w("h", false, 80);
  EXPECT_EQ("http://h:80/", w.text);
  URLBuilder x(std::string("h"), true);
  EXPECT_EQ("https://h/", x.text);
}

struct CTCase {
  const char* text;
  const char* type;
  const char* charset;
};

class HttpContentType : public ::testing::TestWithParam<CTCase> {};

TEST_P(HttpContentType, Parses) {
  // A named string keeps the characters alive while the parsed fields are compared.
  const std::string text = GetParam().text;
  EContentType ct{Utils::EString(text)};
  EXPECT_EQ(GetParam().type, ct.type.str());
  EXPECT_EQ(GetParam().charset, ct.charset.str());
}

// Empty pieces are skipped, the charset name matches in either case and its value is trimmed, but
// quotes stay: ";;text/plain;;CharSet = UTF-8 ;" gives "text/plain" and "UTF-8".
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpContentType,
    ::testing::Values(CTCase{"text/html; charset=\"utf-8\"", "text/html", "\"utf-8\""},
                      CTCase{"application/json", "application/json", ""}, CTCase{"", "", ""},
                      CTCase{";;text/plain;;CharSet = UTF-8 ;", "text/plain", "UTF-8"},
                      // The type is taken untrimmed.
                      CTCase{" text/plain ; charset=x", " text/plain ", "x"},
                      // The first charset wins; parameters before it are skipped.
                      CTCase{"multipart/form-data; boundary=abc=; charset=a; charset=b",
                             "multipart/form-data", "a"},
                      // An '=' at the very start of a piece does not end an empty
                      // name: the name runs to the next '=' ("=charset" here).
                      CTCase{"t/x;=charset=1", "t/x", ""}, CTCase{"t/x;=a;charset=q", "t/x", "q"},
                      CTCase{"t/x; =a; charset", "t/x", ""},
                      CTCase{"t/x; a;b;c;d;e;f; charset=z", "t/x", "z"},
                      CTCase{"t/x; charset=", "t/x", ""}));

} // namespace
