// What the journeys read on the screen and in the run's files.

#include "MeetingScreen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace e2e {

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines)
    s += l + "\n";
  return s;
}

// Log lines above WRN (ERR and FLT), each whole. Line by line: an
// ECMAScript pattern's ^ and $ stand for the ends of the whole text only.
std::string problemsOf(const std::string& log) {
  std::vector<std::string> lines;
  {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  // Each line found comes with the few lines before it, indented: a CI run's
  // kept log goes with its temporary folder, and what the program did just
  // before is what tells a fault from a race of the run.
  constexpr size_t kBefore = 8;
  std::string found;
  size_t shownTo = 0;
  auto take = [&](size_t i) {
    for (size_t j = std::max(shownTo, i >= kBefore ? i - kBefore : 0); j < i; ++j)
      found += "    " + lines[j] + "\n";
    found += lines[i] + "\n";
    shownTo = i + 1;
  };
  bool skipped = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The repeat count of a line left out is left out with it.
    if (line.find("The previous message repeated ") != std::string::npos) {
      if (!skipped && (line.find("] [ERR] ") != std::string::npos ||
                       line.find("] [FLT] ") != std::string::npos))
        take(i);
      continue;
    }
    skipped = true;
    // A key of an attendee whose remote control ended, refused by the
    // presenter's engine as its protocol says (the journey sends one to
    // see that it reaches nothing).
    if (line.find("Director events from unauthorized source") != std::string::npos) continue;
    // The camera's state goes to a media-event listener that a desktop may
    // not run; the engine logs each datagram nobody took at FLT.
    if (line.find("Failed to send event(") != std::string::npos &&
        line.find("No such file or directory") != std::string::npos)
      continue;
    // A peer's decline, ping answer, statistics or reliable data of a shared
    // screen's stream that this client already dropped (its sharing stopped
    // or changed hands while the peer's packets for it were on their way;
    // seen on a loaded machine): the data distribution logs each at FLT, as
    // its protocol says, and drops it; nothing of a live stream is lost.
    if ((line.find("P2PProtocol::onStrmDecline - stream ") != std::string::npos ||
         line.find("P2PProtocol::getStream - stream ") != std::string::npos) &&
        line.find(" not found in conference ") != std::string::npos)
      continue;
    // The leave of a sharing peer's node that reaches the client after its
    // own sharing session already ended and forgot that conference's nodes
    // (the peer's stream stops first, then its node leaves): the screen-
    // sharing client logs it at FLT, as its protocol says; nothing is lost.
    if (line.find("] leave node ") != std::string::npos &&
        line.find(" not found") != std::string::npos)
      continue;
    // A direct link that the peer node closed (the bye of the tie-break when
    // both nodes opened one at once, or its leaving when its share ends):
    // what this side wrote on it before reading the close fails so, and its
    // data go by the link kept or the server. The engine logs each failed
    // write at FLT, as its protocol says.
    if (line.find("P2PConnection") != std::string::npos &&
        (line.find(" error on WRITE - Broken pipe") != std::string::npos ||
         line.find(" error on WRITE - Connection reset by peer") != std::string::npos))
      continue;
    // The camera's pictures at another size than the encoder expects (the
    // send path scaled down on a loaded machine): the engine logs it at FLT
    // and reconfigures the encoder, as it must.
    if (line.find("Found capturing mismatch: got(") != std::string::npos) continue;
    // A window that went between the share picker's listing of the desktop
    // and the reading of its attributes (a dialog just closed): the capture
    // logs it at FLT and skips it, as it must.
    if (line.find("Can't get attributes for window ") != std::string::npos) continue;
    skipped = false;
    if (line.find("] [ERR] ") != std::string::npos || line.find("] [FLT] ") != std::string::npos)
      take(i);
  }
  return found;
}

// Each report with what follows it (the stack).
std::string sanitizerReports(const std::string& output) {
  std::string found;
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const size_t at = output.find(marker);
    if (at != std::string::npos) found += output.substr(at, 6000) + "\n";
  }
  return found;
}

Home homeOf(const Grab& g) {
  Home h;
  // The title's text cuts the rows it is drawn in: the run right of it is
  // still more than 200 pixels of the window's 360.
  h.header = e2e::findBand(g, e2e::kHeaderBlue, 200);
  if (h.header.found()) h.join = e2e::findBand(g, e2e::kJoinGreen, 250, 6, h.header.bottom + 1);
  // Signed out, Join is greyed (below the sign-in form).
  if (h.header.found() && !h.join.found())
    h.join = e2e::findBand(g, e2e::kEntryDisabled, 250, 2, h.header.bottom + 1);
  return h;
}

bool signedIn(const Grab& g) {
  const Home h = homeOf(g);
  return h.shown() && h.gap() < 150;
}

Meeting meetingOf(const Grab& g) {
  Meeting m;
  m.controls = e2e::findBand(g, e2e::kControlsBar, 600, 3);
  if (!m.controls.found()) return m;
  // The bar is 48 pixels high; only the rows above and below its buttons
  // are of its colour all along.
  m.leave = e2e::findBand(g, e2e::kLeaveRed, 50, 6, m.controls.top);
  if (m.leave.found() && m.leave.top > m.controls.top + kControlsHeight) m.leave = Band();
  // The video area's top edge runs across the stage above the tiles; the
  // stage reaches down to the bar.
  m.video = e2e::findBand(g, e2e::kVideoArea, 400, 3);
  if (m.video.found() && m.video.top > m.controls.top) m.video = Band();
  if (m.video.found()) m.video.bottom = m.controls.top - 1;
  return m;
}

Panels panelsOf(const Grab& g, const Meeting& m) {
  Panels p;
  if (!m.shown()) return p;
  // The titles' top rows run across each panel above their text.
  const Band titles = e2e::findBand(g, e2e::kPanelTitle, 150, 3);
  if (!titles.found() || titles.top >= m.controls.top) return p;
  auto title = [&](int x) {
    return countColour(g, kPanelTitle, x, titles.top, x + 1, titles.top + 1, 3) == 1;
  };
  auto run = [&](int from, int step) {
    int x = from;
    while (x > m.controls.left && x < m.controls.right && !title(x))
      x += step;
    int end = x;
    while (end > m.controls.left && end < m.controls.right && title(end))
      end += step;
    Band b;
    if (std::abs(end - x) < 150) return b;
    b.top = titles.top;
    b.bottom = m.controls.top - 1;
    b.left = std::min(x, end);
    b.right = std::max(x, end);
    return b;
  };
  p.attendees = run(m.controls.left + 1, 1);
  p.chat = run(m.controls.right - 1, -1);
  if (p.attendees.found() && p.chat.found() && p.chat.left <= p.attendees.right) p = Panels();
  return p;
}

// The participant's shared screen in the meeting window: the picture of
// its 1280 x 720 screen, fitted into the view (found by the clock's
// background, whose rows above the digits run across the picture).
Band sharedScreenOf(const Grab& g, const Meeting& m) {
  // Tight: the video area's title bar (#2a3442) is near the clock's colour.
  Band b = e2e::findBand(g, e2e::kClockBackground, 300, 4);
  if (!b.found() || !m.shown() || m.video.found() || b.top > m.controls.top) return Band();
  b.bottom = std::min(m.controls.top - 1, b.top + (b.right - b.left + 1) * 720 / 1280 - 1);
  return b;
}

// Where the journey's screenshots go: VX_SCREENSHOT_DIR when set, else the
// run's own screens folder.
std::string screenshotFolder(const DemoRun& run) {
  const char* keep = std::getenv("VX_SCREENSHOT_DIR");
  return keep && *keep ? std::string(keep) + "/" : run.folder() + "/run/screens/";
}

std::string keptScreenshot(const DemoRun& run, const std::string& name) {
  const std::string path = screenshotFolder(run) + name;
  return run.screenshot(path) ? path : "(none taken)";
}

// How much of the recording is the 440 Hz tone: in blocks of 50 ms (short
// enough that the tone's phase holds within one, whatever the jitter buffer
// did between them), the share of each block's energy that a 440 Hz
// sinusoid fitted to it explains, as a correlation (1: the block is that
// tone alone). Blocks without sound are counted apart.
double levelOf(const std::vector<int16_t>& x) {
  double sum = 0;
  for (int16_t v : x)
    sum += static_cast<double>(v) * v;
  return x.empty() || sum <= 0 ? -200 : 10 * std::log10(sum / x.size() / (32767.0 * 32767.0));
}

ToneReport toneOf(const std::vector<int16_t>& x, double hz, int rate) {
  constexpr size_t kBlock = 2400;
  ToneReport r;
  std::vector<double> corr;
  for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    ++r.blocks;
    double mean = 0;
    for (size_t i = 0; i < kBlock; ++i)
      mean += x[at + i];
    mean /= kBlock;
    double energy = 0, s = 0, c = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      const double v = x[at + i] - mean;
      const double ph = 2 * M_PI * hz * static_cast<double>(i) / rate;
      energy += v * v;
      s += v * std::sin(ph);
      c += v * std::cos(ph);
    }
    // Silence: below an RMS of 100 (of 32767).
    if (energy < 100.0 * 100.0 * kBlock) continue;
    ++r.sounding;
    corr.push_back(std::sqrt((s * s + c * c) * 2 / kBlock / energy));
  }
  if (!corr.empty()) {
    std::sort(corr.begin(), corr.end());
    r.median = corr[corr.size() / 2];
  }
  return r;
}

// Rows of the rectangle that hold text of the chat's dark colour, as runs
// of consecutive rows (one a line of text).
int textLinesIn(const Grab& g, int x0, int y0, int x1, int y1) {
  int lines = 0;
  bool in = false;
  for (int y = y0; y < y1; ++y) {
    const bool text = e2e::countColour(g, e2e::Rgb{0x1d, 0x27, 0x33}, x0, y, x1, y + 1, 60) > 2;
    if (text && !in) ++lines;
    in = text;
  }
  return lines;
}

// Pixels that differ (by more than 40 in a channel) between two grabs in
// the rectangle.
size_t changedPixels(const Grab& a, const Grab& b, const Band& r) {
  size_t n = 0;
  if (a.width != b.width || a.height != b.height) return 0;
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) {
      const e2e::Rgb p = a.at(x, y), q = b.at(x, y);
      if (std::abs(p.r - q.r) > 40 || std::abs(p.g - q.g) > 40 || std::abs(p.b - q.b) > 40) ++n;
    }
  return n;
}

int barsIn(const Grab& g, const Band& r) {
  static const Rgb kBars[] = {{191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                              {191, 0, 191}, {191, 0, 0},   {0, 0, 191}};
  int shown = 0;
  for (const Rgb& c : kBars)
    if (countColour(g, c, r.left, r.top, r.right + 1, r.bottom + 1, 40) >= 200) ++shown;
  return shown;
}

// The participant's lines for a failure message, without the ones it
// writes many times a second.
std::string participantTranscript(const DemoRun& run) {
  static const std::regex kNoisy(
      R"(^ev (screenSharingCursorCaptureRequest|voip\w*LevelsUpdated|sessionAttributeChanged) .*\n)",
      std::regex::multiline);
  const std::string lines = std::regex_replace(run.participantOutput(), kNoisy, "");
  return lines.size() > 20000 ? lines.substr(lines.size() - 20000) : lines;
}

// The meeting window alone (from its white session bar to the bottom of its
// controls), small, for people: the README's pictures.
bool writeMeetingWindow(const Grab& g, const std::string& path) {
  const Meeting m = meetingOf(g);
  const Band session = e2e::findBand(g, e2e::kWhite, 600, 0);
  if (!m.shown() || !session.found() || session.top >= m.controls.top) return false;
  return e2e::writePng(g, m.controls.left, session.top, m.controls.right + 1,
                       m.controls.top + kControlsHeight, path);
}
bool leaveMeeting(const DemoRun& run, Meeting* last) {
  Meeting meeting;
  Grab g;
  bool left = false;
  for (int attempt = 0; attempt < 3 && !left; ++attempt) {
    if (!run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit, &g))
      break;
    meeting = meetingOf(g);
    if (!run.click(meeting.leave.centreX(), meeting.leave.centreY())) break;
    left = run.waitForScreen([](const Grab& s) { return !meetingOf(s).shown(); },
                             std::chrono::seconds(20));
  }
  if (last) *last = meeting;
  return left;
}

} // namespace e2e
