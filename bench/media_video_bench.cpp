// The media layer's video path against the libraries called directly, in
// the same run: three VP8 layers (720p, 360p, 180p) per camera picture
// through the layer's encoder factory against three libvpx encoders with
// the same settings fed the same pictures (target: at least 0.9), and a
// camera's MJPEG and YUY2 pictures to I420 through the layer's capture
// conversion (pooled buffers, warmed) against libyuv (target: at least
// 0.95).

#include "RateReporter.h"

#include "MediaLayer/V4l2Capture.h"
#include "MediaLayer/VideoCodecs.h"
#include "platform/media/testing/VideoPictures.h"

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdio>

namespace {

using namespace vxmedia;

constexpr int kW[] = {320, 640, 1280}, kH[] = {180, 360, 720};
constexpr unsigned kKbps[] = {150, 240, 600};
constexpr int kPictures = 30;

const std::vector<RefPtr<I420Buffer>>& pictures() {
  static const std::vector<RefPtr<I420Buffer>> p = [] {
    std::vector<RefPtr<I420Buffer>> v;
    for (int i = 0; i < kPictures; ++i)
      v.push_back(mediatest::movingPicture(1280, 720, i * 4));
    return v;
  }();
  return p;
}

struct Sink : EncodedImageCallback {
  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*) override {
    bytes += image.size();
    return Result();
  }
  size_t bytes = 0;
};

void BM_Vp8ThreeLayersLayer(benchmark::State& state) {
  auto enc = CreateBuiltinVideoEncoderFactory()->CreateVideoEncoder(SdpVideoFormat("VP8"));
  VideoCodec c;
  c.codecType = kVideoCodecVP8;
  c.width = 1280;
  c.height = 720;
  c.maxFramerate = 30;
  c.numberOfSimulcastStreams = 3;
  for (int i = 0; i < 3; ++i) {
    c.simulcastStream[i].width = kW[i];
    c.simulcastStream[i].height = kH[i];
    c.simulcastStream[i].minBitrate = kKbps[i];
    c.simulcastStream[i].targetBitrate = kKbps[i];
    c.simulcastStream[i].maxBitrate = kKbps[i];
  }
  enc->InitEncode(&c, VideoEncoder::Settings(1, 1200));
  Sink sink;
  enc->RegisterEncodeCompleteCallback(&sink);
  int i = 0;
  for (auto _ : state) {
    VideoFrame f(pictures()[i % kPictures], uint32_t(i) * 3000, i * 33, kVideoRotation_0);
    enc->Encode(f, nullptr);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes/frame"] = double(sink.bytes) / double(std::max(1, i));
}

// The same three encoders, configured as the layer configures them.
void BM_Vp8ThreeLayersLibvpx(benchmark::State& state) {
  vpx_codec_ctx_t ctx[3];
  RefPtr<I420Buffer> scaled[3];
  for (int l = 0; l < 3; ++l) {
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = kW[l];
    cfg.g_h = kH[l];
    cfg.g_threads = 1;
    cfg.g_lag_in_frames = 0;
    cfg.g_timebase = {1, 90000};
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_error_resilient = 0;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_min_quantizer = 2;
    cfg.rc_max_quantizer = 56;
    cfg.rc_dropframe_thresh = 30;
    cfg.rc_resize_allowed = 0;
    cfg.rc_undershoot_pct = 100;
    cfg.rc_overshoot_pct = 15;
    cfg.rc_buf_initial_sz = 500;
    cfg.rc_buf_optimal_sz = 600;
    cfg.rc_buf_sz = 1000;
    cfg.rc_target_bitrate = kKbps[l];
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = 3000;
    vpx_codec_enc_init(&ctx[l], vpx_codec_vp8_cx(), &cfg, 0);
    vpx_codec_control(&ctx[l], VP8E_SET_CPUUSED, -6);
    vpx_codec_control(&ctx[l], VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&ctx[l], VP8E_SET_STATIC_THRESHOLD, 1);
    vpx_codec_control(&ctx[l], VP8E_SET_TOKEN_PARTITIONS, 0);
    vpx_codec_control(&ctx[l], VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
    scaled[l] = I420Buffer::Create(kW[l], kH[l]);
  }
  size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    const I420Buffer* src = pictures()[i % kPictures].get();
    for (int l = 2; l >= 0; --l) {
      const I420Buffer* pic = src;
      if (src->width() != kW[l]) {
        libyuv::I420Scale(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                          src->StrideV(), src->width(), src->height(), scaled[l]->MutableDataY(),
                          scaled[l]->StrideY(), scaled[l]->MutableDataU(), scaled[l]->StrideU(),
                          scaled[l]->MutableDataV(), scaled[l]->StrideV(), kW[l], kH[l],
                          libyuv::kFilterBox);
        pic = scaled[l].get();
      }
      src = pic;
      vpx_image_t img;
      vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW[l], kH[l], 1, const_cast<uint8_t*>(pic->DataY()));
      img.planes[0] = const_cast<uint8_t*>(pic->DataY());
      img.planes[1] = const_cast<uint8_t*>(pic->DataU());
      img.planes[2] = const_cast<uint8_t*>(pic->DataV());
      img.stride[0] = pic->StrideY();
      img.stride[1] = pic->StrideU();
      img.stride[2] = pic->StrideV();
      vpx_codec_encode(&ctx[l], &img, int64_t(i + 1) * 3000, 3000, i == 0 ? VPX_EFLAG_FORCE_KF : 0,
                       VPX_DL_REALTIME);
      vpx_codec_iter_t it = nullptr;
      std::vector<uint8_t> out;
      while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&ctx[l], &it))
        if (p->kind == VPX_CODEC_CX_FRAME_PKT) {
          const auto* b = static_cast<const uint8_t*>(p->data.frame.buf);
          out.insert(out.end(), b, b + p->data.frame.sz);
        }
      bytes += out.size();
      int qp;
      vpx_codec_control(&ctx[l], VP8E_GET_LAST_QUANTIZER_64, &qp);
    }
    ++i;
  }
  for (auto& c : ctx)
    vpx_codec_destroy(&c);
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes/frame"] = double(bytes) / double(std::max(1, i));
}

const std::vector<uint8_t>& mjpeg() {
  static const std::vector<uint8_t> j = mediatest::jpegPicture(1280, 720, 1);
  return j;
}

const std::vector<uint8_t>& yuy2() {
  static const std::vector<uint8_t> y = [] {
    std::vector<uint8_t> v(1280 * 720 * 2);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<uint8_t>(i * 7 + i / 2560);
    return v;
  }();
  return y;
}

void convertLayer(benchmark::State& state, VideoType type, const std::vector<uint8_t>& bytes) {
  I420BufferPool pool(4);
  VideoCaptureCapability f;
  f.width = 1280;
  f.height = 720;
  f.videoType = type;
  RefPtr<I420Buffer> out;
  V4l2Capture::convertCaptured(bytes.data(), bytes.size(), bytes.size(), f, kVideoRotation_0, pool,
                               &out); // warm the pool
  out = nullptr;
  for (auto _ : state) {
    if (!V4l2Capture::convertCaptured(bytes.data(), bytes.size(), bytes.size(), f, kVideoRotation_0,
                                      pool, &out))
      state.SkipWithError("conversion failed");
    out = nullptr;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MjpegToI420Layer(benchmark::State& state) {
  convertLayer(state, VideoType::kMJPEG, mjpeg());
}
void BM_Yuy2ToI420Layer(benchmark::State& state) {
  convertLayer(state, VideoType::kYUY2, yuy2());
}

// The same work by libyuv alone, over the whole picture: the JPEG decoded,
// its full range to RGB, then limited-range I420.
void BM_MjpegToI420Libyuv(benchmark::State& state) {
  auto full = I420Buffer::Create(1280, 720), b = I420Buffer::Create(1280, 720);
  std::vector<uint8_t> argb(1280 * 720 * 4);
  for (auto _ : state) {
    libyuv::MJPGToI420(mjpeg().data(), mjpeg().size(), full->MutableDataY(), full->StrideY(),
                       full->MutableDataU(), full->StrideU(), full->MutableDataV(), full->StrideV(),
                       1280, 720, 1280, 720);
    libyuv::J420ToARGB(full->DataY(), full->StrideY(), full->DataU(), full->StrideU(),
                       full->DataV(), full->StrideV(), argb.data(), 1280 * 4, 1280, 720);
    libyuv::ARGBToI420(argb.data(), 1280 * 4, b->MutableDataY(), b->StrideY(), b->MutableDataU(),
                       b->StrideU(), b->MutableDataV(), b->StrideV(), 1280, 720);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Yuy2ToI420Libyuv(benchmark::State& state) {
  auto b = I420Buffer::Create(1280, 720);
  for (auto _ : state)
    libyuv::YUY2ToI420(yuy2().data(), 2560, b->MutableDataY(), b->StrideY(), b->MutableDataU(),
                       b->StrideU(), b->MutableDataV(), b->StrideV(), 1280, 720);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Vp8ThreeLayersLayer)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Vp8ThreeLayersLibvpx)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_MjpegToI420Layer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MjpegToI420Libyuv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuy2ToI420Layer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Yuy2ToI420Libyuv)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  // Repetitions interleaved at random and compared by their medians: on a
  // shared machine, ours and the reference run one after the other saw
  // different loads (a YUY2 ratio of 0.72 for identical work).
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  pictures();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* ours, const char* ref, const char* target) {
    if (!reporter.rates.count(ours) || !reporter.rates.count(ref)) return;
    std::printf("%-40s %5.2f (target %s)\n", what, reporter.rates[ours] / reporter.rates[ref],
                target);
  };
  std::printf("\nthroughput ratios (ours over the reference, medians):\n");
  ratio("VP8 three layers / libvpx", "BM_Vp8ThreeLayersLayer/min_time:3.000",
        "BM_Vp8ThreeLayersLibvpx/min_time:3.000", ">= 0.9");
  ratio("MJPEG to I420 / libyuv", "BM_MjpegToI420Layer", "BM_MjpegToI420Libyuv", ">= 0.95");
  ratio("YUY2 to I420 / libyuv", "BM_Yuy2ToI420Layer", "BM_Yuy2ToI420Libyuv", ">= 0.95");
  benchmark::Shutdown();
  return 0;
}
