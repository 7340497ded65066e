#include "DemoRun.h"

#include "support/GrowingFile.h"
#include "support/Wait.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

namespace e2e {

namespace {

// Reading the menu and clicking in it must use the same object, because the item ids in a click
// come from the layout read there.
const char kTrayMenuPath[] = "/org/ayatana/NotificationItem/Quorivox/Menu";

// The tolerance applies to each channel by itself and is inclusive; 0 asks for the exact colour.
bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

} // namespace

// Finds the first group of adjoining rows, from fromY down, that each hold an unbroken run of at
// least minRun matching pixels. The sides are the outermost ends of the rows' longest runs, and
// all four edges are inclusive. With no such row the band stays as constructed, so callers should
// ask found() first. minRun must be at least 1, or rows without a matching pixel would count.
Band findBand(const Grab& grab, Rgb colour, int minRun, int tolerance, int fromY) {
  Band band;
  for (int y = std::max(0, fromY); y < grab.height; ++y) {
    int run = 0, best = 0, bestEnd = -1;
    for (int x = 0; x < grab.width; ++x) {
      run = near(grab.at(x, y), colour, tolerance) ? run + 1 : 0;
      // A strict comparison, so of two runs of equal length the left one is kept.
      if (run > best) {
        best = run;
        bestEnd = x;
      }
    }
    if (best >= minRun) {
      if (!band.found()) {
        band.top = y;
        // The run's start follows from its end and length: 4 pixels ending at x = 9 begin at 9 - 4
        // + 1 = 6.
        band.left = bestEnd - best + 1;
        band.right = bestEnd;
      }
      band.bottom = y;
      // Later rows can widen the band but not narrow it, so a shape with rounded corners gets its
      // full width.
      band.left = std::min(band.left, bestEnd - best + 1);
      band.right = std::max(band.right, bestEnd);
    } else if (band.found()) {
      // The first row that falls short ends the band; a second area of the same colour further
      // down is left out.
      break;
    }
  }
  return band;
}

// The right and lower limits are exclusive, and the area is clipped to the picture: x0 = -5 and x1
// = 3 cover columns 0 to 2. A Band has inclusive edges, so pass its right and bottom plus one.
size_t countColour(const Grab& grab, Rgb colour, int x0, int y0, int x1, int y1, int tolerance) {
  size_t n = 0;
  for (int y = std::max(0, y0); y < std::min(grab.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(grab.width, x1); ++x)
      if (near(grab.at(x, y), colour, tolerance)) ++n;
  return n;
}

DemoRun::DemoRun() : DemoRun(VX_PROGRAM) {}

// m_suppressions is built from m_dir, so m_dir has to be declared before it in the class. The
// stream is a temporary that closes at the end of its statement, so the file is complete before
// start() hands its path to the script.
DemoRun::DemoRun(std::string program)
    : m_suppressions(m_dir.file("lsan.supp")), m_program(std::move(program)) {
  // GTK and its libraries keep what they allocate once until the process ends.
  std::ofstream(m_suppressions)
      << "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
         "leak:libgio-2.0.so\nleak:libdbusmenu\nleak:libayatana\nleak:libpango\n"
         "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
}

// The body runs before the members are destroyed, so the script is stopped while m_dir still
// exists.
DemoRun::~DemoRun() {
  if (m_script.started()) m_script.stop(SIGTERM, std::chrono::seconds(30));
}

bool DemoRun::start(const std::vector<std::string>& args) {
  // The script's Home is past its first run with the demo service; with
  // --server it leaves a Home of the caller's alone: this one is too, so
  // that the home window shows rather than the first run's welcome.
  const std::string home = m_dir.file("run/home/.qzv");
  if (::system(("mkdir -p '" + home + "'").c_str()) == 0)
    std::ofstream(home + "/QZV.json") << R"({"general":{"new_ui_first_run":false}})";
  // No display, bus or sound server of the caller's: the script makes its
  // own (a sound server path that does not exist makes it start one).
  std::vector<std::string> argv = {"env",
                                   "DISPLAY=",
                                   "DBUS_SESSION_BUS_ADDRESS=",
                                   "PULSE_SERVER=unix:" + m_dir.file("no-sound-server"),
                                   "VX_RUN_DIR=" + m_dir.file("run"),
                                   "VX_DEPLOYMENT=",
                                   "LSAN_OPTIONS=suppressions=" + m_suppressions};
  argv.insert(argv.end(), m_env.begin(), m_env.end());
  argv.insert(argv.end(), {"bash", std::string(VX_SOURCE_DIR) + "/scripts/run", "--no-build",
                           "--program", m_program});
  argv.insert(argv.end(), args.begin(), args.end());
  m_script.start(argv);
  const std::string line = m_script.waitForLine("run: private display ", std::chrono::seconds(120));
  if (line.empty()) return false;
  m_display = line.substr(line.find(':', line.find("display")));
  m_display = m_display.substr(0, m_display.find(' '));
  // A key lasts as long as xdotool holds it, however late it runs: on a
  // loaded machine it can stall between a key's press and its release past
  // the server's repeat delay, and the repeat types the key twice (or
  // toggles a shortcut's state back).
  if (Display* x = XOpenDisplay(m_display.c_str())) {
    XAutoRepeatOff(x);
    XCloseDisplay(x);
  }
  return !m_script.waitForLine("run: screenshot ", std::chrono::seconds(180)).empty();
}

// Standard output comes first and the error output after it, so the order of the text says nothing
// about timing between the two.
std::string DemoRun::output() const {
  return m_script.output() + m_script.output(testsupport::Process::Stderr);
}

std::string DemoRun::clientLog() const {
  return testsupport::readFile(logPath(Log::Client));
}

std::string DemoRun::participantOutput() const {
  return testsupport::readFile(logPath(Log::Participant));
}

std::string DemoRun::participantErrors() const {
  return testsupport::readFile(m_dir.file("run/demo/participant.err"));
}

std::string DemoRun::demoLog() const {
  return testsupport::readFile(logPath(Log::Demo));
}

std::string DemoRun::logPath(Log log) const {
  const char* const paths[] = {"run/home/.qzv/QZV.log", "run/demo/demo.log",
                               "run/demo/participant.out"};
  return m_dir.file(paths[static_cast<int>(log)]);
}

bool DemoRun::waitForLogUntil(Log log, const std::function<bool(const std::string&)>& holds,
                              std::chrono::milliseconds limit) const {
  testsupport::GrowingFile file(logPath(log));
  return file.waitUntil(holds, limit);
}

bool DemoRun::waitForLog(Log log, const std::string& what, size_t times,
                         std::chrono::milliseconds limit, size_t from) const {
  testsupport::GrowingFile file(logPath(log));
  const auto end = std::chrono::steady_clock::now() + limit;
  for (size_t n = 0; n < times; ++n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    const size_t at = file.waitFor(what, from, std::max(left, std::chrono::milliseconds(0)));
    if (at == std::string::npos) return false;
    from = at + 1;
  }
  return true;
}

bool DemoRun::controlDemo(const std::string& line) const {
  // The demo reads its control pipe while the script holds it open; without
  // a reader the open fails at once instead of blocking.
  const int fd = ::open(m_dir.file("run/demo/control").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The newline ends the command for the reader of the pipe.
  const std::string text = line + "\n";
  // A partial write counts as a failure, since the demo would have got half a command.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Returns 48 kHz mono samples, so two seconds give about 96000. The exit status is not looked at,
// because timeout reports a failure whenever it has to end the recorder, which is the normal
// course here. Judge the result by its samples.
std::vector<int16_t> DemoRun::record(const std::string& socket, const std::string& device,
                                     int seconds) const {
  const std::string raw = recordingFile();
  const std::string server = "unix:" + socket;
  // parec records until it is stopped: timeout ends it after the time.
  testsupport::Process::run({"sh", "-c",
                             "PULSE_SERVER='" + server + "' timeout " + std::to_string(seconds) +
                                 " parec -d " + device +
                                 " --format=s16le --rate=48000"
                                 " --channels=1 --raw > '" +
                                 raw + "'"},
                            nullptr, std::chrono::seconds(seconds + 30));
  const std::string bytes = testsupport::readFile(raw);
  // Two bytes make a sample; an odd byte left when the recorder was cut off is dropped.
  std::vector<int16_t> samples(bytes.size() / 2);
  // The low byte comes first: 34 12 in hexadecimal gives 0x1234. The casts to uint8_t keep a low
  // byte of 0x80 or more from spreading its sign over the high byte, and FF FF ends as -1.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return samples;
}

// A sink's monitor is a source that carries what is played into the sink, so this records the
// sound output of the run's own server.
std::vector<int16_t> DemoRun::recordSink(int seconds) const {
  return record(m_dir.file("run/pulse/native"), "nullsink.monitor", seconds);
}

// The participant has a sound server of its own, reached through another socket, so what it hears
// is kept apart from what the client plays.
std::vector<int16_t> DemoRun::recordParticipant(int seconds) const {
  return record(m_dir.file("run/demo/participant-pulse/native"), "heard.monitor", seconds);
}

bool DemoRun::pactl(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> argv = {"env", "PULSE_SERVER=unix:" + m_dir.file("run/pulse/native"),
                                   "pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Process::run(argv, out) == 0;
}

bool DemoRun::feedMicrophone(double hz) const {
  char frequency[48];
  std::snprintf(frequency, sizeof frequency, "frequency=%.0f", hz);
  // Fed before (an earlier step of the same run): its sink stays, a sine
  // of another pitch gives way.
  std::string modules;
  if (!pactl({"list", "short", "modules"}, &modules)) return false;
  bool sink = false, sine = false;
  std::istringstream listed(modules);
  for (std::string line; std::getline(listed, line);) {
    const std::string index = line.substr(0, line.find('\t'));
    if (line.find("\tmodule-null-sink\t") != std::string::npos &&
        line.find("sink_name=tone ") != std::string::npos)
      sink = true;
    if (line.find("\tmodule-sine\t") != std::string::npos &&
        line.find("sink=tone ") != std::string::npos) {
      if (line.find(std::string(frequency)) != std::string::npos)
        sine = true;
      else if (!pactl({"unload-module", index}))
        return false;
    }
  }
  if ((!sink &&
       !pactl({"load-module", "module-null-sink", "sink_name=tone", "rate=48000", "channels=1"})) ||
      (!sine && !pactl({"load-module", "module-sine", "sink=tone", frequency})) ||
      !pactl({"set-default-sink", "nullsink"}) || !pactl({"set-default-source", "tone.monitor"}))
    return false;
  std::string outputs;
  pactl({"list", "short", "source-outputs"}, &outputs);
  std::istringstream in(outputs);
  for (std::string line; std::getline(in, line);) {
    const std::string index = line.substr(0, line.find('\t'));
    if (!index.empty()) pactl({"move-source-output", index, "nullsink.monitor"});
  }
  return true;
}

namespace {

// The unique names on the run's session bus (where the client's tray item
// is one of them), with the bus's address for gdbus.
std::vector<std::string> busNames(const std::string& bus) {
  std::string names;
  testsupport::Process::run({"env", bus, "gdbus", "call", "--session", "--dest",
                             "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                             "--method", "org.freedesktop.DBus.ListNames"},
                            &names);
  std::vector<std::string> list;
  // Matches unique names with their quotes, such as ':1.42', and passes over well-known names; the
  // loop then strips the quotes.
  const std::regex name("':1\\.[0-9]+'");
  for (std::sregex_iterator i(names.begin(), names.end(), name), end; i != end; ++i)
    list.push_back(i->str().substr(1, i->str().size() - 2));
  return list;
}

} // namespace

// Asks one bus name after another, because the item's unique name is not known beforehand. Names
// without this object make gdbus fail and are skipped. The first reply with a quoted value wins,
// and an empty result means that no one answered.
std::string DemoRun::trayIconName() const {
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder() + "/run/bus";
  for (const std::string& dest : busNames(bus)) {
    std::string value;
    if (testsupport::Process::run({"env", bus, "gdbus", "call", "--session", "--dest", dest,
                                   "--object-path", "/org/ayatana/NotificationItem/Quorivox",
                                   "--method", "org.freedesktop.DBus.Properties.Get",
                                   "org.kde.StatusNotifierItem", "IconName"},
                                  &value) != 0)
      continue;
    std::smatch m;
    // The reply wraps the name as (<'name'>,), and the group takes what stands between the quotes.
    if (std::regex_search(value, m, std::regex("<'([^']*)'>"))) return m[1];
  }
  return "";
}

// The property names are put together as a gdbus array, for example ['label', 'visible']. Ask for
// 'label' among them: a reply that lacks it is passed over as not being the menu. dest receives
// the bus name that answered, which a later click needs, and is emptied when none did.
std::string DemoRun::trayMenu(const std::vector<std::string>& properties, std::string* dest) const {
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder() + "/run/bus";
  std::string wanted = "[";
  for (const std::string& p : properties)
    wanted += (wanted.size() > 1 ? ", '" : "'") + p + "'";
  wanted += "]";
  for (const std::string& name : busNames(bus)) {
    std::string layout;
    // The two dashes keep gdbus from taking -1 for an option. 0 is the menu's root, and -1 asks
    // for the items at any depth.
    if (testsupport::Process::run({"env", bus, "gdbus", "call", "--session", "--dest", name,
                                   "--object-path", kTrayMenuPath, "--method",
                                   "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", wanted},
                                  &layout) == 0 &&
        layout.find("'label'") != std::string::npos) {
      *dest = name;
      return layout;
    }
  }
  dest->clear();
  return "";
}

bool DemoRun::clickTrayItem(const std::string& label) const {
  std::string dest;
  const std::string layout = trayMenu({"label"}, &dest);
  std::smatch m;
  // With the label as the one property asked for, an item reads like 5, {'label': <'Quit'>}, and
  // the group catches the 5. The label becomes part of the pattern, so characters special to
  // regular expressions need escaping by the caller. An empty layout does not match and ends in
  // false.
  if (!std::regex_search(layout, m, std::regex("([0-9]+), \\{'label': <'" + label + "'>")))
    return false;
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder() + "/run/bus";
  return testsupport::Process::run({"env", bus, "gdbus", "call", "--session", "--dest", dest,
                                    "--object-path", kTrayMenuPath, "--method",
                                    "com.canonical.dbusmenu.Event", "--", m[1].str(), "clicked",
                                    "<0>", "0"}) == 0;
}

bool DemoRun::trayItemShown(const std::string& label) const {
  std::string dest;
  const std::string layout = trayMenu({"label", "visible", "enabled"}, &dest);
  // An item's properties that differ from the defaults (shown, enabled).
  std::smatch m;
  // Expects the label first among the item's properties and catches the rest up to the closing
  // brace. For {'label': <'Mute'>, 'enabled': <false>} the rest holds the enabled entry, so the
  // result is false; an item with nothing after its label counts as shown.
  if (!std::regex_search(layout, m, std::regex("\\{'label': <'" + label + "'>([^}]*)\\}")))
    return false;
  const std::string rest = m[1].str();
  return rest.find("'visible': <false>") == std::string::npos &&
         rest.find("'enabled': <false>") == std::string::npos;
}

// The title is anchored at both ends, so it must match in full, and it is read as a pattern. If no
// window is found, the band comes back as constructed.
Band DemoRun::windowOf(const std::string& title) const {
  std::string text;
  Band b;
  if (testsupport::Process::run({"env", "DISPLAY=" + m_display, "xdotool", "search", "--name",
                                 "^" + title + "$", "getwindowgeometry", "--shell"},
                                &text) != 0)
    return b;
  std::smatch m;
  int x = 0, y = 0, w = 0, h = 0;
  if (!std::regex_search(text, m,
                         std::regex("X=(-?[0-9]+)\\nY=(-?[0-9]+)\\nWIDTH=([0-9]+)\\n"
                                    "HEIGHT=([0-9]+)")))
    return b;
  x = std::stoi(m[1]), y = std::stoi(m[2]), w = std::stoi(m[3]), h = std::stoi(m[4]);
  // Band edges are inclusive, hence the minus one: X = 10 with a width of 300 ends at 309.
  b.left = x, b.top = y, b.right = x + w - 1, b.bottom = y + h - 1;
  return b;
}

// The file is read anew at each call as pairs of a number and a name. Reading stops at the first
// pair that does not fit, so a name cannot contain a space.
std::vector<std::pair<int, std::string>> DemoRun::processes() const {
  std::vector<std::pair<int, std::string>> list;
  std::istringstream in(testsupport::readFile(m_dir.file("run/pids")));
  int pid = 0;
  std::string name;
  while (in >> pid >> name)
    list.emplace_back(pid, name);
  return list;
}

int DemoRun::pidOf(const std::string& name) const {
  for (const auto& p : processes())
    if (p.second == name) return p.first;
  return -1;
}

// Runs the program a second time as if from the client's own session, and returns what that run
// returned. -1 can also mean that there is no client in the process list or that its environment
// could not be read.
int DemoRun::startAgain(const std::vector<std::string>& args, std::string* out,
                        std::chrono::seconds limit) const {
  const int client = pidOf("client");
  if (client <= 0) return -1;
  // The client's environment as it was started (NUL-separated).
  const std::string environ = testsupport::readFile("/proc/" + std::to_string(client) + "/environ");
  if (environ.empty()) return -1;
  // Starting from an empty environment keeps the test's own display, bus and home out, so the
  // second instance sees the same surroundings as the first.
  std::vector<std::string> argv = {"env", "-i"};
  // Cuts the block at its NULs: A=1 NUL B=2 NUL gives two entries, after which the position equals
  // the size and the loop ends. A last entry without a NUL is taken up to the end.
  for (size_t at = 0; at < environ.size();) {
    const size_t end = environ.find('\0', at);
    const std::string entry = environ.substr(at, end == std::string::npos ? end : end - at);
    if (!entry.empty()) argv.push_back(entry);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  argv.push_back(m_program);
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Process::run(argv, out, limit);
}

bool DemoRun::click(int x, int y, int button) const {
  std::string said;
  const int rc = testsupport::Process::run({"env", "DISPLAY=" + m_display, "xdotool", "mousemove",
                                            std::to_string(x), std::to_string(y), "click",
                                            std::to_string(button)},
                                           &said);
  // A failed click is rare (seen once on a machine at load 80): what
  // xdotool said, or that it did not end in its time (rc -1), tells why.
  if (rc != 0) std::fprintf(stderr, "xdotool click at %d,%d: rc %d: %s\n", x, y, rc, said.c_str());
  return rc == 0;
}

bool DemoRun::clickAndType(int x, int y, const std::string& text, int delayMs) const {
  // One xdotool command: the typing follows the click.
  return testsupport::Process::run({"env", "DISPLAY=" + m_display, "xdotool", "mousemove",
                                    std::to_string(x), std::to_string(y), "click", "1", "type",
                                    "--delay", std::to_string(delayMs), text}) == 0;
}

// Stops at the first line that fails; what was typed before it stays typed.
bool DemoRun::typeLines(const std::vector<std::string>& lines, int delayMs) const {
  // xdotool's type takes the rest of its command as text: a command a line
  // and its Return.
  for (const std::string& l : lines)
    if (testsupport::Process::run({"env", "DISPLAY=" + m_display, "xdotool", "type", "--delay",
                                   std::to_string(delayMs), l}) != 0 ||
        !key("Return"))
      return false;
  return true;
}

bool DemoRun::drag(int x0, int x1, int y) const {
  // One xdotool command, so that no other input comes between.
  std::vector<std::string> argv = {"env",
                                   "DISPLAY=" + m_display,
                                   "xdotool",
                                   "mousemove",
                                   std::to_string(x0),
                                   std::to_string(y),
                                   "mousedown",
                                   "1"};
  const int step = x1 >= x0 ? 12 : -12;
  for (int x = x0 + step; step > 0 ? x < x1 : x > x1; x += step) {
    argv.insert(argv.end(), {"mousemove", std::to_string(x), std::to_string(y)});
  }
  argv.insert(argv.end(), {"mousemove", std::to_string(x1), std::to_string(y), "mouseup", "1"});
  std::string said;
  const int rc = testsupport::Process::run(argv, &said);
  if (rc != 0)
    std::fprintf(stderr, "xdotool drag at %d-%d,%d: rc %d: %s\n", x0, x1, y, rc, said.c_str());
  return rc == 0;
}

std::vector<std::string> DemoRun::openedLinks() const {
  std::vector<std::string> out;
  std::istringstream in(testsupport::readFile(m_dir.file("run/browser/opened")));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// X reports the wheel as buttons, 4 for up and 5 for down. A value of -3 becomes three clicks of
// button 4, so positive numbers scroll down.
bool DemoRun::wheel(int x, int y, int clicks) const {
  return testsupport::Process::run({"env", "DISPLAY=" + m_display, "xdotool", "mousemove",
                                    std::to_string(x), std::to_string(y), "click", "--repeat",
                                    std::to_string(std::abs(clicks)), "--delay", "5",
                                    clicks < 0 ? "4" : "5"}) == 0;
}

// Asks again until the focused window has this name or the limit runs out. The title is compared
// as plain text, unlike in windowOf(), and the added newline is the one xdotool prints after the
// name.
bool DemoRun::focusOn(const std::string& title, std::chrono::milliseconds limit) const {
  return testsupport::waitFor(
      [&] {
        std::string name;
        return testsupport::Process::run(
                   {"env", "DISPLAY=" + m_display, "xdotool", "getwindowfocus", "getwindowname"},
                   &name) == 0 &&
               name == title + "\n";
      },
      limit);
}

bool DemoRun::key(const std::string& name) const {
  return testsupport::Process::run({"env", "DISPLAY=" + m_display, "xdotool", "key", name}) == 0;
}

bool DemoRun::type(const std::string& text) const {
  return testsupport::Process::run(
             {"env", "DISPLAY=" + m_display, "xdotool", "type", "--delay", "20", text}) == 0;
}

// The screenshot tool is expected beside the program, under the program's path with a suffix.
bool DemoRun::screenshot(const std::string& path) const {
  const std::string tool = m_program + "_screenshot";
  return testsupport::Process::run({"env", "DISPLAY=" + m_display, tool, path}) == 0;
}

namespace {

// The parent's process id of `pid` (-1 when it has gone): the field after
// the state in /proc/PID/stat, past the command's closing parenthesis.
int parentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  int parent = -1;
  rest >> state >> parent;
  return parent;
}

} // namespace

int DemoRun::quit(std::chrono::seconds limit) {
  // Only while it is still the run script's child: a client that has ended
  // was reaped, and its number may belong to another run's program by now.
  const int client = pidOf("client");
  if (client > 0 && parentOf(client) == static_cast<int>(m_script.pid())) ::kill(client, SIGTERM);
  return m_script.wait(limit);
}

namespace {

// A process that has ended but was not reaped yet (its parent went first and
// the machine's first process reaps late, or never) still answers kill(0);
// it runs nothing and holds nothing, so it is not left behind.
bool running(int pid) {
  // Signal 0 delivers nothing and just tells whether the process can be signalled.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The name stands in parentheses and may itself hold spaces or a closing parenthesis, so the
  // last one in the line is the real end. The state letter comes two characters later: in "42 (a)
  // b) Z 1" that is Z, an ended process. A line too short to hold a state counts as running.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

} // namespace

std::vector<std::string> DemoRun::alive() const {
  std::vector<std::string> left;
  for (const auto& p : processes())
    if (running(p.first)) left.push_back(std::to_string(p.first) + " " + p.second);
  return left;
}

// Each poll replaces the list, so what is returned is the state at the last look: empty once the
// processes have gone, otherwise those still there when the time ran out.
std::vector<std::string> DemoRun::left(std::chrono::seconds limit) const {
  std::vector<std::string> list;
  testsupport::waitFor(
      [&] {
        list = alive();
        return list.empty();
      },
      limit);
  return list;
}

void DemoRun::pause() {
  // Between two reads of the screen: the client draws meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace e2e
