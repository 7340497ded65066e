// The voice-quality report: jitter, loss and the report triggers on packet
// tables, the service-time fractions, and the JSON goldens.

#include "VQR/vqr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds a 12-byte RTP header in network byte order plus one payload byte. 0x80 means version 2
// without padding, extension or CSRCs; the second byte leaves the marker clear and the payload
// type 0.
std::vector<unsigned char> rtp(uint16_t seq, uint32_t ts, uint32_t ssrc) {
  return {0x80,
          0x00,
          static_cast<unsigned char>(seq >> 8),
          static_cast<unsigned char>(seq),
          static_cast<unsigned char>(ts >> 24),
          static_cast<unsigned char>(ts >> 16),
          static_cast<unsigned char>(ts >> 8),
          static_cast<unsigned char>(ts),
          static_cast<unsigned char>(ssrc >> 24),
          static_cast<unsigned char>(ssrc >> 16),
          static_cast<unsigned char>(ssrc >> 8),
          static_cast<unsigned char>(ssrc),
          0xAA};
}

class VQRTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(vqr_new(&r), nullptr); }
  void TearDown() override { vqr_destroy(r); }
  // Returns what vqr_on_rtp wrote to the flag: 1 when this packet completed a report, 0 when not.
  // With flag false a null pointer is passed, so the -1 comes back untouched.
  int feed(uint32_t now, uint16_t seq, uint32_t ts, uint32_t ssrc = 7, bool flag = true) {
    const auto p = rtp(seq, ts, ssrc);
    int ready = -1;
    vqr_on_rtp(r, now, p.data(), p.size(), flag ? &ready : nullptr);
    return ready;
  }
  std::string json() {
    char buf[1024];
    // The returned length is that of the whole text even when the buffer cut it, so a value below
    // the buffer size shows that nothing is missing.
    const int n = vqr_make_json(r, buf, sizeof buf);
    EXPECT_LT(n, static_cast<int>(sizeof buf));
    return std::string(buf, static_cast<size_t>(n));
  }
  vqr_record* r = nullptr;
};

TEST_F(VQRTest, NewRecordDefaults) {
  EXPECT_EQ(r->clock_rate, 8000u);
  EXPECT_EQ(r->report_interval, 0u);
  EXPECT_EQ(r->key, nullptr);
  EXPECT_EQ(r->count, 0u);
}

TEST_F(VQRTest, OnTimePacketsHaveNoJitter) {
  // At the default 8000 Hz, 160 ticks are 20 ms, the same as the arrival spacing, so the transit
  // time does not change.
  for (uint32_t i = 0; i < 50; ++i)
    EXPECT_EQ(feed(1000 + 20 * i, static_cast<uint16_t>(i), 160 * i), 0);
  EXPECT_EQ(r->count, 50u);
  // Zero up to the rounding of the seconds arithmetic.
  EXPECT_NEAR(r->jitter, 0.0, 1e-12);
  EXPECT_NEAR(r->jitter_max, 0.0, 1e-12);
  EXPECT_NEAR(r->jitter_avg, 0.0, 1e-12);
  vqr_make_report(r, 2000);
  char buf[512];
  vqr_make_json(r, buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"rx_jitter\":\"0.0000\", \"rx_jitter_max\":\"0.0000\""),
            std::string::npos);
}

TEST_F(VQRTest, OneLatePacket) {
  feed(1000, 0, 0);
  feed(1030, 1, 160); // 10 ms late
  // Jitter is kept in seconds and moves by a sixteenth of each difference, as in RFC 3550: 0.010 /
  // 16 = 0.000625.
  EXPECT_NEAR(r->jitter, 0.000625, 1e-12);
  EXPECT_NEAR(r->jitter_max, 0.010, 1e-12);
  feed(1040, 2, 320); // back on time: 10 ms early relative to the last
  EXPECT_NEAR(r->jitter_max, 0.010, 1e-12);
  // The difference counts by its size. Two steps of 10 ms in opposite directions average 10 ms,
  // where signed values would cancel out to 0.
  EXPECT_NEAR(r->jitter_avg, 0.010, 1e-12);
  EXPECT_NEAR(r->jitter, 0.000625 + (0.010 - 0.000625) * 0.0625, 1e-12);
}

TEST_F(VQRTest, SsrcChangeTriggersTable) {
  struct Case {
    unsigned before;
    int flag;
  };
  // The two rows sit on either side of the limit: ten packets are too few for a report when the
  // SSRC changes, eleven are enough.
  for (const Case c : {Case{10, 0}, Case{11, 1}}) {
    vqr_reset_data(r);
    // Set by hand so that the expected report number is 1 whatever earlier rows did.
    r->seqnum = 0;
    for (unsigned i = 0; i < c.before; ++i)
      ASSERT_EQ(feed(2000 + 20 * i, static_cast<uint16_t>(i), 160 * i, 1), 0);
    EXPECT_EQ(feed(3000, 500, 99999, 2), c.flag) << c.before;
    if (c.flag) {
      // The report describes the old stream: its eleven packets and its SSRC, without the packet
      // that triggered it.
      EXPECT_EQ(r->rep_count, 11u);
      EXPECT_EQ(r->rep_ssrc, 1u);
      EXPECT_EQ(r->seqnum, 1u);
    }
    // The new stream's measurement has started with this packet.
    EXPECT_EQ(r->ssrc, 2u);
    EXPECT_EQ(r->count, 1u);
  }
}

TEST_F(VQRTest, TimestampJumpTriggers) {
  for (unsigned i = 0; i < 12; ++i)
    feed(100 + 20 * i, static_cast<uint16_t>(i), 1000 + 160 * i);
  // 0x7FFFF apart is no jump; one more is.
  const uint32_t last = 1000 + 160 * 11;
  EXPECT_EQ(feed(400, 12, last + 0x7FFFF), 0);
  // Measured from the previous packet, this step is exactly 0x80000 ticks. The report then holds
  // 13 packets, the first twelve and the one before this.
  EXPECT_EQ(feed(420, 13, last + 0x7FFFF + 0x80000), 1);
  EXPECT_EQ(r->rep_count, 13u);
  // Without a flag nothing is ever reported.
  EXPECT_EQ(feed(440, 14, 5, 9, false), -1);
  EXPECT_EQ(r->seqnum, 1u);
}

TEST_F(VQRTest, LossTable) {
  struct Case {
    std::vector<uint16_t> seqs;
    uint32_t lost;
    std::string plost;
  };
  // Loss is the span of sequence numbers minus the packets received. 100 to 104 spans 5, of which
  // 3 came, so 2 are lost and 2 / 5 = 0.4. The first row crosses 65535 to 0 and must count as 12
  // in a row.
  const Case cases[] = {
      {{65530, 65531, 65532, 65533, 65534, 65535, 0, 1, 2, 3, 4, 5}, 0, "0.0000"},
      {{100, 101, 104}, 2, "0.4000"},
      {{7}, 0, "0.0000"},
  };
  for (const Case& c : cases) {
    vqr_reset_data(r);
    uint32_t t = 0;
    for (uint16_t s : c.seqs) {
      // Eight ticks per millisecond match the 8000 Hz clock, so timing stays regular and only the
      // sequence numbers matter.
      feed(5000 + t, s, t * 8);
      t += 20;
    }
    vqr_make_report(r, 5000 + t);
    EXPECT_EQ(r->rep_lost, c.lost);
    EXPECT_NE(json().find("\"rx_plost\":\"" + c.plost + "\""), std::string::npos) << json();
  }
}

TEST_F(VQRTest, IntervalUsesThePreviousArrival) {
  // The interval is in seconds while arrival times are in milliseconds.
  r->report_interval = 60;
  // First packet at 0 ms; packets every 20 s: 20000, 40000, 60000 (the
  // first at or past 60 s), then 60020 triggers, counting the four before.
  const uint32_t times[] = {0, 20000, 40000, 60000};
  uint16_t seq = 0;
  for (uint32_t t : times)
    EXPECT_EQ(feed(t, seq++, t * 8), 0) << t;
  // The check looks at the arrival before this one, 60000, which has reached the limit; the packet
  // at 60000 itself still saw 40000.
  EXPECT_EQ(feed(60020, seq++, 60020 * 8), 1);
  EXPECT_EQ(r->rep_count, 4u);
  EXPECT_EQ(r->count, 1u); // the triggering packet starts the next one
}

TEST_F(VQRTest, SessionKeyAndFractions) {
  // The number after the dash is a time in seconds and is split off the key. The 2500 ms offset
  // moves it from 1000 to 1002, and 70000 is the local clock reading that belongs to it.
  vqr_set_session_key(r, "k3y-1000", 2500, 70000);
  EXPECT_STREQ(r->key, "k3y");
  EXPECT_EQ(r->base_sec, 1002);
  char buf[64];
  // 73999 - 70000 = 3999 ms adds three whole seconds to 1002.
  vqr_get_session_key(r, 73999, buf, sizeof buf);
  EXPECT_STREQ(buf, "k3y-1005");
  struct Case {
    uint32_t offset;
    std::string text;
  };
  for (const Case& c : {Case{5, "1002.5000"}, Case{250, "1002.250000"}, Case{0, "1002.0"},
                        Case{1999, "1003.999000"}}) {
    // Each row starts afresh with a single packet, so start and stop must be the same text.
    vqr_reset_data(r);
    feed(70000 + c.offset, 1, 1);
    vqr_make_report(r, 70000 + c.offset);
    EXPECT_NE(json().find("\"start\":\"" + c.text + "\", \"stop\":\"" + c.text + "\""),
              std::string::npos)
        << json();
  }
  // Without a dash and number the whole string is the key and the base time is 0.
  vqr_set_session_key(r, "plain", 0, 5);
  EXPECT_STREQ(r->key, "plain");
  EXPECT_EQ(r->base_sec, 0);
}

TEST_F(VQRTest, JsonGolden) {
  vqr_create_session_key(r, "abc", 1000, 1000);
  r->clock_rate = 48000;
  vqr_set_property(&r->cp, "client");
  vqr_set_property(&r->dir, "rx");
  // The display name and the tag are dropped and only the address remains. The quote inside it
  // must come out escaped in the JSON.
  vqr_set_sip_uri(&r->from, "\"Ann \\\"A\\\"\" <sip:ann\"x@example.com;tag=1>");
  vqr_set_property(&r->fmt, "opus");
  // |D| = 1000/48000 - 0.020 = 0.8333 ms, then 0 (on time).
  feed(1000, 100, 0);
  feed(1020, 101, 1000);
  feed(1050, 104, 2440);
  vqr_make_report(r, 2005);
  // The running jitter is 0.8333 / 16 = 0.0521 ms, then 15/16 of that, 0.0488. The average is
  // 0.8333 / 2 = 0.41666, printed with its digits cut, not rounded. Sequence numbers 100 to 104
  // with three received give 2 lost.
  EXPECT_EQ(json(), "{\"key\":\"abc\", \"cp\":\"client\", \"dir\":\"rx\", \"eqp\":\"\", "
                    "\"from\":\"ann\\\"x@example.com\", \"to\":\"\", \"fmt\":\"opus\", "
                    "\"seqnum\":\"1\", \"start\":\"1000.0\", \"stop\":\"1001.5000\", "
                    "\"rx_count\":\"3\", \"rx_lost\":\"2\", \"rx_plost\":\"0.4000\", "
                    "\"rx_jitter\":\"0.0488\", \"rx_jitter_max\":\"0.8333\", "
                    "\"rx_jitter_avg\":\"0.4166\"}");
}

TEST_F(VQRTest, TruncationReturnsTheWholeLength) {
  char small[16];
  const int n = vqr_make_json(r, small, sizeof small);
  EXPECT_GT(n, 15);
  // Fifteen characters and the terminating zero fill the buffer of 16.
  EXPECT_EQ(std::string(small).size(), 15u);
  // 300 quotes: escaped and cut to 255 characters, never a lone backslash.
  vqr_set_property(&r->to, std::string(300, '"').c_str());
  char buf[2048];
  vqr_make_json(r, buf, sizeof buf);
  const std::string j(buf);
  const size_t at = j.find("\"to\":\"") + 6;
  const size_t end = j.find("\", \"fmt\"");
  // Each quote takes two characters once escaped, so 127 whole pairs, 254 characters, fit below
  // the limit of 255.
  EXPECT_EQ(end - at, 254u);
}

TEST_F(VQRTest, ShortOrForeignPacketsIgnored) {
  // 0x40 has 01 in its top two bits, so the version is 1 instead of 2.
  const unsigned char v1[12] = {0x40};
  // Starts at a value the call never reports, which proves that an ignored packet still clears the
  // flag.
  int flag = 5;
  vqr_on_rtp(r, 1, v1, sizeof v1, &flag);
  EXPECT_EQ(flag, 0);
  // One byte short of the fixed RTP header.
  vqr_on_rtp(r, 1, v1, 11, &flag);
  EXPECT_EQ(r->count, 0u);
}

} // namespace
