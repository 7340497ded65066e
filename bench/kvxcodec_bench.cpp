// Screen codec on generated 1920 x 1080 desktop frames reduced to 5 bits per
// channel, against zlib on the same reduced frame (compress2 level 1 and
// uncompress) and memcmp over the same bytes, in one run:
//  - full-frame encode (every block coded), lossy off and at quality 3;
//  - full-frame decode of the lossless stream;
//  - putImage of an unchanged frame (the compare path);
//  - coded bytes against zlib level 1 and libwebp lossless (method 0).
// Prints the ratios at the end (targets: encode 1.0 of zlib level 1 lossy
// off, 0.5 at quality 3; decode 0.5 of inflate; putImage 0.2 of memcmp).

#include "ScreenDecoder.h"
#include "ScreenEncoderImpl.h"

#include "support/ScreenContent.h"

#include <benchmark/benchmark.h>
#include <webp/encode.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One generated desktop frame feeds every case, so the codec, zlib, libwebp and memcmp all work on
// the same picture. Each case prepares its input, then hands its repeated step to timed(), which
// files the seconds per iteration in g_time under the case's name; cases that produce coded data
// also file its size in g_bytes. After the run, main looks the cases up by those same names to
// print ratios and sizes, so a name changed in one place must change in the other.
const int W = 1920, H = 1080, Bits = 5;

// The shift drops the low three bits of each channel and the mask removes bits that slid in from
// the neighbouring channel. For 0xFF80C8FF, reduced gets 0xFF10191F and shown gets 0xFF80C8F8.
// Pixels with zero alpha are skipped and keep the value the Screen constructor gave them.
struct Frames {
  testsupport::Screen src;
  testsupport::Screen reduced; // what the encoder codes: 5-bit channels
  testsupport::Screen shown;   // the reduced frame scaled back up
  Frames() : src(testsupport::desktop(W, H, 42)), reduced(W, H), shown(W, H) {
    for (size_t i = 0; i < src.px.size(); ++i) {
      uint32_t p = src.px[i];
      if ((p >> 24) == 0) continue;
      reduced.px[i] = ((p >> 3) & 0x1F1F1Fu) | 0xFF000000u;
      shown.px[i] = (reduced.px[i] & 0xFFFFFF) << 3 | 0xFF000000u;
    }
  }
};

// Built on the first call and shared read-only afterwards.
const Frames& frames() {
  static const Frames f;
  return f;
}

// Seconds per iteration and bytes of each measured case, for the ratios.
std::map<std::string, double> g_time;
// The library may call a case several times while it settles the iteration count; each call
// overwrites the entry, so the last one stands.
std::map<std::string, double> g_bytes;

// Measures wall time over the whole loop, so setup done before the call is not counted. Every case
// reports W * H * 4 = 8294400 raw bytes per iteration, whatever it really reads, which keeps the
// rates comparable. The cast comes first because the product passes the int range at 259
// iterations.
template <typename F> void timed(benchmark::State& state, const char* name, F f) {
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    f();
  auto t1 = std::chrono::steady_clock::now();
  g_time[name] =
      std::chrono::duration<double>(t1 - t0).count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * W * H * 4);
}

// Returns an encoder already configured and loaded with the frame. It takes the full-colour source
// and reduces it itself, while zlib is given the reduced copy. A quality of 0 or less turns lossy
// coding off.
std::unique_ptr<kvx::ScreenEncoderImpl> encoder(int quality) {
  auto enc = std::make_unique<kvx::ScreenEncoderImpl>();
  enc->setResolution(W, H);
  enc->setBitsPerChannel(Bits);
  enc->enableLossyCodec(quality > 0, quality);
  enc->putImage(frames().src.bytes(), frames().src.stride(), kvx::Rect());
  return enc;
}

// Walks the blocks by index, so each iteration codes all of them again without depending on the
// queue that getBlock drains. The sizes are summed after the timing.
void encodeAll(benchmark::State& state, int quality, const char* name) {
  auto enc = encoder(quality);
  const int n = enc->calcBlocksCount();
  std::vector<uint8_t> out;
  timed(state, name, [&] {
    for (int i = 0; i < n; ++i)
      enc->encodeBlock(i, out);
  });
  double bytes = 0;
  for (int i = 0; i < n; ++i)
    bytes += enc->codedLength(i);
  g_bytes[name] = bytes;
  state.counters["coded_bytes"] = bytes;
}

void BM_EncodeLossless(benchmark::State& state) {
  encodeAll(state, -1, "encode lossless");
}
void BM_EncodeQuality3(benchmark::State& state) {
  encodeAll(state, 3, "encode quality 3");
}

void BM_ZlibCompress1(benchmark::State& state) {
  const auto& f = frames();
  std::vector<uint8_t> out(compressBound(W * H * 4));
  uLongf len = 0;
  timed(state, "zlib level 1", [&] {
    // len carries the capacity in and the compressed length out, so it is reset before each call.
    len = static_cast<uLongf>(out.size());
    compress2(out.data(), &len, f.reduced.bytes(), W * H * 4, 1);
  });
  g_bytes["zlib level 1"] = static_cast<double>(len);
  state.counters["coded_bytes"] = static_cast<double>(len);
}

void BM_Decode(benchmark::State& state) {
  auto enc = encoder(-1);
  std::vector<uint8_t> meta;
  enc->getInfoBlock(meta);
  std::vector<std::pair<int, std::vector<uint8_t>>> blocks;
  int id;
  std::vector<uint8_t> data;
  // Collects the stream once, outside the timing. emplace_back copies data, which the next
  // getBlock reuses.
  while (enc->getBlock(id, data))
    blocks.emplace_back(id, data);
  auto dec = kvx::createScreenDecoder();
  dec->init(meta);
  kvx::Rect r;
  timed(state, "decode", [&] {
    for (auto& b : blocks)
      dec->putBlock(b.first, b.second, r);
    // The call without data closes each pass over the blocks and is timed with them.
    dec->putBlock(0, nullptr, 0, r);
  });
}

void BM_ZlibUncompress(benchmark::State& state) {
  const auto& f = frames();
  std::vector<uint8_t> packed(compressBound(W * H * 4));
  uLongf plen = static_cast<uLongf>(packed.size());
  // Packed once before the timing; plen then holds the real length that uncompress needs.
  compress2(packed.data(), &plen, f.reduced.bytes(), W * H * 4, 1);
  std::vector<uint8_t> out(W * H * 4);
  timed(state, "inflate", [&] {
    uLongf len = static_cast<uLongf>(out.size());
    uncompress(out.data(), &len, packed.data(), plen);
  });
}

void BM_PutImageUnchanged(benchmark::State& state) {
  auto enc = encoder(-1);
  int id;
  std::vector<uint8_t> data;
  // Empties the queue left by the first putImage, so a block found after the timing can only come
  // from the repeated images.
  while (enc->getBlock(id, data)) {
  }
  const auto& f = frames();
  timed(state, "putImage unchanged",
        [&] { enc->putImage(f.src.bytes(), f.src.stride(), kvx::Rect()); });
  if (enc->getBlock(id, data)) state.SkipWithError("an unchanged frame queued blocks");
}

void BM_Memcmp(benchmark::State& state) {
  const auto& f = frames();
  // A separate equal copy makes memcmp read both buffers to the end, with no early exit on a
  // difference.
  std::vector<uint32_t> copy = f.src.px;
  timed(state, "memcmp", [&] {
    int r = std::memcmp(f.src.px.data(), copy.data(), copy.size() * 4);
    benchmark::DoNotOptimize(r);
  });
}

void BM_WebpLossless(benchmark::State& state) {
  const auto& f = frames();
  size_t bytes = 0;
  timed(state, "libwebp lossless", [&] {
    WebPConfig config;
    WebPConfigInit(&config);
    WebPConfigLosslessPreset(&config, 0);
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Must be set before the import, which otherwise converts the pixels to YUV instead of keeping
    // ARGB.
    pic.use_argb = 1;
    pic.width = W;
    pic.height = H;
    WebPPictureImportBGRA(&pic, f.shown.bytes(), f.shown.stride());
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    WebPEncode(&config, &pic);
    // The size is read before the writer is cleared, since clearing resets it.
    bytes = writer.size;
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&pic);
  });
  g_bytes["libwebp lossless"] = static_cast<double>(bytes);
  state.counters["coded_bytes"] = static_cast<double>(bytes);
}

// Without UseRealTime the library bases its rates on CPU time, so they can differ from the
// wall-clock ratios printed at the end.
BENCHMARK(BM_EncodeLossless)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeQuality3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutImageUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebpLossless)->Unit(benchmark::kMillisecond);

// Throughput is the inverse of time, hence reference over ours: 20 ms against 10 ms gives 0.50. A
// case left out by a filter has no entry, and the line is then skipped rather than dividing by a
// zero that operator[] would insert.
void ratio(const char* what, const char* ours, const char* ref, const char* target) {
  if (!g_time.count(ours) || !g_time.count(ref)) return;
  std::printf("%-34s %6.2f  (target %s; %.2f ms against %.2f ms)\n", what,
              g_time[ref] / g_time[ours], target, g_time[ours] * 1e3, g_time[ref] * 1e3);
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Generates the frame up front, so no case pays for it.
  frames();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nthroughput ratios (ours over the reference):\n");
  ratio("encode lossy off / zlib level 1", "encode lossless", "zlib level 1", "1.0");
  ratio("encode quality 3 / zlib level 1", "encode quality 3", "zlib level 1", "0.5");
  ratio("decode / inflate", "decode", "inflate", "0.5");
  ratio("putImage unchanged / memcmp", "putImage unchanged", "memcmp", "0.2");
  std::printf("\ncoded bytes of one frame:\n");
  for (auto& b : g_bytes)
    std::printf("%-20s %10.0f\n", b.first.c_str(), b.second);
  benchmark::Shutdown();
  return 0;
}
