/*
 * Passes the scripts' video settings to the meeting's video feature and turns its statistics into
 * a map of mostly display texts. The self view, the mirroring and the idle check take the video of
 * SdkAPI::session(); the other calls that use the video want the active session's. A setting made
 * while there is no such video is dropped, not kept for later. For the statistics,
 * sapi_getVideoStatistics fetches two structures, and statisticsMap, which needs no session,
 * formats them through formatQuantity and the small helpers around it.
 */
#include "script-api-impl/Video.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "UIValue/TextConvert.h"
#include "script-api-impl/Guard.h"

#include <cstdio>
#include <string>

using sciter::value;
using scriptapi::guarded;

namespace {

// The video facade of the session (any: true) or of the active session.
tvrq::meeting::MeetingVideoFeature* videoOf(bool any) {
  // The pointer is looked up for each call and not stored. Null means no session or a session
  // without video, and the callers test for it.
  auto session = any ? SdkAPI::session() : SdkAPI::activeSession();
  return session ? session->video() : nullptr;
}

// A string's text; `otherwise` for any other value.
std::u16string textOr(const value& v, const char16_t* otherwise) {
  return v.is_string() ? std::u16string(v.get_chars()) : std::u16string(otherwise);
}

} // namespace

value sapi_enableSelfView(value flag) {
  return guarded("enableSelfView", [&] {
    if (auto* video = videoOf(true)) video->enableSelfView(flag.get(false));
    return value();
  });
}

value sapi_enableSelfMirroring(value flag) {
  return guarded("enableSelfMirroring", [&] {
    if (auto* video = videoOf(true)) video->enableSelfMirroring(flag.get(false));
    return value();
  });
}

value sapi_setNumberOfReceiveStreams(value mode) {
  return guarded("setNumberOfReceiveStreams", [&] {
    const std::u16string text = textOr(mode, u"auto");
    // The two texts ask for one or two streams fewer than the default of 6. "auto", unknown text
    // and values that are not strings give 6.
    const int streams = text == u"1_less_streams" ? 5 : text == u"2_less_streams" ? 4 : 6;
    if (auto* video = videoOf(false)) video->setReceiveStreamsNumber(streams);
    return value();
  });
}

value sapi_forceCaptureOveruse(value flag) {
  return guarded("forceCaptureOveruse", [&] {
    if (auto* video = videoOf(false)) video->forceCaptureOveruse(flag.get(false));
    return value();
  });
}

value sapi_allowRenderOveruse(value flag) {
  return guarded("allowRenderOveruse", [&] {
    auto* video = videoOf(false);
    if (!video) return value();
    video->enableRenderOveruse(flag.get(false));
    // Sent when there was a video to set, so without one the scripts hear of no change. It carries
    // the flag as the scripts gave it.
    IAppUI::instance()->sendEvent(u"video.conference.render_overuse.changed", flag);
    return value();
  });
}

value sapi_getVideoSource(value id) {
  return guarded("getVideoSource", [&] {
    auto* video = videoOf(false);
    if (!video) return value();
    return value(video->getVideoSource(static_cast<tvrq::types::SessionId>(id.get(0))));
  });
}

value sapi_setVideoLayout(value layout) {
  return guarded("setVideoLayout", [&] {
    // True stands for the gallery. A layout that is no string counts as gallery, any other text as
    // the sidebar. The word is compared in lower case here, whereas sapi_setConferenceMode expects
    // "Gallery".
    if (auto* video = videoOf(false))
      video->setVideoLayout(textOr(layout, u"gallery") == u"gallery");
    return value();
  });
}

value sapi_getVideoLayout() {
  return guarded("getVideoLayout", [] {
    auto* video = videoOf(false);
    if (!video) return value();
    value map = value::make_map();
    map.set_item("layout", value(video->getVideoLayout() != 0 ? u"gallery" : u"sidebar"));
    return map;
  });
}

value sapi_setViewLayoutFormat(value minWidth, value minHeight, value maxWidth, value maxHeight) {
  return guarded("setViewLayoutFormat", [&] {
    auto* video = videoOf(false);
    if (!video) return value();
    // A bound that cannot be read as an integer becomes 0.
    const int minW = minWidth.get(0), minH = minHeight.get(0);
    const int maxW = maxWidth.get(0), maxH = maxHeight.get(0);
    VXLOG(Log::INF, "Set view layout format minW=%d minH=%d maxW=%d maxH=%d", minW, minH, maxW,
          maxH);
    tvrq::types::VideoSize minimum, maximum;
    minimum.width = static_cast<uint32_t>(minW);
    minimum.height = static_cast<uint32_t>(minH);
    maximum.width = static_cast<uint32_t>(maxW);
    maximum.height = static_cast<uint32_t>(maxH);
    video->setViewLayoutFormat(minimum, maximum);
    return value();
  });
}

value sapi_setViewLayoutFlags(value flags) {
  return guarded("setViewLayoutFlags", [&] {
    auto* video = videoOf(false);
    if (!video) return value();
    const int f = flags.get(0);
    VXLOG(Log::INF, "Set view layout flags %d", f);
    video->setViewLayoutFlags(f);
    return value();
  });
}

value sapi_rewindSidebar(value direction, value count) {
  return guarded("rewindSidebar", [&] {
    const int n = count.get(0);
    // Backwards is a negative count: 3 with "back" gives -3. A direction that is no string counts
    // as forward.
    if (auto* video = videoOf(false))
      video->rewindSecondaryStreams(textOr(direction, u"forward") == u"forward" ? n : -n);
    return value();
  });
}

value sapi_presentersStack(value, value) {
  return value();
}

value sapi_isAddonIdle(value timeout) {
  return guarded("isAddonIdle", value(true), [&] {
    auto* video = videoOf(true);
    // Without a video there is nothing to process, which counts as idle.
    if (!video) return value(true);
    // The timeout is read as a floating-point number and cut to a whole one: 2.9 becomes 2.
    return value(video->isVideoProcessingIdle(static_cast<int>(timeout.get(0.0))));
  });
}

namespace scriptapi {

// Scales the number by a prefix and prints at most one decimal. 1536 as Bytes is divided once, to
// 1.5, and gives "1.5KB"; 1500 gives "1.5Kb/s" as Bitrate and "1.5K" as Count.
std::string formatQuantity(uint32_t v, QuantityKind kind) {
  const float base = kind == Bytes ? 1024.0f : 1000.0f;
  const char* unit = kind == Bytes ? "B" : kind == Bitrate ? "b" : "";
  const char* suffix = kind == Bitrate ? "/s" : "";
  static const char* const prefixes[] = {"K", "M", "G", "T"};
  float x = static_cast<float>(v);
  const char* prefix = "";
  // Strictly greater: 1024 bytes stay "1024B", while 1025 become "1KB".
  if (x > base) {
    for (const char* p : prefixes) {
      x /= base;
      prefix = p;
      // Stops once the value is below the base. 1048576 bytes are still 1024 after the first
      // division, so they go on to 1 and give "1MB".
      if (!(base <= x)) break;
    }
  }
  // Rounds to hundredths first, so that a value such as 1.001 counts as whole and is printed
  // without a decimal.
  x = static_cast<float>(static_cast<int64_t>(x * 100.0f + 0.5f)) / 100.0f;
  char number[64];
  if (x == static_cast<float>(static_cast<int64_t>(x)))
    snprintf(number, sizeof number, "%.0f", static_cast<double>(x));
  else
    snprintf(number, sizeof number, "%.1f", static_cast<double>(x));
  return std::string(number) + prefix + unit + suffix;
}

namespace {

// Zero becomes empty text and not "0B", so the scripts cannot tell a counter at zero from one
// without data.
value quantityOrEmpty(uint32_t v, QuantityKind kind) {
  return v ? json::to_val(formatQuantity(v, kind)) : value(u"");
}

std::string sizeText(uint32_t w, uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

value streamMap(const tvrq::types::VideoStreamStats& s) {
  value m = value::make_map();
  // Whole units of 1024 with the fraction cut off, unlike the totals, which formatQuantity scales
  // by 1000: 1500000 gives "1464Kb/s" here and "1.5Mb/s" there.
  m.set_item("bitrate",
             s.bitrate ? json::to_val(std::to_string(s.bitrate / 1024) + "Kb/s") : value(u""));
  m.set_item("transmitted_bytes", quantityOrEmpty(s.transmittedBytes, Bytes));
  m.set_item("transmitted_packets", quantityOrEmpty(s.transmittedPackets, Count));
  m.set_item("retransmitted_bytes", quantityOrEmpty(s.retransmittedBytes, Bytes));
  m.set_item("retransmitted_packets", quantityOrEmpty(s.retransmittedPackets, Count));
  m.set_item("frame_resolution", s.width ? json::to_val(sizeText(s.width, s.height)) : value(u""));
  m.set_item("frames_decoded", quantityOrEmpty(s.codedRate, Count));
  m.set_item("fps", s.flowingRate ? value(static_cast<int>(s.codedRate)) : value(u""));
  m.set_item("key_frames", quantityOrEmpty(s.keyFrames, Count));
  m.set_item("delta_frames", quantityOrEmpty(s.deltaFrames, Count));
  m.set_item("fraction_lost", quantityOrEmpty(s.fractionLost, Count));
  m.set_item("cumulative_lost", quantityOrEmpty(s.cumulativeLost, Count));
  m.set_item("jitter", s.jitter ? value(static_cast<int>(s.jitter)) : value(u""));
  m.set_item("nack_packets", quantityOrEmpty(s.nackPackets, Count));
  m.set_item("nack_requests", quantityOrEmpty(s.nackRequests, Count));
  m.set_item("black_stream", value(s.blackStream));
  return m;
}

// The rates are signed; zero and negative ones give empty text.
value rateOrEmpty(int32_t rate) {
  return rate >= 1 ? value(static_cast<int>(rate)) : value(u"");
}

} // namespace

// Builds the same keys whatever streams are running: 3 outgoing, 25 incoming, then the totals and
// frame sizes. A stream whose counters are zero still has its map, with empty texts and the
// black_stream boolean.
value statisticsMap(const tvrq::types::VideoStatistics& v,
                    const tvrq::types::ScreenSharingStatistics& ss) {
  value m = value::make_map();
  static const char* const out[] = {"out_720", "out_360", "out_180"};
  for (int i = 0; i < 3; ++i)
    m.set_item(out[i], streamMap(v.outgoing[i]));
  for (int i = 0; i < 25; ++i)
    m.set_item(("in_" + std::to_string(i)).c_str(), streamMap(v.incoming[i]));
  m.set_item("p2p_state", value(v.p2p));

  const uint32_t ssIn = static_cast<uint32_t>(ss.bytesReceived);
  const uint32_t ssOut = static_cast<uint32_t>(ss.bytesSent);
  const uint32_t ssInRate = static_cast<uint32_t>(ss.receiveBitrate);
  const uint32_t ssOutRate = static_cast<uint32_t>(ss.sendBitrate);
  // The totals begin with the screen sharing and then add the streams, so ss_out is already part
  // of out_all: 1024 shared bytes and one stream of 512 give 1536, shown as "1.5KB". The sums are
  // unsigned 32-bit, modulo 2^32.
  uint32_t outBitrate = ssOutRate, inBitrate = ssInRate, outAll = ssOut, inAll = ssIn;
  for (const auto& s : v.outgoing) {
    outBitrate += s.bitrate;
    outAll += s.transmittedBytes;
  }
  for (const auto& s : v.incoming) {
    inBitrate += s.bitrate;
    // transmittedBytes serves both directions: for an incoming stream it goes into the received
    // total.
    inAll += s.transmittedBytes;
  }
  m.set_item("out_bitrate", quantityOrEmpty(outBitrate, Bitrate));
  m.set_item("in_bitrate", quantityOrEmpty(inBitrate, Bitrate));
  m.set_item("out_all", quantityOrEmpty(outAll, Bytes));
  m.set_item("in_all", quantityOrEmpty(inAll, Bytes));
  m.set_item("ss_in", quantityOrEmpty(ssIn, Bytes));
  m.set_item("ss_out", quantityOrEmpty(ssOut, Bytes));
  m.set_item("ss_in_bitrate", quantityOrEmpty(ssInRate, Bitrate));
  m.set_item("ss_out_bitrate", quantityOrEmpty(ssOutRate, Bitrate));
  // A side of 0 gives empty text and not a size such as "1280x0".
  m.set_item("source_frame", v.sourceWidth && v.sourceHeight
                                 ? json::to_val(sizeText(v.sourceWidth, v.sourceHeight))
                                 : value(u""));
  m.set_item("scaled_frame", v.scaledWidth && v.scaledHeight
                                 ? json::to_val(sizeText(v.scaledWidth, v.scaledHeight))
                                 : value(u""));
  m.set_item("source_rate", rateOrEmpty(v.sourceRate));
  m.set_item("pre_enc_rate", rateOrEmpty(v.preEncoderRate));
  m.set_item("post_enc_rate", rateOrEmpty(v.postEncoderRate));
  // True when the scaled size is known and differs from the source in both directions: 1280x720
  // scaled to 640x360 counts, 960x720 does not, because the height is the same.
  m.set_item("overuse_enabled",
             value(v.scaledWidth != v.sourceWidth && v.scaledHeight != v.sourceHeight &&
                   v.scaledWidth != 0 && v.scaledHeight != 0));
  return m;
}

} // namespace scriptapi

value sapi_getVideoStatistics(value) {
  return guarded("getVideoStatistics", [] {
    auto* video = videoOf(false);
    if (!video) return value();
    // Two readings taken one after the other, so the screen sharing figures can be slightly newer
    // than the video's.
    const tvrq::types::VideoStatistics v = video->getVideoStatistics();
    const tvrq::types::ScreenSharingStatistics ss = video->getScreenSharingStatistics();
    return scriptapi::statisticsMap(v, ss);
  });
}
