// VP8 and VP9 on libvpx, in the real-time form a call needs: one encoder
// thread, no look-ahead, constant bitrate, quantizer 2-56 and frame dropping
// when the rate buffer falls below 30 %. VP8 encodes up to three simulcast
// layers from one input picture, each with a context of its own.

#include "MediaLayer/Logging.h"
#include "MediaLayer/VideoCodecs.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstring>

namespace vxmedia {

const char* CodecTypeToPayloadString(VideoCodecType type) {
  switch (type) {
  case kVideoCodecVP8:
    return "VP8";
  case kVideoCodecVP9:
    return "VP9";
  case kVideoCodecH264:
    return "H264";
  default:
    return "Generic";
  }
}

// ---- allocation --------------------------------------------------------------

bool VideoBitrateAllocation::SetBitrate(size_t s, size_t t, uint32_t bps) {
  if (s >= kMaxSpatial || t >= kMaxTemporal) return false;
  m_bps[s][t] = bps;
  // Kept apart from the rate, so that a layer explicitly set to 0 bit/s still counts as used in
  // IsSpatialLayerUsed.
  m_set[s][t] = true;
  return true;
}

uint32_t VideoBitrateAllocation::GetBitrate(size_t s, size_t t) const {
  return s < kMaxSpatial && t < kMaxTemporal ? m_bps[s][t] : 0;
}

uint32_t VideoBitrateAllocation::GetSpatialLayerSum(size_t s) const {
  uint32_t sum = 0;
  // The test on `s` sits in the loop condition: an index out of range runs no pass and gives 0
  // rather than reading past the table.
  for (size_t t = 0; s < kMaxSpatial && t < kMaxTemporal; ++t)
    sum += m_bps[s][t];
  return sum;
}

bool VideoBitrateAllocation::IsSpatialLayerUsed(size_t s) const {
  for (size_t t = 0; s < kMaxSpatial && t < kMaxTemporal; ++t)
    if (m_set[s][t]) return true;
  return false;
}

uint32_t VideoBitrateAllocation::get_sum_bps() const {
  uint32_t sum = 0;
  for (size_t s = 0; s < kMaxSpatial; ++s)
    sum += GetSpatialLayerSum(s);
  return sum;
}

namespace {

constexpr unsigned kMinQp = 2;
constexpr unsigned kMaxQp = 56;
constexpr unsigned kDropFrameThreshold = 30;

// Lowest layer first: each layer gets its target while the rate lasts, a
// layer that cannot get its minimum (and every one above it) is switched
// off, and the highest layer sent takes what is left up to its maximum.
// The lowest active layer is always sent, at least at its minimum.
class SimulcastAllocator : public VideoBitrateAllocator {
public:
  // Works on its own copy of the settings, so a change of layers or limits needs a new allocator.
  explicit SimulcastAllocator(const VideoCodec& codec) : m_codec(codec) {}

  VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters p) override {
    VideoBitrateAllocation a;
    const uint64_t total = p.total_bitrate_bps;
    if (m_codec.numberOfSimulcastStreams <= 1) {
      // The codec's rates are in kbit/s, the allocation's in bit/s. The total is raised to the
      // minimum first and capped afterwards, so the maximum wins should the two conflict; a
      // maximum of 0 means no cap. An inactive codec gets an empty allocation, which
      // VpxEncoder::SetRates takes as a switched-off layer.
      uint64_t bps = std::max<uint64_t>(total, uint64_t(m_codec.minBitrate) * 1000);
      if (m_codec.maxBitrate) bps = std::min<uint64_t>(bps, uint64_t(m_codec.maxBitrate) * 1000);
      if (m_codec.active) a.SetBitrate(0, 0, static_cast<uint32_t>(bps));
      return a;
    }
    const int n = std::min<int>(m_codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
    uint64_t left = total;
    int last = -1;
    uint64_t given[kMaxSimulcastStreams] = {};
    for (int i = 0; i < n; ++i) {
      const SimulcastStream& s = m_codec.simulcastStream[i];
      if (!s.active) continue;
      const uint64_t min = uint64_t(s.minBitrate) * 1000, target = uint64_t(s.targetBitrate) * 1000;
      // The first active layer skips this test (`last` is still -1) and so is sent even when the
      // total is below its minimum. For later ones the loop ends instead of going on, so no higher
      // layer is served past a starved one.
      if (last >= 0 && left < min) break;
      // Example with minimum/target/maximum of 50/150/200, 150/500/700 and 600/2500/2500 kbit/s
      // and a total of 1000: the first layer gets 150 (850 left), the second 500 (350 left), and
      // the third ends the loop because 350 is below 600. The second is then topped up to its
      // maximum of 700, and 150 kbit/s stay unspent.
      given[i] = std::max(min, std::min(std::max(target, min), left));
      // A lowest layer raised to its minimum may be given more than is left; taking the smaller
      // value keeps the unsigned remainder from wrapping around.
      left -= std::min(left, given[i]);
      last = i;
    }
    if (last >= 0) {
      const uint64_t max = uint64_t(m_codec.simulcastStream[last].maxBitrate) * 1000;
      // The inner maximum keeps a layer whose configured maximum lies below its share from losing
      // what it was already given.
      given[last] = std::min(std::max(max, given[last]), given[last] + left);
    }
    // Inactive layers below `last` still hold 0 here and are left unset.
    for (int i = 0; i <= last; ++i)
      if (given[i]) a.SetBitrate(i, 0, static_cast<uint32_t>(given[i]));
    return a;
  }

private:
  const VideoCodec m_codec;
};

class AllocatorFactory : public VideoBitrateAllocatorFactory {
public:
  std::unique_ptr<VideoBitrateAllocator> CreateVideoBitrateAllocator(const VideoCodec& c) override {
    return std::unique_ptr<VideoBitrateAllocator>(new SimulcastAllocator(c));
  }
};

// ---- encoder -----------------------------------------------------------------

class VpxEncoder : public VideoEncoder {
public:
  // Calls come in the order InitEncode and RegisterEncodeCompleteCallback, then Encode for each
  // picture with SetRates in between. There is no lock in here, so calls must not overlap; the
  // callback runs inside Encode, on the caller's thread.
  explicit VpxEncoder(VideoCodecType type) : m_type(type) {}
  ~VpxEncoder() override { Release(); }

  // All settings are checked before Release(), so a refused configuration leaves an encoder that
  // was already running as it was. Once past the checks the old contexts are gone, even if
  // building the new ones fails.
  int32_t InitEncode(const VideoCodec* c, const Settings&) override {
    if (!c || c->codecType != m_type || c->width == 0 || c->height == 0) {
      VXM_LOG(LS_ERROR, "[vpx] bad encoder settings");
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    const int layers = std::max<int>(1, c->numberOfSimulcastStreams);
    if (layers > kMaxSimulcastStreams || (layers > 1 && m_type != kVideoCodecVP8)) {
      VXM_LOG(LS_ERROR, "[vpx] " << layers << " simulcast layers are not supported for "
                                 << CodecTypeToPayloadString(m_type));
      return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
    }
    if (layers > 1) {
      // The highest layer must have the full picture size and no layer may exceed it, because
      // Encode starts from the input picture and works its way down from the last layer to the
      // first.
      const SimulcastStream& top = c->simulcastStream[layers - 1];
      if (top.width != c->width || top.height != c->height)
        return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
      for (int i = 0; i < layers; ++i)
        if (c->simulcastStream[i].width <= 0 || c->simulcastStream[i].height <= 0 ||
            c->simulcastStream[i].width > c->width || c->simulcastStream[i].height > c->height)
          return WEBRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
    }
    Release();
    m_codec = *c;
    m_fps = c->maxFramerate ? c->maxFramerate : 30;
    // Sized once, before any context is initialised, so that no element moves while libvpx has a
    // live context in it.
    m_layers.resize(layers);
    for (int i = 0; i < layers; ++i) {
      Layer& l = m_layers[i];
      l.width = layers > 1 ? c->simulcastStream[i].width : c->width;
      l.height = layers > 1 ? c->simulcastStream[i].height : c->height;
      // First target in kbit/s until SetRates brings a real one: a simulcast layer takes its
      // target or, if higher, its minimum; a single stream takes the start rate, else its minimum
      // but at least 300. The fallback of 100 below serves simulcast layers that have neither rate
      // set.
      const unsigned kbps =
          layers > 1
              ? std::max(c->simulcastStream[i].targetBitrate, c->simulcastStream[i].minBitrate)
              : (c->startBitrate ? c->startBitrate : std::max(c->minBitrate, 300u));
      if (!initLayer(l, kbps ? kbps : 100)) {
        // Also destroys the layers already built; the one that failed is skipped, as its `inited`
        // is still false.
        Release();
        return WEBRTC_VIDEO_CODEC_ERROR;
      }
      l.active = layers == 1 || c->simulcastStream[i].active;
      l.keyPending = true;
    }
    m_inited = true;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // Must be set before Encode, which otherwise reports an uninitialised encoder. The pointer is
  // not owned, and it survives Release and a new InitEncode.
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override {
    m_callback = cb;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // May be called repeatedly: clearing the layers leaves nothing to destroy a second time.
  int32_t Release() override {
    for (Layer& l : m_layers)
      if (l.inited) vpx_codec_destroy(&l.ctx);
    m_layers.clear();
    m_inited = false;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // `types` may be null, hold one entry per layer, or hold a single entry that speaks for all
  // layers. A request made there counts for this call only, whereas keyPending lasts until a key
  // frame really comes out.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override {
    if (!m_inited || !m_callback) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    const RefPtr<I420Buffer>& in = frame.video_frame_buffer();
    if (!in) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    // Timestamps are counted from the frame rate, not taken from the capture times, so they rise
    // by at least 1 with every picture, as libvpx demands. At 30 frames per second the step is
    // 3000 ticks, at 15 it is 6000. The count runs on across InitEncode.
    m_pts += std::max<int64_t>(1, 90000 / std::max<int64_t>(1, int64_t(m_fps)));
    // Highest layer first: each lower one scales from the layer above it,
    // which is cheaper than scaling every layer from the camera picture.
    const I420Buffer* source = in.get();
    for (int i = static_cast<int>(m_layers.size()) - 1; i >= 0; --i) {
      Layer& l = m_layers[i];
      const I420Buffer* pic = source;
      if (source->width() != l.width || source->height() != l.height) {
        // The scaled picture is kept from call to call and allocated anew only when the layer's
        // size changes.
        if (!l.scaled || l.scaled->width() != l.width || l.scaled->height() != l.height)
          l.scaled = I420Buffer::Create(l.width, l.height);
        if (!l.scaled) return WEBRTC_VIDEO_CODEC_MEMORY;
        l.scaled->ScaleFrom(*source);
        pic = l.scaled.get();
      }
      source = pic;
      // Tested only after scaling: a switched-off layer still has to hand its picture down as the
      // source for the layer below.
      if (!l.active) continue;
      bool key = l.keyPending;
      if (types && static_cast<size_t>(i) < types->size() &&
          (*types)[i] == VideoFrameType::kVideoFrameKey)
        key = true;
      // With three layers and the single entry {key}, the test above matches only layer 0; this
      // one extends the request to layers 1 and 2.
      if (types && types->size() == 1 && (*types)[0] == VideoFrameType::kVideoFrameKey) key = true;
      const int32_t r = encodeLayer(l, i, *pic, frame, key);
      // Layers run from the highest down, so after a failure the lower ones are not encoded for
      // this picture, while the higher ones may already have gone to the callback.
      if (r != WEBRTC_VIDEO_CODEC_OK) return r;
    }
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // Layer `i` takes the sum of spatial layer `i` of the allocation, and a sum of 0 switches it
  // off. This is how the allocator's decision to drop upper layers reaches the encoder.
  void SetRates(const RateControlParameters& p) override {
    if (!m_inited) return;
    // Refuses the whole update, bitrates included, and keeps the previous rates and frame rate.
    if (p.framerate_fps < 1.0) {
      VXM_LOG(LS_WARNING, "[vpx] frame rate " << p.framerate_fps << " ignored");
      return;
    }
    m_fps = p.framerate_fps;
    for (size_t i = 0; i < m_layers.size(); ++i) {
      Layer& l = m_layers[i];
      const uint32_t bps = p.bitrate.GetSpatialLayerSum(i);
      const bool wasActive = l.active;
      l.active = bps > 0;
      if (!l.active) continue;
      // A layer that starts again needs a key frame: its receiver has not
      // seen it for a while.
      if (!wasActive) l.keyPending = true;
      // Rounded to the nearest kbit/s, so 149600 bit/s become 150, and never below 1, so that a
      // layer counted as active does not end up with a target of 0.
      l.cfg.rc_target_bitrate = std::max<uint32_t>(1, (bps + 500) / 1000);
      // Applied to the running context. l.cfg still holds everything initLayer chose, so only the
      // target changes, and a failure is logged without stopping the other layers.
      if (vpx_codec_enc_config_set(&l.ctx, &l.cfg) != VPX_CODEC_OK)
        VXM_LOG(LS_ERROR, "[vpx] rate change failed: " << vpx_codec_error(&l.ctx));
    }
  }

  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    info.implementation_name = m_type == kVideoCodecVP8 ? "libvpx VP8" : "libvpx VP9";
    info.supports_simulcast = m_type == kVideoCodecVP8;
    return info;
  }

private:
  // One libvpx context with the state that belongs to it. `cfg` is kept for later rate changes,
  // and `keyPending` makes the next encoded picture a key frame.
  struct Layer {
    vpx_codec_ctx_t ctx{};
    vpx_codec_enc_cfg_t cfg{};
    bool inited = false;
    bool active = true;
    bool keyPending = true;
    int width = 0;
    int height = 0;
    RefPtr<I420Buffer> scaled;
  };

  bool initLayer(Layer& l, unsigned kbps) {
    vpx_codec_iface_t* iface = m_type == kVideoCodecVP8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
    if (vpx_codec_enc_config_default(iface, &l.cfg, 0) != VPX_CODEC_OK) return false;
    l.cfg.g_w = l.width;
    l.cfg.g_h = l.height;
    l.cfg.g_threads = 1;
    // Without look-ahead each picture's data comes out of the same call that put it in.
    // encodeLayer depends on this: it stamps the output with the timestamp and rotation of the
    // picture just given.
    l.cfg.g_lag_in_frames = 0;
    l.cfg.g_timebase.num = 1;
    // The unit of m_pts and of the duration passed in encodeLayer; all three have to change
    // together.
    l.cfg.g_timebase.den = 90000;
    l.cfg.g_pass = VPX_RC_ONE_PASS;
    l.cfg.g_error_resilient = 0;
    l.cfg.rc_end_usage = VPX_CBR;
    l.cfg.rc_min_quantizer = kMinQp;
    l.cfg.rc_max_quantizer = kMaxQp;
    // Lets the rate control skip pictures, in which case encodeLayer finds no data and reports a
    // drop.
    l.cfg.rc_dropframe_thresh = kDropFrameThreshold;
    l.cfg.rc_resize_allowed = 0;
    l.cfg.rc_undershoot_pct = 100;
    l.cfg.rc_overshoot_pct = 15;
    // The three buffer sizes are in milliseconds of data at the target bitrate, so they scale with
    // it: at 500 kbit/s, 1000 ms stand for 500 kbit.
    l.cfg.rc_buf_initial_sz = 500;
    l.cfg.rc_buf_optimal_sz = 600;
    l.cfg.rc_buf_sz = 1000;
    l.cfg.rc_target_bitrate = kbps;
    // The encoder may also place key frames by itself, at the latest after 3000 pictures (100 s at
    // 30 per second). That is why encodeLayer reads the frame type from the output and not from
    // its `key` argument.
    l.cfg.kf_mode = VPX_KF_AUTO;
    l.cfg.kf_max_dist = 3000;
    if (vpx_codec_enc_init(&l.ctx, iface, &l.cfg, 0) != VPX_CODEC_OK) {
      VXM_LOG(LS_ERROR, "[vpx] encoder init failed: " << vpx_codec_error(&l.ctx));
      return false;
    }
    l.inited = true;
    if (m_type == kVideoCodecVP8) {
      // For VP8 in real-time mode a negative value fixes the speed; a positive one would let the
      // encoder adapt it to the time it measures.
      vpx_codec_control(&l.ctx, VP8E_SET_CPUUSED, -6);
      vpx_codec_control(&l.ctx, VP8E_SET_NOISE_SENSITIVITY, 0);
      vpx_codec_control(&l.ctx, VP8E_SET_STATIC_THRESHOLD, 1);
      vpx_codec_control(&l.ctx, VP8E_SET_TOKEN_PARTITIONS, 0);
      // Limits a key frame to three times the average picture's share: at 300 kbit/s and 30
      // pictures per second that is 30 kbit instead of 10. This keeps a key frame from flooding
      // the link.
      vpx_codec_control(&l.ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
    } else {
      vpx_codec_control(&l.ctx, VP8E_SET_CPUUSED, 8);
      // Mode 3 is cyclic refresh, which renews the picture a part at a time and suits constant
      // bitrate.
      vpx_codec_control(&l.ctx, VP9E_SET_AQ_MODE, 3);
      vpx_codec_control(&l.ctx, VP9E_SET_ROW_MT, 0);
      vpx_codec_control(&l.ctx, VP9E_SET_NOISE_SENSITIVITY, 0);
      vpx_codec_control(&l.ctx, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
    }
    return true;
  }

  // `pic` must already have the layer's size, as the image is described by l.width and l.height.
  int32_t encodeLayer(Layer& l, int index, const I420Buffer& pic, const VideoFrame& frame,
                      bool key) {
    // Wrapped over the picture's own planes (a null data pointer would make
    // libvpx allocate a picture of its own).
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, l.width, l.height, 1, const_cast<uint8_t*>(pic.DataY()));
    // Wrapping derives the chroma planes from one contiguous block, so planes and strides are
    // replaced with the buffer's own. The image owns nothing and needs no freeing; the casts are
    // there because vpx_image_t has only non-const pointers.
    img.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(pic.DataY());
    img.planes[VPX_PLANE_U] = const_cast<uint8_t*>(pic.DataU());
    img.planes[VPX_PLANE_V] = const_cast<uint8_t*>(pic.DataV());
    img.stride[VPX_PLANE_Y] = pic.StrideY();
    img.stride[VPX_PLANE_U] = pic.StrideU();
    img.stride[VPX_PLANE_V] = pic.StrideV();
    const unsigned long duration = static_cast<unsigned long>(90000 / std::max(1.0, m_fps));
    if (vpx_codec_encode(&l.ctx, &img, m_pts, duration, key ? VPX_EFLAG_FORCE_KF : 0,
                         VPX_DL_REALTIME) != VPX_CODEC_OK) {
      VXM_LOG(LS_ERROR, "[vpx] encode failed: " << vpx_codec_error(&l.ctx));
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // One image serves all layers in turn. Its bytes are replaced when the next layer is encoded,
    // so the callback has to use or copy them before it returns.
    m_image.Clear();
    bool isKey = false;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&l.ctx, &iter)) {
      // The encoder can also emit packets of other kinds, such as statistics, which are not part
      // of the stream.
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      m_image.Append(static_cast<const uint8_t*>(pkt->data.frame.buf), pkt->data.frame.sz);
      isKey = isKey || (pkt->data.frame.flags & VPX_FRAME_IS_KEY);
    }
    if (m_image.size() == 0) {
      // The rate control dropped the picture; a pending key frame stays
      // pending.
      m_callback->OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByEncoder);
      return WEBRTC_VIDEO_CODEC_OK;
    }
    // Any key frame satisfies the pending request, including one the encoder placed by itself.
    if (isKey) l.keyPending = false;
    m_image._encodedWidth = l.width;
    m_image._encodedHeight = l.height;
    m_image._frameType = isKey ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    m_image.SetTimestamp(frame.timestamp());
    m_image.capture_time_ms_ = frame.render_time_ms();
    m_image.rotation_ = frame.rotation();
    m_image.SetSpatialIndex(index);
    // Read back on the 0 to 63 scale that the quantizer limits above use; qp_ is set only if
    // libvpx answers.
    int qp = -1;
    if (vpx_codec_control(&l.ctx, VP8E_GET_LAST_QUANTIZER_64, &qp) == VPX_CODEC_OK)
      m_image.qp_ = qp;
    CodecSpecificInfo info;
    info.codecType = m_type;
    info.simulcastIdx = index;
    m_callback->OnEncodedImage(m_image, &info);
    return WEBRTC_VIDEO_CODEC_OK;
  }

  const VideoCodecType m_type;
  VideoCodec m_codec;
  std::vector<Layer> m_layers;
  EncodedImageCallback* m_callback = nullptr;
  EncodedImage m_image;
  double m_fps = 30;
  int64_t m_pts = 0;
  bool m_inited = false;
};

// ---- decoder -----------------------------------------------------------------

class VpxDecoder : public VideoDecoder {
public:
  explicit VpxDecoder(VideoCodecType type) : m_type(type), m_pool(32) {}
  ~VpxDecoder() override { Release(); }

  // A null codec is accepted and leaves the type to the constructor. Calling it again replaces the
  // context, and since the new one has no references, decoding waits for a key frame.
  int32_t InitDecode(const VideoCodec* c, int32_t) override {
    if (c && c->codecType != m_type) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    Release();
    vpx_codec_dec_cfg_t cfg{};
    cfg.threads = 1;
    vpx_codec_iface_t* iface = m_type == kVideoCodecVP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
    if (vpx_codec_dec_init(&m_ctx, iface, &cfg, 0) != VPX_CODEC_OK) {
      VXM_LOG(LS_ERROR, "[vpx] decoder init failed: " << vpx_codec_error(&m_ctx));
      return WEBRTC_VIDEO_CODEC_MEMORY;
    }
    m_inited = true;
    m_keyFrameSeen = false;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // Gives at most one picture to the callback, before returning. The frame type is taken from
  // `image`, not from the data, so the caller must have set it correctly.
  int32_t Decode(const EncodedImage& image, bool missingFrames, int64_t renderTimeMs) override {
    if (!m_inited || !m_callback) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (!image.data() || image.size() == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    if (image._frameType == VideoFrameType::kVideoFrameKey) {
      m_keyFrameSeen = true;
    } else if (!m_keyFrameSeen || missingFrames) {
      // A delta picture means nothing without its references.
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // libvpx takes the length as an unsigned int; a larger size would be cut off in the cast.
    if (image.size() > 0xFFFFFFFFu ||
        vpx_codec_decode(&m_ctx, image.data(), static_cast<unsigned>(image.size()), nullptr,
                         VPX_DL_REALTIME) != VPX_CODEC_OK) {
      VXM_LOG(LS_WARNING, "[vpx] decode failed: " << vpx_codec_error(&m_ctx));
      m_keyFrameSeen = false; // the references are now unknown
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    vpx_codec_iter_t iter = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&m_ctx, &iter);
    if (!img) return WEBRTC_VIDEO_CODEC_OK; // nothing to show (an invisible frame)
    // VP9 streams can carry other chroma formats or bit depths, whose planes the I420 copy below
    // would misread.
    if (img->fmt != VPX_IMG_FMT_I420) {
      VXM_LOG(LS_WARNING, "[vpx] unsupported decoded format " << img->fmt);
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    RefPtr<I420Buffer> b = m_pool.CreateBuffer(img->d_w, img->d_h);
    // Only the output is lost: the decoder has already updated its references, so m_keyFrameSeen
    // stays set and the next delta picture can be decoded.
    if (!b) {
      VXM_LOG(LS_WARNING, "[vpx] no free picture buffer: decoded picture dropped");
      return WEBRTC_VIDEO_CODEC_MEMORY;
    }
    // Copied because libvpx's picture is valid only until the next decode call, while the receiver
    // of the frame may hold it longer.
    libyuv::I420Copy(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                     img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V],
                     b->MutableDataY(), b->StrideY(), b->MutableDataU(), b->StrideU(),
                     b->MutableDataV(), b->StrideV(), img->d_w, img->d_h);
    VideoFrame frame(b, image.Timestamp(), renderTimeMs, image.rotation_);
    m_callback->Decoded(frame);
    return WEBRTC_VIDEO_CODEC_OK;
  }

  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
    m_callback = cb;
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // Also run by InitDecode and the destructor, hence the test for a live context. The callback
  // stays registered.
  int32_t Release() override {
    if (m_inited) vpx_codec_destroy(&m_ctx);
    m_inited = false;
    m_pool.Release();
    return WEBRTC_VIDEO_CODEC_OK;
  }

  const char* ImplementationName() const override {
    return m_type == kVideoCodecVP8 ? "libvpx VP8" : "libvpx VP9";
  }

private:
  const VideoCodecType m_type;
  vpx_codec_ctx_t m_ctx{};
  bool m_inited = false;
  bool m_keyFrameSeen = false;
  DecodedImageCallback* m_callback = nullptr;
  I420BufferPool m_pool;
};

// Names are compared exactly, case included; anything else counts as generic and is refused by
// supported().
VideoCodecType typeOf(const SdpVideoFormat& f) {
  if (f.name == "VP8") return kVideoCodecVP8;
  if (f.name == "VP9") return kVideoCodecVP9;
  if (f.name == "H264") return kVideoCodecH264;
  return kVideoCodecGeneric;
}

std::vector<SdpVideoFormat> vpxFormats() {
  return {SdpVideoFormat("VP8"), SdpVideoFormat("VP9")};
}

// `what` only completes the log message ("encoder" or "decoder"). H264 is recognised so that its
// refusal can be told apart from an unknown format.
bool supported(const SdpVideoFormat& f, const char* what) {
  const VideoCodecType t = typeOf(f);
  if (t == kVideoCodecVP8 || t == kVideoCodecVP9) return true;
  if (t == kVideoCodecH264)
    VXM_LOG(LS_WARNING, "[vpx] H264 " << what << " refused: not available (licensing)");
  else
    VXM_LOG(LS_WARNING, "[vpx] no " << what << " for video format \"" << f.name << "\"");
  return false;
}

class EncoderFactory : public VideoEncoderFactory {
public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return vpxFormats(); }
  // Returns null for a refused format, so the caller has to check. The type chosen here is the one
  // InitEncode later compares with the codec settings.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& f) override {
    if (!supported(f, "encoder")) return nullptr;
    return std::unique_ptr<VideoEncoder>(new VpxEncoder(typeOf(f)));
  }
};

class DecoderFactory : public VideoDecoderFactory {
public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return vpxFormats(); }
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& f) override {
    if (!supported(f, "decoder")) return nullptr;
    return std::unique_ptr<VideoDecoder>(new VpxDecoder(typeOf(f)));
  }
};

} // namespace

// The caller owns the factory; the encoders it creates hold no reference to it and may outlive it.
std::unique_ptr<VideoEncoderFactory> CreateBuiltinVideoEncoderFactory() {
  return std::unique_ptr<VideoEncoderFactory>(new EncoderFactory);
}

std::unique_ptr<VideoDecoderFactory> CreateBuiltinVideoDecoderFactory() {
  return std::unique_ptr<VideoDecoderFactory>(new DecoderFactory);
}

std::unique_ptr<VideoBitrateAllocatorFactory> CreateBuiltinVideoBitrateAllocatorFactory() {
  return std::unique_ptr<VideoBitrateAllocatorFactory>(new AllocatorFactory);
}

} // namespace vxmedia
