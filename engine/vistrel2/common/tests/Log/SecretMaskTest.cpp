/*
 * Checks that secrets in log text are replaced by *** while the text around them stays readable.
 * One table feeds whole messages to maskSecrets(), covering attributes, URL parameters, JSON, key
 * lines and commands; the other feeds bare call destinations to maskDestination().
 */
#include "Log/SecretMask.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretMask, MasksKeysAndTokens) {
  // Names match in either case and keep their spelling, as INLINE and UserToken show, but only as
  // whole names: rtpKey and into stay untouched although they end in key and to. A quoted value is
  // masked up to its closing quote, spaces included, an unquoted URL value up to the next &. An
  // empty value stays empty. A command keeps its leading number, so "PASSWORD 12 s3cret" becomes
  // "PASSWORD 12 ***", and masking stops at the line break.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1e\n",
       "a=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:***\n"},
      {"inline:KEY|2^20|1:32 x", "inline:*** x"},
      {"a=crypto:1 SSL_CRT_SHA1 INLINE:abcd", "a=crypto:1 SSL_CRT_SHA1 INLINE:***"},
      {"P2P 1 sec:0011aabb port:5", "P2P 1 sec:*** port:5"},
      {"<hello userToken=\"abc def\" ua=\"x\" />", "<hello userToken=\"***\" ua=\"x\" />"},
      {"<hello userToken='abc' />", "<hello userToken='***' />"},
      {"{\"UserToken\": \"abc\", \"x\":1}", "{\"UserToken\": \"***\", \"x\":1}"},
      {"?userToken=abc&b=1", "?userToken=***&b=1"},
      {"<hello userToken=\"\" />", "<hello userToken=\"\" />"},
      {"inline:", "inline:"},
      {"nothing secret: baseline:yes; usertokens=1", "nothing secret: baseline:yes; usertokens=1"},
      {"codec:1 seconds:2", "codec:1 seconds:2"},
      {"<hello myName=\"a\" subscriptionToken=\"s3\" app=\"x\"/>",
       "<hello myName=\"a\" subscriptionToken=\"***\" app=\"x\"/>"},
      {"<device appId=\"a\" stdToken=\"t1\" voipToken=\"t2\"/>",
       "<device appId=\"a\" stdToken=\"***\" voipToken=\"***\"/>"},
      {"<welcome sid=\"7\" key=\"k&amp;\" sbc=\"s\"/>",
       "<welcome sid=\"7\" key=\"***\" sbc=\"s\"/>"},
      {"/spp?sid=7&key=k%2B1", "/spp?sid=7&key=***"},
      {"rtpKey=\"1\" keys=2", "rtpKey=\"1\" keys=2"},
      {"<call destination=\"meeting:123_4567\"/>", "<call destination=\"meeting:123_***\"/>"},
      {"meeting:123", "meeting:123"},
      // RT lines carrying a password or PIN: plain, in markup, as logged
      // token lists.
      {"PASSWORD 12 s3cret", "PASSWORD 12 ***"},
      {"PASSWORD 12", "PASSWORD 12"},
      {"SET-MODERATOR 4 \"pin 4711\"\r\nMUTE 5 x", "SET-MODERATOR 4 ***\r\nMUTE 5 x"},
      {"DIALOUT 7 +15551234 4711 name", "DIALOUT 7 ***"},
      {"RP_OPEN 9 url pw", "RP_OPEN 9 ***"},
      {"<n type=\"7\" msg=\"PASSWORD 3 pw&amp;x\" to=\"b\"/>",
       "<n type=\"7\" msg=\"PASSWORD 3 ***\" to=\"b\"/>"},
      {"<message>NOTIFY-PIN 4711</message>", "<message>NOTIFY-PIN ***</message>"},
      {"RT_MESSAGE: NOTIFY-PIN, 4711, ", "RT_MESSAGE: NOTIFY-PIN, ***"},
      {"RT_MESSAGE: PASSWORD, 3, pw, ", "RT_MESSAGE: PASSWORD, 3, ***"},
      {"NOTIFY-DIALOUT 5 RINGING", "NOTIFY-DIALOUT 5 RINGING"},
      {"PASSWORD-REQUIRED", "PASSWORD-REQUIRED"},
      {"PASSWORD abc", "PASSWORD abc"},
      {"RP_OPEN 9 http://h/x?pswd=abc&y=1", "RP_OPEN 9 ***"},
      {"url=http://h/x?pswd=abc&y=1", "url=http://h/x?pswd=***&y=1"},
      {"pswd=\"a b\" z", "pswd=\"***\" z"},
      // A call's destination: the host PIN of a moderator goes.
      {"<hello toNumber=\"100_200_4711_en\" userName=\"x\"/>",
       "<hello toNumber=\"100_200_***_en\" userName=\"x\"/>"},
      {"<hello to=\"100_200_4711\" fromName=\"x\"/>", "<hello to=\"100_200_***\" fromName=\"x\"/>"},
      {"{\"ToNumber\":\"100_200_4711_de-CH\",\"UserName\":\"x\"}",
       "{\"ToNumber\":\"100_200_***_de-CH\",\"UserName\":\"x\"}"},
      {"to:[100_200_4711_en], sid:1", "to:[100_200_***_en], sid:1"},
      {"toNumber=\"100_200__en\"", "toNumber=\"100_200__en\""},
      {"toNumber=\"100_200_en\"", "toNumber=\"100_200_en\""},
      {"toNumber=\"100_200\" to=\"100\"", "toNumber=\"100_200\" to=\"100\""},
      {"Try call to [ws://h/ws2sip.9?key=1&mode=replace]",
       "Try call to [ws://h/ws2sip.9?key=***&mode=replace]"},
      {"into=\"100_200_4711\"", "into=\"100_200_4711\""},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(tc.out, Log::maskSecrets(std::string(tc.in))) << tc.in;
  // A null pointer must give an empty string even with a length of 5, without being read.
  EXPECT_EQ("", Log::maskSecrets(nullptr, 5));
}

// The part after the second underscore is masked, and a language after it is kept: 100_200_4711_en
// becomes 100_200_***_en. That part stays when it is empty, a language such as fr or de-CH, or the
// word HOST; h0st is none of these and is masked.
TEST(SecretMask, HostPinOfADestination) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"100_200_4711_en", "100_200_***_en"},
      {"100_200_4711", "100_200_***"},
      {"100_200__en", "100_200__en"},
      {"100_200_", "100_200_"},
      {"100_200_fr", "100_200_fr"},
      {"100_200_de-CH", "100_200_de-CH"},
      {"100_200", "100_200"},
      {"100", "100"},
      {"", ""},
      {"100_200_HOST", "100_200_HOST"},
      {"100_200_h0st_en", "100_200_***_en"},
  };
  // The input is printed on a failure, since the rows differ only in small details.
  for (const auto& tc : cases)
    EXPECT_EQ(tc.out, Log::maskDestination(tc.in)) << tc.in;
}

} // namespace
