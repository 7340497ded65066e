#include "support/PulseAudio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

bool onPath(const char* tool) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t at = 0;
  // For "/a:/b" the start goes 0, 3, 6 and stops beyond the size of 5; thanks to <= an empty PATH
  // still gets one pass.
  while (at <= p.size()) {
    size_t end = p.find(':', at);
    if (end == std::string::npos) end = p.size();
    std::string file = p.substr(at, end - at) + "/" + tool;
    if (::access(file.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

} // namespace

std::string PulseAudio::missingTools() {
  std::string missing;
  for (const char* t : {"pulseaudio", "pactl", "parec"})
    if (!onPath(t)) missing += std::string(missing.empty() ? "" : ", ") + t;
  return missing;
}

PulseAudio::~PulseAudio() {
  stop();
}

void PulseAudio::start() {
  const std::string run = m_dir.file("run");
  ::mkdir(run.c_str(), 0700);
  const std::string socket = m_dir.file("native");
  m_server = "unix:" + socket;
  Process::Options o;
  o.env = {"HOME=" + m_dir.path(), "XDG_RUNTIME_DIR=" + run,
           "PULSE_SERVER=", "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  m_daemon.reset(new Process);
  m_daemon->start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                   "--use-pid-file=no", "--log-target=stderr", "--log-level=debug", "--realtime=no",
                   "--high-priority=no", "--disable-shm=yes",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                   "--load=module-null-sink sink_name=nullsink rate=48000 channels=2 "
                   "sink_properties=device.description=Null-Output",
                   "--load=module-null-sink sink_name=othersink rate=48000 channels=2 "
                   "sink_properties=device.description=Other-Output",
                   "--load=module-sine-source source_name=sine rate=48000 frequency=440"},
                  o);
  // Must be set before the loop below, as pactl finds the daemon through it.
  m_env.reset(new ScopedEnv("PULSE_SERVER", m_server.c_str()));
  // On a loaded machine the daemon can take many seconds before its first
  // line: wait as long as it lives (as for any peer), not a fixed while.
  const auto deadline = std::chrono::steady_clock::now() + kPeerStartLimit;
  for (;;) {
    std::string out;
    if (Process::run({"pactl", "info"}, &out, std::chrono::seconds(10)) == 0) break;
    // A closed stderr is taken as the daemon's end, so a crash is reported at once and not at the
    // deadline.
    const bool ended = m_daemon->waitForEnd(Process::Stderr, std::chrono::milliseconds(0));
    if (ended || std::chrono::steady_clock::now() > deadline) {
      // Copied before stop(), which destroys the process object that holds the log.
      std::string log = m_daemon->output(Process::Stderr);
      stop();
      throw std::runtime_error("PulseAudio did not come up: " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pactl({"set-default-sink", "nullsink"});
  pactl({"set-default-source", "sine"});
}

// Needs the debug log level that start() asks for. The log goes with the process object, so after
// stop() the count is 0.
unsigned PulseAudio::underruns() const {
  if (!m_daemon) return 0;
  // One debug line each time a playback stream's queue runs empty while it
  // plays ("Implicit underrun of 'name'"; "Actual" when a drain forced it).
  static const std::string kLine = " underrun of '";
  const std::string log = m_daemon->output(Process::Stderr);
  unsigned n = 0;
  for (size_t at = log.find(kLine); at != std::string::npos; at = log.find(kLine, at + 1))
    ++n;
  return n;
}

// Plays a generated WAV file into a separate null sink and offers that sink's monitor as the
// microphone. The sink is loaded first because the remapped source names its monitor as master.
// Needs a running daemon.
void PulseAudio::startToneMicrophone(double freq, int seconds) {
  if (!onPath("paplay")) throw std::runtime_error("paplay is missing");
  // A mono 16-bit WAV of the tone.
  const std::string wav = m_dir.file("tonemic.wav");
  const uint32_t rate = 48000, n = rate * static_cast<uint32_t>(seconds);
  std::vector<int16_t> pcm(n);
  for (uint32_t i = 0; i < n; ++i)
    pcm[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * freq * i / rate));
  // Writes the low byte first: 48000 (0xBB80) in 4 bytes gives 80 BB 00 00.
  auto le = [](std::ofstream& o, uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b)
      o.put(static_cast<char>((v >> (8 * b)) & 0xff));
  };
  std::ofstream o(wav, std::ios::binary);
  o.write("RIFF", 4);
  // The RIFF size counts all that follows its own field: 36 header bytes plus 2 per sample, so 60
  // s give 2880000 samples and 5760036.
  le(o, 36 + n * 2, 4);
  o.write("WAVEfmt ", 8);
  le(o, 16, 4);
  le(o, 1, 2);
  le(o, 1, 2);
  le(o, rate, 4);
  le(o, rate * 2, 4);
  le(o, 2, 2);
  le(o, 16, 2);
  o.write("data", 4);
  le(o, n * 2, 4);
  o.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(n * 2));
  // Flushes the file before paplay opens it, or the player could miss a buffered tail.
  o.close();
  pactl({"load-module", "module-null-sink", "sink_name=micsink", "rate=48000", "channels=1",
         "sink_properties=device.description=Mic-Feed"});
  pactl({"load-module", "module-remap-source", "master=micsink.monitor", "source_name=tonemic",
         "source_properties=device.description=Tone-Mic"});
  pactl({"set-default-source", "tonemic"});
  m_tonePlayer.reset(new Process);
  m_tonePlayer->start({"paplay", "-d", "micsink", wav});
}

// Can be called again, as by the destructor after a failed start(): each part is skipped once it
// is gone.
void PulseAudio::stop() {
  if (m_tonePlayer) {
    m_tonePlayer->stop(15, std::chrono::seconds(2));
    m_tonePlayer.reset();
  }
  if (m_daemon) {
    m_daemon->stop(15, std::chrono::seconds(3));
    m_daemon.reset();
  }
  m_env.reset();
}

std::string PulseAudio::pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (Process::run(argv, &out, kPeerStartLimit) != 0)
    throw std::runtime_error("pactl failed: " + out);
  return out;
}

PulseAudio::Recording::Recording(const std::string& source, int rate) {
  Process::Options o;
  o.stdoutSink = [this](const char* d, size_t n) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bytes.append(d, n);
    }
    m_came.notify_all();
  };
  m_proc.start({"parec", "-d", source, "--raw", "--format=s16le", "--rate=" + std::to_string(rate),
                "--channels=1", "--latency-msec=10"},
               o);
}

PulseAudio::Recording::~Recording() {
  if (m_proc.started()) m_proc.stop(15, std::chrono::seconds(2));
}

size_t PulseAudio::Recording::samples() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes.size() / 2;
}

bool PulseAudio::Recording::waitForMore(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_came.wait_for(lock, timeout, [&] { return m_bytes.size() / 2 > n; });
}

std::vector<int16_t> PulseAudio::Recording::finish() {
  m_proc.stop(15, std::chrono::seconds(2));
  // Bytes still in the pipe are collected before the copy. The lock is taken only afterwards,
  // since the sink needs it to append them.
  m_proc.waitForEnd(Process::Stdout, std::chrono::seconds(2));
  std::lock_guard<std::mutex> lock(m_mutex);
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> out(m_bytes.size() / 2);
  // The low byte comes first: 34 12 becomes 0x1234. Without the uint8_t casts a low byte of 0x80
  // or more could sign-extend over the high one.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(m_bytes[2 * i]) |
                                  static_cast<uint8_t>(m_bytes[2 * i + 1]) << 8);
  return out;
}

SuitePulseAudio::SuitePulseAudio(bool restartClock) {
  m_daemon.start();
  m_keeper.reset(new PulseAudio::Recording("nullsink.monitor", 8000));
  m_keeper->waitForMore(0);
  if (restartClock) {
    m_daemon.pactl({"suspend-sink", "nullsink", "1"});
    m_daemon.pactl({"suspend-sink", "nullsink", "0"});
  }
}

// The listener goes before its daemon.
SuitePulseAudio::~SuitePulseAudio() {
  m_keeper.reset();
}

std::unique_ptr<SuitePulseAudio> SuitePulseAudio::startIfPossible(bool restartClock) {
  if (!PulseAudio::missingTools().empty()) return nullptr;
  return std::unique_ptr<SuitePulseAudio>(new SuitePulseAudio(restartClock));
}

} // namespace testsupport
