#include "Log/SecretMask.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretMask, MasksKeysAndTokens) {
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
  };
  for (const auto& tc : cases)
    EXPECT_EQ(tc.out, Log::maskSecrets(std::string(tc.in))) << tc.in;
  EXPECT_EQ("", Log::maskSecrets(nullptr, 5));
}

} // namespace
