// A two-party call beside baresip, the SIP user agent a user might pick
// instead, with the same picture size, rate and codecs (1280x720, 30 a
// second, VP8; opus; a steady 440 Hz tone as the microphone):
// - baresip: two instances calling each other on loopback, each with its
//   fakevideo source and display, its VP8 and opus modules and the tone
//   from its file source (aufile), the speaker a null ALSA device;
// - ours: the desktop program with its scripted camera at 1280x720, 30 a
//   second, in a meeting of two through the local demo service with the
//   demo participant (the client driver: the same SDK without the desktop
//   program), whose camera is the test pattern at 1280x720, 30 a second,
//   and whose microphone is the same tone (its screen share stopped), the
//   client's video viewed at 1280x720 (VX_DEMO_PARTICIPANT_VIEW).
// For each side over VX_BENCH_CPU_SECONDS (60 by default): CPU (user and
// system time of all its threads, one-second samples, median, in cores),
// resident memory at the end and at its peak, the received frame rate
// (pictures decoded) and picture quality (PSNR of the decoded pattern
// against what the other side sent). The caller's side of baresip is set
// beside our desktop program, the answerer's beside the demo participant;
// the target is our CPU at most baresip's on each side at an equal or
// better received rate and PSNR.
// VX_BENCH_SIDES=baresip (or ours) runs that pair only. VX_BENCH_CLIENT_CPUS pins our desktop
// program and baresip's caller, VX_BENCH_PARTICIPANT_CPUS the participant and baresip's answerer
// (taskset -c lists).

#include "DemoBenchMain.h"

#ifdef VX_BARESIP_CALL

#include "DemoBench.h"
#include "support/Process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace demobench;

int seconds() {
  return envInt("VX_BENCH_CPU_SECONDS", 60);
}

// A side's figures; -1 where not measured.
struct Side {
  Side(std::string n, std::vector<double> c) : name(std::move(n)), cpu(std::move(c)) {}
  std::string name;
  std::vector<double> cpu; // cores, one per second
  double rssMb = -1, peakMb = -1, fps = -1, psnr = -1;
  std::string note;
};
std::vector<Side> g_sides;
std::string g_note;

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

double psnr(const Rgb& a, const Rgb& b) {
  if (a.pixels.empty() || a.width != b.width || a.height != b.height) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = static_cast<double>(a.pixels[i]) - b.pixels[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.pixels.size());
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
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
  const int sipA = freePortPair(), sipB = freePortPair();
  const int ctrlA = freePortPair(), ctrlB = freePortPair();
  if (sipA < 0 || sipB < 0 || ctrlA < 0 || ctrlB < 0 || sipA == sipB) {
    state.SkipWithError("no free loopback ports for baresip");
    return;
  }
  // Media ports apart from the others' (each call takes a few).
  const int rtpBase = 30000 + (::getpid() % 1500) * 20;
  auto configure = [&](const std::string& name, int sip, int ctrl, int rtp) {
    ::mkdir(dir.file(name).c_str(), 0700);
    std::ofstream(dir.file(name + "/config"))
        << "poll_method epoll\n"
        << "sip_listen 127.0.0.1:" << sip << "\n"
        << "audio_player alsa,null\naudio_alert alsa,null\n"
        << "audio_source aufile," << dir.file("tone.wav") << "\n"
        << "video_source fakevideo,nil\nvideo_display fakevideo,nil\n"
        << "video_size 1280x720\nvideo_fps 30.00\nvideo_bitrate 1500000\n"
        << "rtp_ports " << rtp << "-" << rtp + 9 << "\n"
        << "module_path /usr/lib/baresip/modules\n"
        << "module opus.so\nmodule vp8.so\nmodule aufile.so\nmodule alsa.so\n"
        << "module fakevideo.so\nmodule snapshot.so\n"
        << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
        << "ctrl_tcp_listen 127.0.0.1:" << ctrl << "\n";
    std::ofstream(dir.file(name + "/accounts"))
        << "<sip:" << name << "@127.0.0.1:" << sip
        << ">;regint=0;answermode=auto;audio_codecs=opus/48000/2;video_codecs=vp8\n";
  };
  configure("a", sipA, ctrlA, rtpBase);
  configure("b", sipB, ctrlB, rtpBase + 10);
  const std::string quitAfter = std::to_string(secs + 80);
  testsupport::Process a, b;
  try {
    b.start(pinned("VX_BENCH_PARTICIPANT_CPUS", {"baresip", "-f", dir.file("b"), "-t", quitAfter}));
    if (b.waitForLine("baresip is ready", std::chrono::seconds(20)).empty()) {
      state.SkipWithError(("baresip did not start: " + b.output() + b.output(b.Stderr)).c_str());
      return;
    }
    a.start(pinned("VX_BENCH_CLIENT_CPUS", {"baresip", "-f", dir.file("a"), "-t", quitAfter, "-e",
                                            "/dial sip:b@127.0.0.1:" + std::to_string(sipB)}));
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("baresip: ") + e.what()).c_str());
    return;
  }
  // Until both show pictures (the call is up and its key frames through).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((baresipFrames(ctrlA) < 30 || baresipFrames(ctrlB) < 30) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long a0 = baresipFrames(ctrlA), b0 = baresipFrames(ctrlB);
  if (a0 < 30 || b0 < 30) {
    state.SkipWithError(("the baresip call showed no pictures: " + a.output()).c_str());
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const auto cpu = sampleCpu({a.pid(), b.pid()}, secs);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long a1 = baresipFrames(ctrlA), b1 = baresipFrames(ctrlB);
  Side sa{"baresip caller", cpu[0]}, sb{"baresip answerer", cpu[1]};
  memoryOf(a.pid(), &sa.rssMb, &sa.peakMb);
  memoryOf(b.pid(), &sb.rssMb, &sb.peakMb);
  sa.fps = static_cast<double>(a1 - a0) / wall;
  sb.fps = static_cast<double>(b1 - b0) / wall;
  // The picture each received against the one the other sent, taken at
  // once (the fakevideo bars stand still).
  baresipCommand(ctrlA, "snapshot_send", dir.file("a-sent.png"));
  baresipCommand(ctrlB, "snapshot_recv", dir.file("b-received.png"));
  baresipCommand(ctrlB, "snapshot_send", dir.file("b-sent.png"));
  baresipCommand(ctrlA, "snapshot_recv", dir.file("a-received.png"));
  for (const char* f : {"a-sent.png", "b-received.png", "b-sent.png", "a-received.png"})
    waitForFile(dir.file(f), std::chrono::seconds(5));
  sb.psnr = psnr(readPng(dir.file("a-sent.png")), readPng(dir.file("b-received.png")));
  sa.psnr = psnr(readPng(dir.file("b-sent.png")), readPng(dir.file("a-received.png")));
  a.stop();
  b.stop();
  g_sides.push_back(sa);
  g_sides.push_back(sb);
}

// The participant's "received" answer: the rate its engine decodes the
// client's pictures at (over the last second) and the PSNR of its current
// picture; false when none came.
bool participantReceived(const e2e::DemoRun& run, long* rate, double* db, std::string* size) {
  static const std::regex kReceived(
      R"(demo: participant received frames=(\d+) decoded=(\d+) drawn=(\d+) (\d+x\d+) psnr=([-0-9.]+))");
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
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void ourCall(benchmark::State& state) {
  BenchTree tree;
  ::setenv("VX_DEMO_CAMERA", "1280x720@30", 0);
  // The participant views the client's video at its size: the bridge
  // forwards it the 720p layer (else the layer of a small tile).
  ::setenv("VX_DEMO_PARTICIPANT_VIEW", "1280x720", 0);
  e2e::DemoRun run(tree.program());
  if (!demobench::startOrSkip(run, state)) return;
  Clock::time_point clicked;
  if (!join(run, &clicked) || !clickCamera(run)) {
    state.SkipWithError("no meeting with the camera on");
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
  // The desktop program's video engine logs its received 720p stream's
  // decode and render rates as they change (once a second at most): their
  // medians over the window.
  {
    static const std::regex kRates(
        R"(Rendering stats have changed: q=\[[^\]]*\], s=\[[^\]]*\], 720p=(\d+)/(\d+)/)");
    const std::string log = logFrom(run, logAt);
    std::vector<double> decoded, drawn;
    for (std::sregex_iterator it(log.begin(), log.end(), kRates), end; it != end; ++it) {
      decoded.push_back(std::stod((*it)[1]));
      drawn.push_back(std::stod((*it)[2]));
    }
    if (!decoded.empty()) {
      c.fps = percentile(decoded, 0.5);
      char text[96];
      std::snprintf(text, sizeof text, "720p decoded; drawn %.0f a second; PSNR not read",
                    percentile(drawn, 0.5));
      c.note = text;
    } else {
      c.note = "no received 720p rates in its log";
    }
  }
  memoryOf(client, &c.rssMb, &c.peakMb);
  memoryOf(participant, &p.rssMb, &p.peakMb);
  // Asked after the CPU window: finding the camera's picture costs the
  // participant a little. The rate is the engine's over a second: the
  // median of three.
  std::vector<double> rates;
  std::string size;
  for (int i = 0; i < 3; ++i) {
    long rate = -1;
    double db = -1;
    if (!participantReceived(run, &rate, &db, &size)) continue;
    rates.push_back(static_cast<double>(rate));
    // Compared with the camera's picture only at its size (the bridge may
    // forward a lower layer).
    if (size == "1280x720") p.psnr = std::max(p.psnr, db);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!rates.empty()) {
    p.fps = percentile(rates, 0.5);
    p.note = "received " + size + (size == "1280x720" ? "" : " (a lower layer: PSNR not compared)");
  }
  g_sides.push_back(c);
  g_sides.push_back(p);
  leave(run);
  run.quit();
  // VX_BENCH_KEEP_LOG=FILE keeps the client's log, the demo's in FILE.demo.
  const std::string keep = envText("VX_BENCH_KEEP_LOG");
  if (!keep.empty()) {
    std::ofstream(keep) << logFrom(run, 0);
    std::ofstream(keep + ".demo") << run.demoLog();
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
  std::printf("%-26s %9s %9s %9s %9s %9s %9s  %s\n", "side", "CPU med", "CPU mean", "RSS MB",
              "peak MB", "recv fps", "PSNR dB", "");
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
    std::printf("%-26s %9s %9s %9s %9s %9s %9s  %s\n", s.name.c_str(),
                num(percentile(s.cpu, 0.5), "%.2f"), num(mean, "%.2f"), num(s.rssMb, "%.0f"),
                num(s.peakMb, "%.0f"), num(s.fps, "%.1f"), num(s.psnr, "%.1f"), s.note.c_str());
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
}

} // namespace

int main(int argc, char** argv) {
  return demobench::runOnce(argc, argv, "BM_CallBesideBaresip", BM_CallBesideBaresip, [] {
    if (!g_sides.empty()) printTable();
  });
}

#else

int main() {
  return demobench::notBuilt("baresip_call_bench");
}

#endif
