// The statistics window's map: the quantity format, the stream maps and the
// sums, for a prepared record, byte for byte.

#include "script-api-impl/Video.h"

#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

using sciter::value;
using scriptapi::formatQuantity;

namespace {

std::string json(const value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// Bytes step by 1024, bit rates and counts by 1000. A value exactly at the first step keeps the
// plain unit, as in 1024B and 1000b/s, but 1000000 is already 1M and 1048576 already 1MB. One
// decimal is kept after rounding: 1234567 gives 1.2M, and the largest 32-bit value, just below 4 *
// 1024^3, gives 4GB.
TEST(VideoFunctionsStatistics, QuantityFormat) {
  struct Row {
    uint32_t value;
    scriptapi::QuantityKind kind;
    const char* text;
  };
  for (const Row& row :
       {Row{1024, scriptapi::Bytes, "1024B"}, Row{1536, scriptapi::Bytes, "1.5KB"},
        Row{1000, scriptapi::Bitrate, "1000b/s"}, Row{2500000, scriptapi::Bitrate, "2.5Mb/s"},
        Row{999, scriptapi::Count, "999"}, Row{1000000, scriptapi::Count, "1M"},
        Row{1048576, scriptapi::Bytes, "1MB"}, Row{1001, scriptapi::Count, "1K"},
        Row{1234567, scriptapi::Count, "1.2M"}, Row{4294967295u, scriptapi::Count, "4.3G"},
        Row{4294967295u, scriptapi::Bytes, "4GB"}, Row{0, scriptapi::Count, "0"}})
    EXPECT_EQ(formatQuantity(row.value, row.kind), row.text) << row.value;
}

// The map of a stream whose record was left at its defaults: each quantity is empty text rather
// than 0, and only black_stream keeps a real value.
const char* kZeroStream =
    R"({"bitrate":"","transmitted_bytes":"","transmitted_packets":"","retransmitted_bytes":"",)"
    R"("retransmitted_packets":"","frame_resolution":"","frames_decoded":"","fps":"",)"
    R"("key_frames":"","delta_frames":"","fraction_lost":"","cumulative_lost":"","jitter":"",)"
    R"("nack_packets":"","nack_requests":"","black_stream":false})";

// The comparison is on the JSON text, so the order of the keys and the difference between a number
// and quoted text both count: jitter and fps are numbers when set, frames_decoded and
// nack_requests are text.
TEST(VideoFunctionsStatistics, APreparedRecordGivesItsMapExactly) {
  tvrq::types::VideoStatistics v;
  v.sourceWidth = 1280;
  v.sourceHeight = 720;
  v.scaledWidth = 640;
  v.scaledHeight = 360;
  v.sourceRate = 30;
  v.preEncoderRate = 0;
  v.postEncoderRate = 25;
  tvrq::types::VideoStreamStats& o = v.outgoing[0];
  // The rate of a single stream is divided by 1024 and cut: 1023 gives 0Kb/s, and the 2048000 set
  // for the incoming stream gives 2000Kb/s. The totals use the steps of 1000 instead.
  o.bitrate = 1023;
  o.transmittedBytes = 1536;
  o.transmittedPackets = 1000000;
  o.width = 1280;
  o.height = 720;
  o.codedRate = 25;
  o.flowingRate = 0; // no fps while nothing flows
  o.jitter = 7;
  o.blackStream = true;
  tvrq::types::VideoStreamStats& i = v.incoming[24];
  // Index 24 is the last incoming stream in the map; the 24 before it stay at their defaults and
  // must still appear.
  i.bitrate = 2048000;
  i.transmittedBytes = 1048576;
  i.codedRate = 15;
  i.flowingRate = 15;
  i.nackRequests = 3;
  v.p2p = true;
  tvrq::types::ScreenSharingStatistics ss;
  ss.bytesReceived = (1ull << 32) + 512; // the low 32 bits count
  ss.bytesSent = 0;
  ss.receiveBitrate = 1000;
  ss.sendBitrate = 500;

  std::string expected = "{";
  expected +=
      R"("out_720":{"bitrate":"0Kb/s","transmitted_bytes":"1.5KB","transmitted_packets":"1M",)"
      R"("retransmitted_bytes":"","retransmitted_packets":"","frame_resolution":"1280x720",)"
      R"("frames_decoded":"25","fps":"","key_frames":"","delta_frames":"","fraction_lost":"",)"
      R"("cumulative_lost":"","jitter":7,"nack_packets":"","nack_requests":"","black_stream":true},)";
  // The outgoing streams are named by height, with index 0 as out_720. The other two are written
  // out even though nothing was set for them.
  expected += std::string(R"("out_360":)") + kZeroStream + "," + R"("out_180":)" + kZeroStream;
  for (int n = 0; n < 24; ++n)
    expected += ",\"in_" + std::to_string(n) + "\":" + kZeroStream;
  expected +=
      R"(,"in_24":{"bitrate":"2000Kb/s","transmitted_bytes":"1MB","transmitted_packets":"",)"
      R"("retransmitted_bytes":"","retransmitted_packets":"","frame_resolution":"",)"
      R"("frames_decoded":"15","fps":15,"key_frames":"","delta_frames":"","fraction_lost":"",)"
      R"("cumulative_lost":"","jitter":"","nack_packets":"","nack_requests":"3",)"
      R"("black_stream":false})";
  // Both totals include screen sharing: 1023 + 500 = 1523 reads 1.5Kb/s, and 2048000 + 1000 =
  // 2049000 reads 2.0Mb/s, with its zero decimal kept.
  expected += R"(,"p2p_state":true,"out_bitrate":"1.5Kb/s","in_bitrate":"2.0Mb/s",)";
  expected += R"("out_all":"1.5KB","in_all":"1MB","ss_in":"512B","ss_out":"",)";
  expected += R"("ss_in_bitrate":"1000b/s","ss_out_bitrate":"500b/s",)";
  expected += R"("source_frame":"1280x720","scaled_frame":"640x360","source_rate":30,)";
  // A rate of 0 becomes empty text, as for pre_enc_rate, while 25 stays a number. overuse_enabled
  // is true without being set above, so it comes from the record's default.
  expected += R"("pre_enc_rate":"","post_enc_rate":25,"overuse_enabled":true})";
  EXPECT_EQ(json(scriptapi::statisticsMap(v, ss)), expected);
}

} // namespace
