// One meeting client per process, driven as an application drives it
// through the public API: the process's meeting client, its init and start,
// one session against the border controller a test names, commands through
// the session and its facades. Several of these processes are the clients
// of one conference in the suites that need more than one client (the
// attendee-object pools and the SDK's singletons are process-wide, so two
// clients cannot share a process).
//
// Run: vx_meetingclient_driver. The environment names the X display of the
// capture thread and the presenter's input (VX_CAPTURE_DISPLAY) and the
// sound server (PULSE_SERVER, none when unset); VX_DRIVER_LOG, when set,
// names a file for the SDK's log (events and above). Prints "ready media=PORT"
// once the SDK is up (PORT: the UDP socket the controller's answer may name
// as the media address), then one line per event.
//
// Commands on stdin, one a line, words separated by blanks; each is answered
// "ok WORD" (with its result after it where it has one) or "error WORD why":
//   start URL NAME...          init and start the meeting client, start
//                              the screen capture (monitors and windows
//                              learnt, the desktop shared), then the
//                              session against the controller at URL
//                              (ws://host:port/) with the calling name (the
//                              rest of the line)
//   present                    the screen-sharing facade's startPresenting
//   watch                      startWatching
//   stop-sharing               stop (the presenter stops sharing, a viewer
//                              watching)
//   screen                     "ok screen presenter=ID director=ID
//                              promoted=ID state=N presenting=0|1
//                              watching=0|1 active=0|1"
//   director-request ID        ask presenter ID for control
//   director-promote ID        offer control to ID
//   director-status ID STATUS  answer an offer of ID (2 yes, 3 no, 4 ended)
//   director-mouse ID TYPE BUTTON CLICKS X Y
//                              pointer input for presenter ID (TYPE 0 move,
//                              1 press, 2 release)
//   director-key ID TEXT       the key of TEXT's first character, down and up
//   director-cancel ID         ends remote control of ID
//   promote ID                 propose ID as presenter
//   promote-control ID         propose ID as presenter, asking for control
//   promotion-cancel           withdraw the own proposal
//   promotion-stop             stop the proposed presenter's promotion
//   take-back                  take presenting back
//   stop-presenter             revoke the presenter
//   rt TEXT                    raw RT text to the bridge (the rest of the line)
//   attendees                  one "attendee ..." line per attendee the
//                              session knows (ascending id; see snapshot()
//                              for the fields), then "ok attendees N"
//   attendee ID OP [ARG]       the attendee object of session ID (0: the
//                              own) does OP: mute, unmute, hold, unhold,
//                              rename NAME... (the rest of the line), role N
//                              (the role's number), enter ROOM, leave
//   external-capture PATTERN [WIDTH HEIGHT [FPS]]
//                              pictures of the test pattern PATTERN
//                              (support/VideoPattern.h: bars, moving,
//                              reversed;
//                              320 x 180 at 10 a second unless given) as
//                              the call's camera: the video facade's
//                              external source set to that mode (I420),
//                              external capture enabled, the video enabled
//                              (the call adds its video leg when it has
//                              none), then one picture handed in every
//                              1/FPS s, paced on a thread of its own, until
//                              external-capture-stop (a second
//                              external-capture replaces the pattern)
//   external-capture-stop      no more pictures, external capture disabled
//                              (the video stays on); "ok external-capture-stop
//                              sent=N taken=M"
//   video-off                  the video facade's disableVideo: the call
//                              sends no more video (the others see its
//                              camera stop); external-capture starts it again
//   external-capture-status    "ok external-capture-status pattern=NAME|-
//                              sent=N taken=M" (taken: pictures the
//                              engine accepted)
//   video-frame SOURCE         the engine's current picture of the video
//                              source (0-24 the peers' slots, 256 the own
//                              view): "ok video-frame W H owner=ID
//                              Y,U,V ..." with the levels at the centres of
//                              eight equal columns of its middle row, or
//                              "error video-frame none" without a picture
//   shared-screen              the last picture of the shared screen the
//                              session decoded (since its stream started):
//                              "ok shared-screen W H pictures=N C ..." with
//                              N the pictures decoded so far and the
//                              colours (RRGGBB) at the centres of an 8 x 8
//                              grid of equal cells, row by row from the top
//                              left, or "error shared-screen none" without
//                              a picture
//   view W H                   its peers' video viewed at W x H (the view
//                              layout format, at least and at most), with
//                              no render overuse handling (nothing draws
//                              the driver's pictures): the layer it asks
//                              the bridge for
//   video-received SOURCE      what the call decoded and how well: "ok
//                              video-received frames=N decoded=R drawn=R
//                              WxH psnr=DB" with the key and delta frames
//                              received over all streams, the highest
//                              decoder and render rates of a received
//                              stream (a second), the source's current
//                              picture size, and its luma's PSNR against
//                              the nearest picture of the scripted camera
//                              (a peer whose camera is the test support's
//                              YUYV camera at that size, its byte ramp or
//                              a test pattern; "-" without a picture),
//                              then " kbps=K": the bit rate received over
//                              all streams
//   audio on|off               whether the next start's session sends and
//                              receives audio (off by default: the control
//                              leg only)
//   filters on|off             the voice filters (echo cancellation, noise
//                              suppression, gain control) of the session's
//                              voice; a steady tone as the microphone
//                              heard back from the meeting is no echo
//   answer-chat on|off         while on, every chat message the session
//                              receives is answered to its sender with
//                              "demo: got TEXT" (a private message)
//   clock on|off               the time of day drawn over the whole capture
//                              display, redrawn each second (ScreenClock.h)
//   leave                      close the session and release the client
//                              (its call over or not), so that a later
//                              start joins anew
//   quit                       close the session, stop and release the
//                              client, release the SDK; prints "bye" and
//                              exits 0 (also at the end of stdin)
// Events: "ev LINE" for every delegate call, LINE as the recording
// delegates write it ("screenSharingStreamStarted 2001"; line ends inside it
// written as \r and \n, a backslash as two); the presenter's
// screen-sharing delegate also injects the director's pointer and keys on
// the display (DirectorInjector.h).

// The meeting client's headers before X11's (its macros clash with them).
#include "MeetingClient.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"
#include "proxies/ScreenCaptureProxy.h"

#include "RecordingDelegates.h"
#include "Support/DirectorInjector.h"
#include "Support/SdkProcess.h"
#include "ViE/Types.h"
#include "support/ScriptedCamera.h"
#include "support/VideoPattern.h"

#include "ScreenClock.h"

#include "Log/Levels.h"
#include "Log/Logger.h"

#include <linux/videodev2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_out;

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// An event as one line: line ends (raw RT text carries CR LF) as \r and \n,
// a backslash doubled.
std::string oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// The words of a line, and the rest of it after the first n words.
std::vector<std::string> wordsOf(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;)
    out.push_back(w);
  return out;
}

std::string restAfter(const std::string& line, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n; ++k) {
    i = line.find_first_not_of(' ', i);
    if (i == std::string::npos) return std::string();
    i = line.find(' ', i);
    if (i == std::string::npos) return std::string();
  }
  i = line.find_first_not_of(' ', i);
  return i == std::string::npos ? std::string() : line.substr(i);
}

unsigned number(const std::string& text) {
  size_t used = 0;
  const unsigned long v = std::stoul(text, &used);
  if (used != text.size()) throw std::invalid_argument("not a number: " + text);
  return static_cast<unsigned>(v);
}

// One attendee as both clients must see it: every field the registry holds
// for it, the local flag last (the only one that differs between clients).
std::string snapshot(tvrq::MeetingAttendeeReadonly* a) {
  std::ostringstream os;
  os << "attendee id=" << a->getId() << " name=" << a->getName()
     << " display=" << a->getDisplayName() << " custom=" << a->hasCustomizedName()
     << " phone=" << a->getPhoneNumber() << " called=" << a->getCalledNumber()
     << " role=" << static_cast<int>(a->getRole()) << " origin=" << static_cast<int>(a->getOrigin())
     << " media=" << a->getMediaFlags() << " audioKey=" << a->getAudioKey()
     << " muted=" << a->isMuted() << " muteSelf=" << static_cast<int>(a->hasMuteSelf())
     << " muteModerator=" << static_cast<int>(a->hasMuteModerator()) << " hold=" << a->hasHold()
     << " holdSelf=" << a->hasHoldSelf() << " holdModerator=" << a->hasHoldModerator()
     << " room=" << a->conferenceRoom() << " presenter=" << a->isScreenSharingPresenter()
     << " local=" << a->isLocalAttendee();
  return os.str();
}

// The chat family, recording as the others do and, while answering is on,
// handing each received message to the answerer: the delegate runs on the
// SDK's thread, where a send (a query of the session) must not wait.
class AnsweringChatDelegate : public meetingtest::RecordingChatDelegate {
public:
  using meetingtest::RecordingChatDelegate::RecordingChatDelegate;
  std::function<void(tvrq::types::SessionId, const std::string&)> onReceived;
  void onMessageReceived(tvrq::types::SessionId sender, tvrq::types::ChatMessageType type,
                         const std::string& text) override {
    meetingtest::RecordingChatDelegate::onMessageReceived(sender, type, text);
    if (onReceived) onReceived(sender, text);
  }
};

// Answers chat messages on a thread of its own, in the order they came.
class ChatAnswerer {
public:
  ~ChatAnswerer() { stop(); }
  // start and stop on one thread (the driver's commands); push on any.
  void start(std::function<void(tvrq::types::SessionId, const std::string&)> answer) {
    if (m_thread.joinable()) return;
    m_answer = std::move(answer);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = false;
      m_taking = true;
    }
    m_thread = std::thread([this] { run(); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_taking = false;
      m_queue.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  void push(tvrq::types::SessionId sender, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_taking) return;
      m_queue.emplace_back(sender, text);
    }
    m_wake.notify_all();
  }

private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      const auto next = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      m_answer(next.first, next.second);
      lock.lock();
    }
  }
  std::function<void(tvrq::types::SessionId, const std::string&)> m_answer;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::pair<tvrq::types::SessionId, std::string>> m_queue;
  bool m_stop = false;
  bool m_taking = false; // answering is on
  std::thread m_thread;
};

// Every delegate family writes to the one record, whose lines go out as
// events; the screen-sharing family is the injector.
struct Delegates {
  explicit Delegates(meetingtest::CallRecord& r)
      : session(r), voip(r), attendee(r), bundled(r), chat(r), raw(r), speaker(r), recording(r),
        presentation(r), spc(r), video(r) {}
  meetingtest::RecordingSessionDelegate session;
  meetingtest::RecordingVoIPDelegate voip;
  meetingtest::RecordingAttendeeDelegate attendee;
  meetingtest::RecordingBundledAttendeeDelegate bundled;
  AnsweringChatDelegate chat;
  meetingtest::RecordingRawRTMessageDelegate raw;
  meetingtest::RecordingActiveSpeakerDelegate speaker;
  meetingtest::RecordingBroadcasterRecordingDelegate recording;
  meetingtest::RecordingBroadcasterPresentationDelegate presentation;
  meetingtest::RecordingSPCRecordingDelegate spc;
  meetingtest::RecordingVideoDelegate video;
};

// Hands the pictures of a test pattern to the video facade at a steady
// pace on a thread of its own, as an application's capture thread would:
// picture n is due n/fps after the start (a late picture is sent at once,
// and the pace resumes from then on without a burst).
class PatternSender {
public:
  PatternSender(std::unique_ptr<testsupport::VideoPattern> pattern, unsigned fps,
                boost::shared_ptr<tvrq::meeting::MeetingSession> session)
      : m_pattern(std::move(pattern)), m_period(std::chrono::microseconds(1000000 / fps)),
        m_session(std::move(session)), m_picture(m_pattern->size()) {
    m_thread = std::thread([this] { run(); });
  }
  ~PatternSender() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  const std::string& name() const { return m_pattern->name(); }
  unsigned long sent() const { return m_sent.load(); }
  unsigned long taken() const { return m_taken.load(); }

private:
  void run() {
    auto due = std::chrono::steady_clock::now();
    for (uint64_t n = 0;; ++n) {
      {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_wake.wait_until(lock, due, [this] { return m_stop; })) return;
      }
      m_pattern->fill(n, m_picture.data());
      tvrq::meeting::MeetingVideoFeature* video = m_session->video();
      if (video && video->handleExternalCaptureFrame(
                       m_picture.data(), static_cast<unsigned>(m_picture.size()),
                       kvx::ViE::RawFormat::I420, static_cast<unsigned>(m_pattern->width()),
                       static_cast<unsigned>(m_pattern->height())))
        ++m_taken;
      ++m_sent;
      due += m_period;
      const auto now = std::chrono::steady_clock::now();
      if (due < now) due = now;
    }
  }

  const std::unique_ptr<testsupport::VideoPattern> m_pattern;
  const std::chrono::microseconds m_period;
  const boost::shared_ptr<tvrq::meeting::MeetingSession> m_session;
  std::vector<uint8_t> m_picture;
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::atomic<unsigned long> m_sent{0}, m_taken{0};
  std::thread m_thread;
};

// The screen-sharing delegate that also keeps what a viewer last saw of the
// shared screen: the colours of a grid over each decoded picture, taken
// while the decoder's buffer is handed over (it is the decoder's own, valid
// only during the call, four bytes a pixel with blue first and rows
// without padding). A stream's end forgets the picture.
class ScreenKeeper : public meetingtest::DirectorInjector {
public:
  static constexpr int kGrid = 8;
  using meetingtest::DirectorInjector::DirectorInjector;

  void screenSharingDisplaySnapshotReady(const uint8_t* pixels, int width, int height,
                                         const tvrq::types::Rect& area, uint8_t flags,
                                         const std::vector<tvrq::types::Rect>& changed) override {
    meetingtest::DirectorInjector::screenSharingDisplaySnapshotReady(pixels, width, height, area,
                                                                     flags, changed);
    if (!pixels || width < kGrid || height < kGrid || width > 16384 || height > 16384) return;
    std::array<uint32_t, kGrid * kGrid> grid;
    for (int row = 0; row < kGrid; ++row)
      for (int column = 0; column < kGrid; ++column) {
        const size_t x = size_t((2 * column + 1) * width / (2 * kGrid));
        const size_t y = size_t((2 * row + 1) * height / (2 * kGrid));
        uint32_t p = 0;
        std::memcpy(&p, pixels + (y * size_t(width) + x) * 4, 4);
        grid[size_t(row * kGrid + column)] = p & 0xFFFFFF;
      }
    std::lock_guard<std::mutex> lock(m_lock);
    m_width = width;
    m_height = height;
    m_grid = grid;
    ++m_pictures;
  }
  void screenSharingStreamStopped(tvrq::types::SessionId id) override {
    meetingtest::DirectorInjector::screenSharingStreamStopped(id);
    std::lock_guard<std::mutex> lock(m_lock);
    m_width = m_height = 0;
  }
  // "W H pictures=N C ..." (see the shared-screen command); false without a
  // picture.
  bool report(std::string* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_width) return false;
    std::ostringstream os;
    os << m_width << " " << m_height << " pictures=" << m_pictures;
    char c[8];
    for (const uint32_t p : m_grid) {
      std::snprintf(c, sizeof c, "%06x", unsigned(p));
      os << " " << c;
    }
    *out = os.str();
    return true;
  }

private:
  std::mutex m_lock;
  int m_width = 0, m_height = 0;
  unsigned long m_pictures = 0;
  std::array<uint32_t, kGrid * kGrid> m_grid{};
};

class Driver {
public:
  Driver() : injector(record, input), delegates(record) {
    record.setListener([](const std::string& line) { say("ev " + oneLine(line)); });
    delegates.chat.onReceived = [this](tvrq::types::SessionId sender, const std::string& text) {
      answerer.push(sender, text);
    };
  }

  int run() {
    const char* display = std::getenv("VX_CAPTURE_DISPLAY");
    const char* pulse = std::getenv("PULSE_SERVER");
    if (!display || !*display) {
      say("error start VX_CAPTURE_DISPLAY is not set");
      return 2;
    }
    captureDisplay = display;
    if (!sdk.start(display, pulse && *pulse ? pulse : "unix:/nonexistent/vx-test")) {
      say("error start the SDK did not initialise");
      return 2;
    }
    // The process's screen capture, made at the SDK's start-up as the
    // application makes it (the meeting client adopts its thread).
    capture = tvrq::capture::getScreenCapture();
    // The SDK's log, for a test's failure report.
    if (const char* log = std::getenv("VX_DRIVER_LOG"))
      if (*log) Log::Logger::instance()->init(Log::EVT, log);
    // The director's input goes to the display the capture thread shares.
    if (!input.start()) say("warning no XTest input on " + std::string(display));
    say("ready media=" + std::to_string(sdk.mediaPort()));
    for (std::string line; std::getline(std::cin, line);) {
      const std::vector<std::string> w = wordsOf(line);
      if (w.empty()) continue;
      if (w[0] == "quit") break;
      try {
        const std::string result = command(w, line);
        say("ok " + w[0] + (result.empty() ? "" : " " + result));
      } catch (const std::exception& e) {
        say("error " + w[0] + " " + e.what());
      }
    }
    finish();
    say("bye");
    return 0;
  }

private:
  tvrq::meeting::MeetingScreenSharingFeature* screen() {
    if (!session) throw std::runtime_error("no session");
    return session->screen();
  }
  static void need(const std::vector<std::string>& w, size_t n) {
    if (w.size() < n) throw std::invalid_argument("needs " + std::to_string(n - 1) + " arguments");
  }

  std::string command(const std::vector<std::string>& w, const std::string& line) {
    const std::string& c = w[0];
    if (c == "start") {
      need(w, 3);
      start(w[1], restAfter(line, 2));
      return std::string();
    }
    if (c == "leave") {
      leave();
      return std::string();
    }
    if (c == "audio") {
      need(w, 2);
      if (w[1] != "on" && w[1] != "off") throw std::invalid_argument("on or off");
      withAudio = w[1] == "on";
      return std::string();
    }
    if (c == "filters") {
      need(w, 2);
      if (w[1] != "on" && w[1] != "off") throw std::invalid_argument("on or off");
      if (!session || !session->voip()) throw std::runtime_error("no session");
      const bool on = w[1] == "on";
      auto* voip = session->voip();
      voip->enableEchoCancellation(on, kvx::VoE::VQEConfig::EcConference);
      voip->enableNoiseSuppression(on, kvx::VoE::VQEConfig::NsModerate);
      voip->enableAutomaticGainControl(on, kvx::VoE::VQEConfig::AgcDigital);
      return std::string();
    }
    if (c == "answer-chat") {
      need(w, 2);
      if (w[1] == "on")
        answerer.start([this](tvrq::types::SessionId sender, const std::string& text) {
          answerChat(sender, text);
        });
      else if (w[1] == "off")
        answerer.stop();
      else
        throw std::invalid_argument("on or off");
      return std::string();
    }
    if (c == "clock") {
      need(w, 2);
      if (w[1] == "on") {
        std::string why;
        if (!clock.start(captureDisplay, &why)) throw std::runtime_error(why);
      } else if (w[1] == "off") {
        clock.stop();
      } else {
        throw std::invalid_argument("on or off");
      }
      return std::string();
    }
    if (c == "present") return screen()->startPresenting() ? std::string() : "false";
    if (c == "watch") {
      screen()->startWatching();
      return std::string();
    }
    if (c == "stop-sharing") return screen()->stop() ? std::string() : "false";
    if (c == "screen") {
      auto* s = screen();
      std::ostringstream os;
      os << "presenter=" << s->getPresenterId() << " director=" << s->getDirectorId()
         << " promoted=" << s->getPromotedId() << " state=" << s->getPromotionState()
         << " presenting=" << s->isPresenter() << " watching=" << s->isWatching()
         << " active=" << s->isActive();
      return os.str();
    }
    if (c == "director-request") {
      need(w, 2);
      screen()->directorRequest(number(w[1]));
      return std::string();
    }
    if (c == "director-promote") {
      need(w, 2);
      screen()->directorPromote(number(w[1]));
      return std::string();
    }
    if (c == "director-status") {
      need(w, 3);
      screen()->directorPromoteStatus(number(w[1]), number(w[2]));
      return std::string();
    }
    if (c == "director-mouse") {
      need(w, 7);
      screen()->directorMouseData(number(w[1]), std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]),
                                  std::stoi(w[5]), std::stoi(w[6]), 0);
      return std::string();
    }
    if (c == "director-key") {
      need(w, 3);
      const unsigned id = number(w[1]);
      const std::string text = restAfter(line, 2);
      const int code = static_cast<unsigned char>(text[0]);
      screen()->directorKeyboardData(id, text, code, true, false, 0);
      screen()->directorKeyboardData(id, text, code, false, false, 0);
      return std::string();
    }
    if (c == "director-cancel") {
      need(w, 2);
      screen()->directorCancelRemoteControl(number(w[1]));
      return std::string();
    }
    if (c == "promote") {
      need(w, 2);
      screen()->promoteAsPresenter(number(w[1]));
      return std::string();
    }
    if (c == "promote-control") {
      need(w, 2);
      screen()->promoteAsPresenterAndTakeControl(number(w[1]));
      return std::string();
    }
    if (c == "promotion-cancel") {
      screen()->cancelPresenterPromotion();
      return std::string();
    }
    if (c == "promotion-stop") {
      screen()->stopPresenterPromotion();
      return std::string();
    }
    if (c == "take-back") {
      screen()->takeBackPresenting();
      return std::string();
    }
    if (c == "stop-presenter") {
      screen()->stopPresenter();
      return std::string();
    }
    if (c == "rt") {
      if (!session || !session->rt()) throw std::runtime_error("no session");
      session->rt()->sendMessage(restAfter(line, 1));
      return std::string();
    }
    if (c == "external-capture") {
      need(w, 2);
      if (w.size() == 3) throw std::invalid_argument("a width needs a height");
      const int width = w.size() > 3 ? static_cast<int>(number(w[2])) : 320;
      const int height = w.size() > 3 ? static_cast<int>(number(w[3])) : 180;
      const unsigned fps = w.size() > 4 ? number(w[4]) : 10;
      if (fps < 1 || fps > 60) throw std::invalid_argument("fps out of 1-60");
      std::unique_ptr<testsupport::VideoPattern> pattern =
          testsupport::VideoPattern::make(w[1], width, height);
      if (!pattern) {
        std::string known;
        for (const std::string& n : testsupport::VideoPattern::names())
          known += (known.empty() ? "" : ", ") + n;
        throw std::invalid_argument("no pattern " + w[1] + " at " + std::to_string(width) + " x " +
                                    std::to_string(height) + " (patterns: " + known +
                                    "; even sides of 16-4096)");
      }
      tvrq::meeting::MeetingVideoFeature* video = videoFeature();
      sender.reset();
      kvx::ViE::DevCapability mode(static_cast<unsigned>(width), static_cast<unsigned>(height));
      mode.fps = fps;
      mode.rawFormat = kvx::ViE::RawFormat::I420;
      video->setExternalDevCapability(mode);
      video->enableExternalCapture(true);
      video->enableVideo();
      sender.reset(new PatternSender(std::move(pattern), fps, session));
      return std::string();
    }
    if (c == "external-capture-stop") {
      tvrq::meeting::MeetingVideoFeature* video = videoFeature();
      const std::string counts = senderCounts();
      sender.reset();
      video->enableExternalCapture(false);
      return counts;
    }
    if (c == "video-off") {
      videoFeature()->disableVideo(false);
      return std::string();
    }
    if (c == "external-capture-status")
      return "pattern=" + (sender ? sender->name() : std::string("-")) + " " + senderCounts();
    if (c == "video-frame") {
      need(w, 2);
      return frameOf(number(w[1]));
    }
    if (c == "shared-screen") {
      std::string out;
      if (!injector.report(&out)) throw std::runtime_error("none");
      return out;
    }
    if (c == "view") {
      need(w, 3);
      const tvrq::types::VideoSize size{number(w[1]), number(w[2])};
      tvrq::meeting::MeetingVideoFeature* video = videoFeature();
      video->enableRenderOveruse(false);
      video->setViewLayoutFormat(size, size);
      return std::string();
    }
    if (c == "video-received") {
      need(w, 2);
      return receivedOf(number(w[1]));
    }
    if (c == "attendees") {
      if (!session) throw std::runtime_error("no session");
      std::vector<std::string> lines;
      tvrq::types::AttendeeQueryParams all;
      // The visitor runs under the registry's lock: collect, print after.
      if (!session->attendees()->queryAttendees(all, [&](tvrq::MeetingAttendeeReadonly* a) {
            lines.push_back(snapshot(a));
            return true;
          }))
        throw std::runtime_error("no attendees");
      for (const std::string& l : lines)
        say(l);
      return std::to_string(lines.size());
    }
    if (c == "attendee") {
      need(w, 3);
      if (!session) throw std::runtime_error("no session");
      const auto a = session->attendees()->getAttendee(number(w[1]));
      if (!a) throw std::runtime_error("no attendee " + w[1]);
      const std::string& op = w[2];
      if (op == "mute")
        a->mute();
      else if (op == "unmute")
        a->unmute();
      else if (op == "hold")
        a->hold();
      else if (op == "unhold")
        a->unhold();
      else if (op == "rename" && w.size() > 3)
        a->setCustomName(restAfter(line, 3));
      else if (op == "role" && w.size() > 3)
        a->requestRole(static_cast<tvrq::types::CallRole>(std::stoi(w[3])));
      else if (op == "enter" && w.size() > 3)
        a->enterSubconference(std::stoi(w[3]));
      else if (op == "leave")
        a->leaveSubconference();
      else
        throw std::invalid_argument("unknown attendee operation " + op);
      return std::string();
    }
    throw std::invalid_argument("unknown command");
  }

  tvrq::meeting::MeetingVideoFeature* videoFeature() {
    if (!session || !session->video()) throw std::runtime_error("no session");
    return session->video();
  }
  std::string senderCounts() const {
    return "sent=" + std::to_string(sender ? sender->sent() : 0) +
           " taken=" + std::to_string(sender ? sender->taken() : 0);
  }
  // The levels of the source's current picture at the centres of eight
  // columns of its middle row; the frame's planes and strides are checked
  // before anything is read.
  std::string frameOf(unsigned source) {
    tvrq::meeting::MeetingVideoFeature* video = videoFeature();
    const boost::shared_ptr<kvx::ViE::Frame> frame = video->lockRenderFrame(source);
    if (!frame) throw std::runtime_error("none");
    using F = kvx::ViE::Frame;
    const uint8_t* planes[3] = {frame->strideBuffer(F::PlaneY), frame->strideBuffer(F::PlaneU),
                                frame->strideBuffer(F::PlaneV)};
    const int32_t strides[3] = {frame->strideSize(F::PlaneY), frame->strideSize(F::PlaneU),
                                frame->strideSize(F::PlaneV)};
    const int64_t width = frame->width(), height = frame->height();
    std::ostringstream os;
    const bool readable = planes[0] && planes[1] && planes[2] && width >= 16 && height >= 2 &&
                          width <= 8192 && height <= 8192 && strides[0] >= width &&
                          strides[1] >= (width + 1) / 2 && strides[2] >= (width + 1) / 2;
    if (readable) {
      os << width << " " << height << " owner=" << frame->ownerID();
      const int64_t row = height / 2;
      for (int i = 0; i < 8; ++i) {
        const int64_t x = (2 * i + 1) * width / 16;
        os << " " << int(planes[0][row * strides[0] + x]) << ","
           << int(planes[1][(row / 2) * strides[1] + x / 2]) << ","
           << int(planes[2][(row / 2) * strides[2] + x / 2]);
      }
    }
    video->unlockRenderFrame(frame);
    if (!readable) throw std::runtime_error("none");
    return os.str();
  }

  std::string receivedOf(unsigned source) {
    tvrq::meeting::MeetingVideoFeature* video = videoFeature();
    const tvrq::types::VideoStatistics st = video->getVideoStatistics();
    uint64_t frames = 0;
    uint32_t decoded = 0, drawn = 0;
    uint64_t bits = 0;
    for (const tvrq::types::VideoStreamStats& s : st.incoming) {
      frames += uint64_t(s.keyFrames) + s.deltaFrames;
      bits += s.bitrate;
      decoded = std::max(decoded, s.codedRate);
      drawn = std::max(drawn, s.flowingRate);
    }
    std::ostringstream os;
    os << "frames=" << frames << " decoded=" << decoded << " drawn=" << drawn;
    // The luma, copied out so that the frame goes back at once.
    std::vector<uint8_t> luma;
    int64_t width = 0, height = 0;
    if (const boost::shared_ptr<kvx::ViE::Frame> frame = video->lockRenderFrame(source)) {
      using F = kvx::ViE::Frame;
      const uint8_t* y = frame->strideBuffer(F::PlaneY);
      const int32_t stride = frame->strideSize(F::PlaneY);
      width = frame->width();
      height = frame->height();
      if (y && width >= 16 && height >= 16 && width <= 4096 && height <= 4096 && width % 2 == 0 &&
          stride >= width) {
        luma.resize(size_t(width * height));
        for (int64_t r = 0; r < height; ++r)
          std::memcpy(&luma[size_t(r * width)], y + r * stride, size_t(width));
      }
      video->unlockRenderFrame(frame);
    }
    const std::string rate = " kbps=" + std::to_string((bits + 500) / 1000);
    if (luma.empty()) return os.str() + " 0x0 psnr=-" + rate;

    os << " " << width << "x" << height << " psnr=";
    // The camera's pictures (its byte ramp, which repeats every 256, or a
    // test pattern's, which repeat after the pattern's period): the nearest
    // one, found on every 16th row, is measured whole.
    const testsupport::ScriptedCamera::Mode mode{V4L2_PIX_FMT_YUYV, uint32_t(width),
                                                 uint32_t(height), 30};
    struct Pictures {
      std::string pattern; // empty: the ramp
      int count;
    };
    std::vector<Pictures> kinds{{std::string(), 256}};
    for (const std::string& name : testsupport::VideoPattern::names())
      if (const auto p = testsupport::VideoPattern::make(name, int(width), int(height)))
        kinds.push_back({name, int(std::min<uint64_t>(p->period(), 4096))});
    auto reference = [&](const Pictures& kind, int index) {
      return kind.pattern.empty()
                 ? testsupport::ScriptedCamera::picture(mode, index)
                 : testsupport::ScriptedCamera::patternPicture(mode, kind.pattern, uint64_t(index));
    };
    auto error = [&](const std::vector<uint8_t>& yuyv, int64_t rowStep) {
      double sum = 0;
      for (int64_t r = 0; r < height; r += rowStep)
        for (int64_t x = 0; x < width; ++x) {
          const double d = double(luma[size_t(r * width + x)]) - yuyv[size_t((r * width + x) * 2)];
          sum += d * d;
        }
      return sum;
    };
    size_t bestKind = 0;
    int best = 0;
    double bestError = -1;
    for (size_t k = 0; k < kinds.size(); ++k)
      for (int index = 0; index < kinds[k].count; ++index) {
        const double e = error(reference(kinds[k], index), 16);
        if (bestError < 0 || e < bestError) {
          bestError = e;
          bestKind = k;
          best = index;
        }
      }
    const double mse = error(reference(kinds[bestKind], best), 1) / double(width * height);
    char db[32];
    std::snprintf(db, sizeof db, "%.1f", mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
    return os.str() + db + rate;
  }

  void start(const std::string& url, const std::string& name) {
    if (client) throw std::runtime_error("started already");
    provider = tvrq::factory::createDelegateProvider();
    provider->setSessionDelegate(&delegates.session)
        ->setVoIPDelegate(&delegates.voip)
        ->setAttendeeDelegate(&delegates.attendee)
        ->setBundledAttendeeDelegate(&delegates.bundled)
        ->setChatDelegate(&delegates.chat)
        ->setScreenDelegate(&injector)
        ->setRawRTMessageDelegate(&delegates.raw)
        ->setSpeakersDelegate(&delegates.speaker)
        ->setRecordingBroadcasterDelegate(&delegates.recording)
        ->setPresentationBroadcasterDelegate(&delegates.presentation)
        ->setSPCRecordingDelegate(&delegates.spc)
        ->setVideoDelegate(&delegates.video);
    client = tvrq::meeting::getMeetingClient();
    tvrq::meeting::MeetingClient::Parameters params;
    params.delegates = provider;
    if (!client->init(params)) throw std::runtime_error("init failed");
    if (!client->start()) throw std::runtime_error("start failed");
    // As the application does once the SDK runs: the screen capture started,
    // its monitors and windows learnt, the whole desktop shared.
    capture->start();
    capture->refresh();
    capture->setShareDesktop(true);
    {
      std::lock_guard<std::mutex> lock(sessionMutex);
      session = client->getSession();
    }
    if (!session) throw std::runtime_error("no session");
    tvrq::MeetingSessionParameters p;
    p.phoneNumber = "100";
    p.meetingId = "200";
    p.locale = "en";
    p.wsURL = url;
    p.remoteAddress = "bridge.test";
    p.callingName = name;
    p.email = "driver@test";
    if (withAudio) p.mediaFlags |= tvrq::types::MediaAudio;
    if (!session->start(p)) throw std::runtime_error("session start failed");
  }

  // One answer to the sender of a chat message; said as an event line.
  void answerChat(tvrq::types::SessionId sender, const std::string& text) {
    std::lock_guard<std::mutex> lock(sessionMutex);
    tvrq::meeting::MeetingChatFeature* chat = session ? session->chat() : nullptr;
    if (!chat) {
      say("answer-chat-failed no session");
      return;
    }
    const unsigned id = chat->sendPrivateMessage(sender, "demo: got " + text);
    say("answered-chat " + std::to_string(sender) + " " + std::to_string(id));
  }

  // The session and its client, gone; the SDK, the capture and the
  // answerer stay for the next start.
  void leave() {
    sender.reset();
    std::lock_guard<std::mutex> lock(sessionMutex);
    if (session) session->close();
    session.reset();
    if (client) {
      client->stop();
      client->release();
    }
    client.reset();
    provider.reset();
  }

  void finish() {
    answerer.stop();
    clock.stop();
    leave();
    if (capture) capture->stop();
    capture.reset();
    input.stop();
    sdk.stop();
  }

  meetingtest::CallRecord record;
  std::string captureDisplay;
  bool withAudio = false;
  meetingdriver::ScreenClock clock;
  ChatAnswerer answerer;
  // The session as the answerer reads it while the main thread may end it.
  std::mutex sessionMutex;
  X11FakeInput input;
  ScreenKeeper injector;
  Delegates delegates;
  bridgemeeting::SdkProcess sdk;
  boost::shared_ptr<tvrq::capture::ScreenCapture> capture;
  boost::shared_ptr<tvrq::IDelegatesConfiguration> provider;
  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
  std::unique_ptr<PatternSender> sender;
};

} // namespace

int main() {
  Driver driver;
  return driver.run();
}
