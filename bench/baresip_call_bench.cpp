// A two-party call beside baresip, the SIP user agent a user might pick
// instead, with the same picture size, rate, codecs and pictures (1280x720,
// 30 a second, VP8; opus; a steady 440 Hz tone as the microphone; as every
// camera the moving colour bars of the test support, 4 pixels a picture):
// - ours: the desktop program with its scripted camera showing the bars,
//   in a meeting of two through the local demo service with the demo
//   participant (the client driver: the same SDK without the desktop
//   program), whose camera is the same bars and whose microphone is the
//   same tone (its screen share stopped), the client's video viewed at
//   1280x720 (VX_DEMO_PARTICIPANT_VIEW);
// - baresip: two instances calling each other on loopback, each with its
//   VP8 and opus modules, the tone from its file source (aufile), the
//   speaker its in-process bridge device (aubridge: ALSA's null device
//   takes sound as fast as it is given, and baresip's player thread spun
//   on it, most of a core), and as camera (its v4l2 source) the
//   desktop program's: the test support's scripted camera, preloaded,
//   showing the bars; its video bit rate our 720p layer's highest in a
//   meeting (VX_BENCH_BARESIP_BITRATE, bits a second).
// For each side over VX_BENCH_CPU_SECONDS (60 by default): CPU (user and
// system time of all its threads, one-second samples, median, in cores),
// resident memory at the end and at its peak, the received frame rate
// (pictures decoded), bit rate and picture quality: the luma PSNR of the
// picture it shows against the nearest of the bars' pictures, as the client
// driver measures its own. Baresip's picture is read back from its
// snapshot's RGB; the same read-back of its own sent picture gives the
// ceiling that conversion leaves, printed beside. The desktop program's
// received picture is read back from the screen as its user sees it, after
// the CPU window: the meeting window sized until the picture is drawn 1:1
// (its private screen large enough for that), against the video control's
// own conversion of the bars for the ceiling. The caller's side of baresip
// is set beside our desktop program, the answerer's beside the demo
// participant; the target is our CPU at most baresip's on each side at an
// equal or better received rate and PSNR. A side that received no video
// fails the run (exit status 1, "FAILED:" lines after the table).
// VX_BENCH_BARESIP_DISPLAY=x11 has baresip draw what it receives in an X11
// window (see baresipDisplay). VX_BENCH_SIDES=baresip (or ours) runs that pair only.
// VX_BENCH_CLIENT_CPUS pins our desktop program and baresip's caller, VX_BENCH_PARTICIPANT_CPUS the
// participant and baresip's answerer (taskset -c lists).

#include "DemoBenchMain.h"

#ifdef VX_BARESIP_CALL

#include "DemoBench.h"
#include "support/Process.h"
#include "support/VideoPattern.h"
#include "support/Xvfb.h"

#include <arpa/inet.h>
#include <libyuv/convert_argb.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>

namespace {

using namespace demobench;

int seconds() {
  return envInt("VX_BENCH_CPU_SECONDS", 60);
}

// Where baresip shows the picture it receives (VX_BENCH_BARESIP_DISPLAY):
// "none" by default, its fakevideo display, which draws nothing (the
// agent as Debian's baresip-core has it); "x11", a window of its x11
// module (baresip-x11) on a private X server, drawn as our desktop program
// draws its own.
std::string baresipDisplay() {
  const std::string d = envText("VX_BENCH_BARESIP_DISPLAY");
  return d == "x11" ? d : "none";
}

// A side's figures; -1 where not measured.
struct Side {
  Side(std::string n, std::vector<double> c) : name(std::move(n)), cpu(std::move(c)) {}
  std::string name;
  std::vector<double> cpu; // cores, one per second
  double rssMb = -1, peakMb = -1, fps = -1, psnr = -1, kbps = -1;
  std::string note;
};
std::vector<Side> g_sides;
std::string g_note;
// What kept a run from measuring what it is for (a side that received no
// video, a call that did not start): said at the end, and the benchmark
// fails.
std::vector<std::string> g_failures;
void fail(benchmark::State& state, const std::string& why) {
  g_failures.push_back(why);
  state.SkipWithError(why.c_str());
}

// One command to a baresip instance's control socket (ctrl_tcp: a netstring
// of JSON); its answer's text, "" when none came.
std::string baresipCommand(int port, const std::string& command, const std::string& params = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string json =
        R"({"command":")" + command + R"(","params":")" + params + R"(","token":"b"})";
    const std::string text = std::to_string(json.size()) + ":" + json + ",";
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
      char buf[65536];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        answer.append(buf, static_cast<size_t>(n));
        // A whole netstring: its length, a colon, that many bytes, a comma.
        const size_t colon = answer.find(':');
        if (colon != std::string::npos &&
            answer.size() >= colon + 2 + std::strtoul(answer.c_str(), nullptr, 10))
          break;
      }
    }
  }
  ::close(fd);
  return answer;
}

// Pictures shown by an instance's display so far (its video debug), -1
// when it shows none yet.
long baresipFrames(int port) {
  static const std::regex kShown(R"(vidisp: \S+ \d+ x \d+ frames=(\d+))");
  const std::string debug = baresipCommand(port, "video_debug");
  std::smatch m;
  return std::regex_search(debug, m, kShown) ? std::stol(m[1]) : -1;
}

// A loopback port where UDP and TCP can bind, and the one after it too (the
// agent's TLS listener takes the next).
int freePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    const int port = ntohs(a.sin_port);
    if (port <= 0 || port >= 65000) continue;
    bool all = true;
    for (int p : {port, port + 1})
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in b = a;
        b.sin_port = htons(static_cast<uint16_t>(p));
        all = all && ::bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
        ::close(s);
      }
    if (all) return port;
  }
  return -1;
}

// A 48 kHz stereo WAV of a 440 Hz tone at -12 dBFS, `secs` long (the file
// source plays it once and ends the call at its end).
void writeTone(const std::string& path, int secs) {
  const uint32_t frames = 48000u * static_cast<uint32_t>(secs), bytes = frames * 4;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  // 440 Hz repeats every 1200 samples (11 periods in 25 ms).
  std::vector<int16_t> period(2400);
  for (size_t i = 0; i < 1200; ++i)
    period[2 * i] = period[2 * i + 1] =
        static_cast<int16_t>(8192 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 48000));
  for (uint32_t f = 0; f < frames; f += 1200)
    out.write(reinterpret_cast<const char*>(period.data()),
              static_cast<std::streamsize>(std::min<uint32_t>(1200, frames - f) * 4));
}

// An RGB picture from a PNG file; empty when it cannot be read.
struct Rgb {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> pixels;
};
Rgb readPng(const std::string& path) {
  Rgb out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    out.pixels.clear();
    return out;
  }
  out.width = image.width;
  out.height = image.height;
  return out;
}

// A camera's pictures as I420 at 1280x720: picture n of `count` (they
// repeat after that many).
struct Source {
  int count = 0;
  std::function<void(int, std::vector<uint8_t>&)> fill;
};
constexpr int kWidth = 1280, kHeight = 720;

// Every camera's pictures: the moving bars (the same picture again after
// the pattern's period).
const char* const kPattern = "moving";
Source barsSource() {
  Source s;
  std::shared_ptr<testsupport::VideoPattern> bars(
      testsupport::VideoPattern::make(kPattern, kWidth, kHeight));
  s.count = static_cast<int>(bars->period());
  s.fill = [bars](int n, std::vector<uint8_t>& out) {
    out.resize(bars->size());
    bars->fill(uint64_t(n), out.data());
  };
  return s;
}

// Luma from a snapshot's RGB: y = r R + g G + b B + offset (BT.601's
// weights at full range to start with; fitted to a picture whose luma is
// known by readBackOf).
struct ReadBack {
  double r = 0.299, g = 0.587, b = 0.114, offset = 0;
};

std::vector<double> lumaOf(const Rgb& rgb, const ReadBack& k) {
  std::vector<double> luma(size_t(rgb.width) * rgb.height);
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* p = &rgb.pixels[3 * i];
    luma[i] = k.r * p[0] + k.g * p[1] + k.b * p[2] + k.offset;
  }
  return luma;
}

// Squared luma error against a picture, on every rowStep-th row.
double lumaError(const std::vector<double>& luma, const std::vector<uint8_t>& picture,
                 int rowStep) {
  double sum = 0;
  for (size_t r = 0; r < size_t(kHeight); r += size_t(rowStep))
    for (size_t x = 0; x < size_t(kWidth); ++x) {
      const double d = luma[r * kWidth + x] - picture[r * kWidth + x];
      sum += d * d;
    }
  return sum;
}

// The source's picture nearest to a luma, found on every 16th row (as the
// client driver finds its own).
int nearestPicture(const std::vector<double>& luma, const Source& source) {
  std::vector<uint8_t> picture;
  int best = 0;
  double bestError = -1;
  for (int n = 0; n < source.count; ++n) {
    source.fill(n, picture);
    const double e = lumaError(luma, picture, 16);
    if (bestError < 0 || e < bestError) {
      bestError = e;
      best = n;
    }
  }
  return best;
}

bool fullSize(const Rgb& rgb) {
  return rgb.width == unsigned(kWidth) && rgb.height == unsigned(kHeight) && !rgb.pixels.empty();
}

// The read-back that gives a sent picture's luma best (least squares over
// its pixels against the source's nearest picture): the snapshot's own
// conversion to RGB undone as far as a linear form can.
ReadBack readBackOf(const Rgb& sent, const Source& source) {
  ReadBack k;
  if (!fullSize(sent)) return k;
  std::vector<uint8_t> picture;
  source.fill(nearestPicture(lumaOf(sent, k), source), picture);
  double m[4][5] = {};
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    const uint8_t* p = &sent.pixels[3 * i];
    const double x[4] = {double(p[0]), double(p[1]), double(p[2]), 1.0};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c)
        m[r][c] += x[r] * x[c];
      m[r][4] += x[r] * picture[i];
    }
  }
  // Gauss-Jordan with partial pivoting; the start values stay when the
  // picture's colours do not determine the form.
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    if (std::fabs(m[pivot][c]) < 1e-6) return k;
    std::swap(m[c], m[pivot]);
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = m[r][c] / m[c][c];
      for (int j = c; j < 5; ++j)
        m[r][j] -= f * m[c][j];
    }
  }
  return ReadBack{m[0][4] / m[0][0], m[1][4] / m[1][1], m[2][4] / m[2][2], m[3][4] / m[3][3]};
}

// The luma PSNR of a snapshot against the nearest picture of the source, as
// the client driver measures its own; -1 when it is not the source's size.
double lumaPsnr(const Rgb& got, const Source& source, const ReadBack& k) {
  if (!fullSize(got)) return -1;
  const std::vector<double> luma = lumaOf(got, k);
  std::vector<uint8_t> picture;
  source.fill(nearestPicture(luma, source), picture);
  const double mse = lumaError(luma, picture, 1) / double(luma.size());
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Picture n of the source as the desktop program's video control turns a
// decoded picture into the pixels it draws (libyuv's BT.601 conversion), as
// RGB.
Rgb drawnRgb(const Source& source, int n) {
  std::vector<uint8_t> i420;
  source.fill(n, i420);
  std::vector<uint8_t> argb(size_t(kWidth) * kHeight * 4);
  const uint8_t* y = i420.data();
  const uint8_t* u = y + size_t(kWidth) * kHeight;
  const uint8_t* v = u + size_t(kWidth / 2) * (kHeight / 2);
  libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2, argb.data(), kWidth * 4, kWidth,
                     kHeight);
  Rgb out;
  out.width = kWidth;
  out.height = kHeight;
  out.pixels.resize(size_t(kWidth) * kHeight * 3);
  // In memory B, G, R, A.
  for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
    out.pixels[3 * i] = argb[4 * i + 2];
    out.pixels[3 * i + 1] = argb[4 * i + 1];
    out.pixels[3 * i + 2] = argb[4 * i];
  }
  return out;
}

// Where the meeting window draws the participant's picture: the rectangle
// between the tile's own background (left and right of a picture fitted to
// the tile's height) on rows that show the bars; none when no such rows.
struct Drawn {
  int left = -1, top = -1, width = 0, height = 0;
};
Drawn drawnPicture(const e2e::Grab& g) {
  constexpr e2e::Rgb kTile{0x2a, 0x34, 0x42};
  auto near = [](const e2e::Grab& s, int x, int y, uint32_t rgb, int tolerance) {
    const e2e::Rgb p = s.at(x, y);
    return std::abs(p.r - int(rgb >> 16)) <= tolerance &&
           std::abs(p.g - int((rgb >> 8) & 0xff)) <= tolerance &&
           std::abs(p.b - int(rgb & 0xff)) <= tolerance;
  };
  const uint32_t tile = uint32_t(kTile.r) << 16 | uint32_t(kTile.g) << 8 | uint32_t(kTile.b);
  // A row's stretch between two pixels of the tile's background, when it
  // holds five of the coloured bars at least (each over 40 pixels).
  auto stretchOf = [&](int y, int* a, int* b) {
    int last = -1;
    for (int x = 0; x < g.width; ++x) {
      if (!near(g, x, y, tile, 6)) continue;
      if (last >= 0 && x - last > 600) {
        int seen[testsupport::kColourBars] = {};
        for (int i = last + 1; i < x; ++i)
          for (int bar = 0; bar + 1 < testsupport::kColourBars; ++bar)
            if (near(g, i, y, testsupport::colourBar(bar).rgb, 50)) {
              ++seen[bar];
              break;
            }
        int bars = 0;
        for (int bar = 0; bar + 1 < testsupport::kColourBars; ++bar)
          bars += seen[bar] >= 40;
        if (bars >= 5) {
          *a = last + 1;
          *b = x;
          return true;
        }
      }
      last = x;
    }
    return false;
  };
  // The longest run of rows with the same stretch.
  Drawn best, run;
  for (int y = 0; y <= g.height; ++y) {
    int a = -1, b = -1;
    const bool in = y < g.height && stretchOf(y, &a, &b);
    if (in && run.height > 0 && a == run.left && b - a == run.width) {
      ++run.height;
      continue;
    }
    if (run.height > best.height) best = run;
    run = in ? Drawn{a, y, b - a, 1} : Drawn{};
  }
  return best;
}

// The rectangle of a grab as RGB.
Rgb cropOf(const e2e::Grab& g, const Drawn& d) {
  Rgb out;
  out.width = unsigned(d.width);
  out.height = unsigned(d.height);
  out.pixels.resize(size_t(d.width) * d.height * 3);
  for (int y = 0; y < d.height; ++y)
    std::memcpy(&out.pixels[size_t(y) * d.width * 3],
                &g.rgb[(size_t(d.top + y) * g.width + d.left) * 3], size_t(d.width) * 3);
  return out;
}

bool waitForFile(const std::string& path, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  struct stat st {};
  while (std::chrono::steady_clock::now() < until) {
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) {
      // Written whole once its size stays.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      struct stat again {};
      if (::stat(path.c_str(), &again) == 0 && again.st_size == st.st_size) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> pinned(const char* env, std::vector<std::string> argv) {
  const std::string cpus = envText(env);
  if (!cpus.empty()) argv.insert(argv.begin(), {"taskset", "-c", cpus});
  return argv;
}

void baresipCall(benchmark::State& state) {
  testsupport::TempDir dir;
  const int secs = seconds();
  writeTone(dir.file("tone.wav"), secs + 90);
  const Source bars = barsSource();
  // Our 720p layer's highest rate in a meeting.
  const int bitrate = envInt("VX_BENCH_BARESIP_BITRATE", 600000);
  const int sipA = freePortPair(), sipB = freePortPair();
  const int ctrlA = freePortPair(), ctrlB = freePortPair();
  if (sipA < 0 || sipB < 0 || ctrlA < 0 || ctrlB < 0 || sipA == sipB) {
    fail(state, "no free loopback ports for baresip");
    return;
  }
  // Media ports apart from the others' (each call takes a few).
  const int rtpBase = 30000 + (::getpid() % 1500) * 20;
  auto configure = [&](const std::string& name, int sip, int ctrl, int rtp) {
    ::mkdir(dir.file(name).c_str(), 0700);
    std::ofstream(dir.file(name + "/config"))
        << "poll_method epoll\n"
        << "sip_listen 127.0.0.1:" << sip << "\n"
        << "audio_player aubridge,vxbench\naudio_alert aubridge,vxalert\n"
        << "audio_source aufile," << dir.file("tone.wav") << "\n"
        << "video_source v4l2,/dev/video0\nvideo_display "
        << (baresipDisplay() == "x11" ? "x11" : "fakevideo") << ",nil\n"
        << "video_size 1280x720\nvideo_fps 30.00\nvideo_bitrate " << bitrate << "\n"
        << "rtp_ports " << rtp << "-" << rtp + 9 << "\n"
        << "module_path /usr/lib/baresip/modules\n"
        << "module opus.so\nmodule vp8.so\nmodule aufile.so\nmodule aubridge.so\n"
        << "module v4l2.so\nmodule fakevideo.so\nmodule snapshot.so\n"
        << (baresipDisplay() == "x11" ? "module x11.so\n" : "")
        << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
        << "ctrl_tcp_listen 127.0.0.1:" << ctrl << "\n";
    std::ofstream(dir.file(name + "/accounts"))
        << "<sip:" << name << "@127.0.0.1:" << sip
        << ">;regint=0;answermode=auto;audio_codecs=opus/48000/2;video_codecs=vp8\n";
  };
  configure("a", sipA, ctrlA, rtpBase);
  configure("b", sipB, ctrlB, rtpBase + 10);
  // Each one's camera is the desktop program's: the scripted camera of the
  // test support, preloaded, showing the bars.
  testsupport::Process::Options camera;
  camera.env = {std::string("LD_PRELOAD=") + VX_CAMERA_SHIM,
                "VX_SCRIPTED_CAMERA=" + benchCamera(kPattern)};
  const std::string quitAfter = std::to_string(secs + 80);
  testsupport::Xvfb screen;
  if (baresipDisplay() == "x11") {
    try {
      screen.start();
    } catch (const std::exception& e) {
      fail(state, std::string("no X server for baresip's windows: ") + e.what());
      return;
    }
    camera.env.push_back("DISPLAY=" + screen.display());
  }
  testsupport::Process a, b;
  try {
    b.start(pinned("VX_BENCH_PARTICIPANT_CPUS", {"baresip", "-f", dir.file("b"), "-t", quitAfter}),
            camera);
    if (b.waitForLine("baresip is ready", std::chrono::seconds(20)).empty()) {
      fail(state, "baresip did not start: " + b.output() + b.output(b.Stderr));
      return;
    }
    a.start(pinned("VX_BENCH_CLIENT_CPUS", {"baresip", "-f", dir.file("a"), "-t", quitAfter, "-e",
                                            "/dial sip:b@127.0.0.1:" + std::to_string(sipB)}),
            camera);
  } catch (const std::exception& e) {
    fail(state, std::string("baresip: ") + e.what());
    return;
  }
  // Until both show pictures (the call is up and its key frames through).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((baresipFrames(ctrlA) < 30 || baresipFrames(ctrlB) < 30) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long a0 = baresipFrames(ctrlA), b0 = baresipFrames(ctrlB);
  if (a0 < 30 || b0 < 30) {
    fail(state, "the baresip call showed no pictures: " + a.output());
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  // Its status lines (on either stream) from here on.
  struct Mark {
    size_t out, err;
  };
  auto mark = [](const testsupport::Process& p) {
    return Mark{p.output().size(), p.output(p.Stderr).size()};
  };
  auto since = [](const testsupport::Process& p, Mark m) {
    return p.output().substr(m.out) + p.output(p.Stderr).substr(m.err);
  };
  const Mark outA = mark(a), outB = mark(b);
  const auto cpu = sampleCpu({a.pid(), b.pid()}, secs);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long a1 = baresipFrames(ctrlA), b1 = baresipFrames(ctrlB);
  Side sa{"baresip caller", cpu[0]}, sb{"baresip answerer", cpu[1]};
  memoryOf(a.pid(), &sa.rssMb, &sa.peakMb);
  memoryOf(b.pid(), &sb.rssMb, &sb.peakMb);
  sa.fps = static_cast<double>(a1 - a0) / wall;
  sb.fps = static_cast<double>(b1 - b0) / wall;
  if (sa.fps <= 0) g_failures.push_back("baresip's caller showed no pictures in the window");
  if (sb.fps <= 0) g_failures.push_back("baresip's answerer showed no pictures in the window");
  // The picture each received against the one the other sent, taken at
  // once (the fakevideo bars stand still).
  baresipCommand(ctrlA, "snapshot_send", dir.file("a-sent.png"));
  baresipCommand(ctrlB, "snapshot_recv", dir.file("b-received.png"));
  baresipCommand(ctrlB, "snapshot_send", dir.file("b-sent.png"));
  baresipCommand(ctrlA, "snapshot_recv", dir.file("a-received.png"));
  for (const char* f : {"a-sent.png", "b-received.png", "b-sent.png", "a-received.png"})
    waitForFile(dir.file(f), std::chrono::seconds(5));
  // Each side's snapshot read back by the form that gives its own sent
  // picture back best; what is left of that picture's error is the
  // ceiling the read-back leaves.
  const Rgb aSent = readPng(dir.file("a-sent.png")), bSent = readPng(dir.file("b-sent.png"));
  const ReadBack aBack = readBackOf(aSent, bars), bBack = readBackOf(bSent, bars);
  sa.psnr = lumaPsnr(readPng(dir.file("a-received.png")), bars, aBack);
  sb.psnr = lumaPsnr(readPng(dir.file("b-received.png")), bars, bBack);
  char ceiling[96];
  std::snprintf(ceiling, sizeof ceiling, "read back from RGB: own sent picture %.1f dB",
                lumaPsnr(aSent, bars, aBack));
  sa.note = ceiling;
  std::snprintf(ceiling, sizeof ceiling, "read back from RGB: own sent picture %.1f dB",
                lumaPsnr(bSent, bars, bBack));
  sb.note = ceiling;
  // Its status line's received video bit rate, the median over the window.
  auto received = [](const std::string& out) {
    static const std::regex kRates(R"(video=(\d+)/(\d+) \(bit/s\))");
    std::vector<double> rx;
    for (std::sregex_iterator it(out.begin(), out.end(), kRates), end; it != end; ++it)
      rx.push_back(std::stod((*it)[2]) / 1000);
    return rx.empty() ? -1.0 : percentile(rx, 0.5);
  };
  sa.kbps = received(since(a, outA));
  sb.kbps = received(since(b, outB));
  a.stop();
  b.stop();
  g_sides.push_back(sa);
  g_sides.push_back(sb);
}

// What one "Rendering stats have changed" line of the desktop program's
// log says of the stream it receives: its top layer's name and rates.
struct Shown {
  std::string layer;
  double decoded = -1, drawn = -1;
};
std::vector<Shown> shownRates(const std::string& log) {
  static const std::regex kLine(
      R"(Rendering stats have changed: q=\[[^\]]*\], s=\[[^\]]*\]((?:, \d+p=\d+/\d+/[^,\n]*)*))");
  static const std::regex kFlow(R"((\d+p)=(\d+)/(\d+)/)");
  std::vector<Shown> out;
  for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end; ++it) {
    const std::string flows = (*it)[1];
    Shown top;
    // Listed from the lowest layer up.
    for (std::sregex_iterator f(flows.begin(), flows.end(), kFlow), fend; f != fend; ++f)
      top = Shown{(*f)[1], std::stod((*f)[2]), std::stod((*f)[3])};
    if (!top.layer.empty()) out.push_back(top);
  }
  return out;
}

// The screen of our side's run: room for a meeting window that draws a
// 1280x720 picture unscaled beside its panels.
constexpr const char* kScreen = "2560x1440";
constexpr int kScreenWidth = 2560;

// The desktop program's received picture as its user sees it: the meeting
// window sized until the participant's picture is drawn unscaled, 1280x720
// (the video control then copies the decoded picture's pixels; scaled, it
// would filter them), read back from the screen a few times; the luma PSNR
// against the nearest of the bars' pictures, read back by the form that
// gives the control's own conversion of the bars back best, which leaves
// the ceiling printed beside. One picture's PSNR varies by some dB with
// where it falls between key pictures: the median of kPictures.
constexpr int kPictures = 7;
double drawnPsnr(const e2e::DemoRun& run, const Source& bars, std::string* note) {
  const std::string title = "^Meeting - Quorivox$";
  // Wide enough that the picture clears the own view (bottom right) and the
  // name (bottom left) of the tile; the height follows the picture drawn.
  int width = kScreenWidth - 40, height = 1000;
  Drawn d;
  for (int attempt = 0; attempt < 8; ++attempt) {
    testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search", "--name",
                               title, "windowmove", "0", "0", "windowsize", std::to_string(width),
                               std::to_string(height)});
    // The tiles follow the window at the page's next poll; then the next
    // pictures are drawn at the new size.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    d = drawnPicture(run.grab());
    if (d.width == kWidth && d.height == kHeight) break;
    if (d.height <= 0) continue;
    height += kHeight - d.height;
  }
  char text[160];
  if (d.width != kWidth || d.height != kHeight) {
    std::snprintf(text, sizeof text, "PSNR not read: the picture drawn at %dx%d, not 1:1", d.width,
                  d.height);
    *note = text;
    return -1;
  }
  // The read-back from the control's own conversion of a bars picture.
  const Rgb own = drawnRgb(bars, 0);
  const ReadBack back = readBackOf(own, bars);
  std::vector<double> dbs;
  for (int i = 0; i < kPictures; ++i) {
    const e2e::Grab g = run.grab();
    const Drawn now = drawnPicture(g);
    if (now.width == kWidth && now.height == kHeight)
      dbs.push_back(lumaPsnr(cropOf(g, now), bars, back));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  if (dbs.empty()) {
    *note = "PSNR not read: the picture's place changed";
    return -1;
  }
  std::snprintf(text, sizeof text,
                "drawn 1:1 read back from the screen (%zu of %d): own conversion %.1f dB",
                dbs.size(), kPictures, lumaPsnr(own, bars, back));
  *note = text;
  return percentile(dbs, 0.5);
}

// The participant's "received" answer: the rate its engine decodes the
// client's pictures at (over the last second) and the PSNR of its current
// picture; false when none came.
bool participantReceived(const e2e::DemoRun& run, long* rate, double* db, std::string* size,
                         long* kbps) {
  static const std::regex kReceived(
      R"(demo: participant received frames=(\d+) decoded=(\d+) drawn=(\d+) (\d+x\d+) psnr=([-0-9.]+) kbps=(\d+))");
  auto count = [&](const std::string& log) {
    return std::distance(std::sregex_iterator(log.begin(), log.end(), kReceived),
                         std::sregex_iterator());
  };
  const long before = count(run.demoLog());
  if (!run.controlDemo("received")) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const std::string log = run.demoLog();
    if (count(log) > before) {
      std::smatch last;
      for (std::sregex_iterator it(log.begin(), log.end(), kReceived), end; it != end; ++it)
        last = *it;
      *rate = std::stol(last[2]);
      *size = last[4];
      *db = last[5] == "-" ? -1 : std::atof(last[5].str().c_str());
      *kbps = std::stol(last[6]);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void ourCall(benchmark::State& state) {
  BenchTree tree(kPattern);
  ::setenv("VX_DEMO_CAMERA", "1280x720@30", 0);
  ::setenv("VX_RUN_SCREEN", kScreen, 0);
  // The participant views the client's video at its size: the bridge
  // forwards it the 720p layer (else the layer of a small tile).
  ::setenv("VX_DEMO_PARTICIPANT_VIEW", "1280x720", 0);
  e2e::DemoRun run(tree.program());
  if (!run.start()) {
    fail(state, "the demo service did not start: " + run.output());
    return;
  }
  Clock::time_point clicked;
  if (!join(run, &clicked) || !clickCamera(run)) {
    fail(state, "no meeting with the camera on");
    return;
  }
  // The participant shares its screen a while after its video reached the
  // client; once seen, it stops, and the call is the two cameras.
  if (run.waitForScreen(
          [](const e2e::Grab& s) { return e2e::sharedScreenOf(s, e2e::meetingOf(s)).found(); },
          std::chrono::seconds(90)))
    run.controlDemo("share off");
  else
    g_note += "the participant's shared screen was not seen; ";
  const int client = run.pidOf("client"), participant = run.pidOf("demo-participant");
  // Until its pictures come at their rate again after the share (and the
  // client's camera's layers settle).
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const size_t logAt = logSize(run);
  const auto cpu = sampleCpu({client, participant}, seconds());
  Side c{"ours: desktop program", cpu[0]}, p{"ours: demo participant", cpu[1]};
  // The desktop program's video engine logs its received stream's decode
  // and render rates, by layer, as they change (once a second at most):
  // their medians over the window, or the state the window started with
  // when none changed in it.
  const std::string atStart = logFrom(run, 0).substr(0, logAt);
  std::vector<Shown> shown = shownRates(logFrom(run, logAt));
  if (shown.empty()) {
    const std::vector<Shown> before = shownRates(atStart);
    if (!before.empty()) shown.push_back(before.back());
  }
  if (!shown.empty()) {
    std::vector<double> decoded, drawn;
    std::map<std::string, int> layers;
    for (const Shown& r : shown) {
      decoded.push_back(r.decoded);
      drawn.push_back(r.drawn);
      ++layers[r.layer];
    }
    c.fps = percentile(decoded, 0.5);
    std::string which;
    for (const auto& [layer, n] : layers)
      which +=
          (which.empty() ? "" : ", ") + layer + (layers.size() > 1 ? " " + std::to_string(n) : "");
    char text[160];
    std::snprintf(text, sizeof text, "%s decoded; drawn %.0f a second", which.c_str(),
                  percentile(drawn, 0.5));
    c.note = text;
  }
  memoryOf(client, &c.rssMb, &c.peakMb);
  memoryOf(participant, &p.rssMb, &p.peakMb);
  // Asked after the CPU window: finding the camera's picture costs the
  // participant a little. The rate is the engine's over a second, the PSNR
  // its current picture's: the medians of kPictures answers.
  std::vector<double> rates, dbs, kbps;
  std::string size;
  for (int i = 0; i < kPictures; ++i) {
    long rate = -1, k = -1;
    double db = -1;
    if (!participantReceived(run, &rate, &db, &size, &k)) continue;
    rates.push_back(static_cast<double>(rate));
    kbps.push_back(static_cast<double>(k));
    // Compared with the camera's picture only at its size (the bridge may
    // forward a lower layer).
    if (size == "1280x720" && db >= 0) dbs.push_back(db);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!rates.empty()) {
    p.fps = percentile(rates, 0.5);
    p.kbps = percentile(kbps, 0.5);
    // Without a received stream the picture read is its own self view:
    // no PSNR of the client's.
    if (p.kbps <= 0) {
      p.note = "received no video from the client";
      // What the client's log says of its camera and its send stream.
      const std::string log = logFrom(run, 0);
      auto count = [&](const char* text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
          ++n;
        return std::to_string(n);
      };
      g_note += std::string("the client's log: camera started ") +
                count("Capture module for channel(id=1) has been started") + ", stopped " +
                count("Capture module for channel(id=1) has been stopped") +
                ", no picture alarms " + count("No picture alarm") + ", flow enabled " +
                count("): flow is enabled") + ", send streams started " +
                count("Starting send stream for channel") + "; ";
    } else if (!dbs.empty()) {
      p.psnr = percentile(dbs, 0.5);
    }
    if (p.kbps > 0)
      p.note =
          "received " + size + (size == "1280x720" ? "" : " (a lower layer: PSNR not compared)");
  }
  // The picture the desktop program shows, read last: the window is made
  // large for it.
  if (c.fps > 0) {
    std::string how;
    c.psnr = drawnPsnr(run, barsSource(), &how);
    // Compared with the camera's picture only at its size: a lower layer
    // drawn at 1280x720 is scaled.
    const std::vector<Shown> now = shownRates(logFrom(run, 0));
    if (c.psnr >= 0 && (now.empty() || now.back().layer != "720p")) {
      c.psnr = -1;
      how = "PSNR not compared: a lower layer (" + (now.empty() ? "?" : now.back().layer) +
            ") drawn at the read";
    }
    c.note += "; " + how;
  } else {
    c.note = "no received video rates in its log";
    g_failures.push_back("the desktop program received no video from the participant");
  }
  if (p.kbps <= 0) g_failures.push_back("the demo participant received no video from the client");
  g_sides.push_back(c);
  g_sides.push_back(p);
  leave(run);
  run.quit();
  // VX_BENCH_KEEP_LOG=FILE keeps the client's log, the demo's in FILE.demo,
  // the participant's in FILE.participant (its SDK log) and its lines in
  // FILE.participant.out.
  const std::string keep = envText("VX_BENCH_KEEP_LOG");
  if (!keep.empty()) {
    std::ofstream(keep) << logFrom(run, 0);
    std::ofstream(keep + ".demo") << run.demoLog();
    std::ofstream(keep + ".participant")
        << testsupport::readFile(run.folder() + "/run/demo/participant.log");
    std::ofstream(keep + ".participant.out") << run.participantOutput() << run.participantErrors();
  }
}

void BM_CallBesideBaresip(benchmark::State& state) {
  for (auto _ : state) {
    // VX_BENCH_SIDES=baresip or ours: only that pair.
    const std::string only = envText("VX_BENCH_SIDES");
    if (only != "ours") baresipCall(state);
    if (only != "baresip") ourCall(state);
  }
}

void printTable() {
  std::printf("\nA call of two at 1280x720, 30 a second, VP8 and opus (%d s; our desktop program "
              "and baresip's caller on CPUs %s, the participant and baresip's answerer on %s)\n",
              seconds(), envText("VX_BENCH_CLIENT_CPUS").c_str(),
              envText("VX_BENCH_PARTICIPANT_CPUS").c_str());
  std::printf("(every camera the moving bars; baresip's video bit rate %d kbit/s, its display %s; "
              "load %.1f)\n",
              envInt("VX_BENCH_BARESIP_BITRATE", 600000) / 1000,
              baresipDisplay() == "x11" ? "an X11 window" : "none (fakevideo)", loadNow());
  std::printf("%-26s %9s %9s %9s %9s %9s %9s %9s  %s\n", "side", "CPU med", "CPU mean", "RSS MB",
              "peak MB", "recv fps", "PSNR dB", "recv kb/s", "");
  auto num = [](double v, const char* f) {
    static char b[8][32];
    static int i = 0;
    char* s = b[i++ % 8];
    if (v < 0)
      std::snprintf(s, 32, "-");
    else
      std::snprintf(s, 32, f, v);
    return s;
  };
  for (const Side& s : g_sides) {
    double mean = 0;
    for (double x : s.cpu)
      mean += x;
    mean = s.cpu.empty() ? -1 : mean / static_cast<double>(s.cpu.size());
    std::printf("%-26s %9s %9s %9s %9s %9s %9s %9s  %s\n", s.name.c_str(),
                num(percentile(s.cpu, 0.5), "%.2f"), num(mean, "%.2f"), num(s.rssMb, "%.0f"),
                num(s.peakMb, "%.0f"), num(s.fps, "%.1f"), num(s.psnr, "%.1f"), num(s.kbps, "%.0f"),
                s.note.c_str());
  }
  auto find = [](const std::string& name) -> const Side* {
    for (const Side& s : g_sides)
      if (s.name == name) return &s;
    return nullptr;
  };
  // Met only with the received rate and the PSNR shown equal or better.
  auto ratio = [&](const char* what, const char* ours, const char* theirs) {
    const Side *o = find(ours), *t = find(theirs);
    if (!o || !t || o->cpu.empty() || t->cpu.empty() || percentile(t->cpu, 0.5) <= 0) return;
    const double r = percentile(o->cpu, 0.5) / percentile(t->cpu, 0.5);
    std::string why;
    if (o->fps < 0)
      why += "; received rate not measured";
    else if (o->fps < t->fps - 0.5)
      why += "; received " + std::string(num(o->fps, "%.1f")) + " a second against " +
             num(t->fps, "%.1f");
    if (o->psnr < 0)
      why += "; PSNR not compared";
    else if (o->psnr < t->psnr)
      why += "; PSNR " + std::string(num(o->psnr, "%.1f")) + " dB against " + num(t->psnr, "%.1f");
    std::printf("target: %s CPU <= 1.0 at an equal or better received rate and PSNR: %.2f (%s)%s\n",
                what, r, r <= 1.0 && why.empty() ? "met" : "not met", why.c_str());
  };
  ratio("desktop program / baresip caller", "ours: desktop program", "baresip caller");
  ratio("demo participant / baresip answerer", "ours: demo participant", "baresip answerer");
  if (!g_note.empty()) std::printf("(%s)\n", g_note.c_str());
  for (const std::string& why : g_failures)
    std::printf("FAILED: %s\n", why.c_str());
}

} // namespace

int main(int argc, char** argv) {
  const int rc = demobench::runOnce(argc, argv, "BM_CallBesideBaresip", BM_CallBesideBaresip, [] {
    if (!g_sides.empty() || !g_failures.empty()) printTable();
  });
  // A run that measured nothing of a side is not a result.
  return g_failures.empty() ? rc : 1;
}

#else

int main() {
  return demobench::notBuilt("baresip_call_bench");
}

#endif
