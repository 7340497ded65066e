// Voicemail playback over real downloads from nginx on loopback, on the GLib
// loop of the test's thread (the GTK main thread) with the requests on an
// I/O thread of their own: the status sequences the scripts see, one local
// file per URL (never a folder, never outside the voicemail folder), a
// failed download leaving no file, and a late completion after the
// controller was disconnected. The sound-file player is a recording one
// that answers as the platform player does (no PulseAudio here).

#include "playback/PlaybackController.h"

#include "ASIO/Processor.h"
#include "Mootline/AudioPlayer.h"
#include "Mootline/PostCallbackProcessor.h"
#include "UI/IUserInterfaceHost.h"
#include "UIValue/TextConvert.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

#include <boost/make_shared.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> g_playerLog;
std::set<class FakePlayer*> g_players;

// Answers as the platform player does: 2 on play (0 when already playing),
// 3 on pause (0 when not playing), 4 on stop once started (0 otherwise);
// the end of the sound comes when the test calls finish().
class FakePlayer : public playback::AudioPlayer {
public:
  FakePlayer(playback::AudioPlayerEvents& events, const std::string& path)
      : m_events(events), m_name(fs::path(path).filename().string()) {
    g_playerLog.push_back("open " + m_name);
    g_players.insert(this);
  }
  ~FakePlayer() override { g_players.erase(this); }
  void play() override {
    if (m_playing) return m_events.playbackStatus(playback::PS_ERROR);
    m_playing = m_started = true;
    g_playerLog.push_back("play " + m_name);
    m_events.playbackStatus(playback::PS_PLAYING);
  }
  void pause() override {
    if (!m_playing) return m_events.playbackStatus(playback::PS_ERROR);
    m_playing = false;
    m_events.playbackStatus(playback::PS_PAUSED);
  }
  void stop() override {
    const bool was = m_started;
    m_playing = m_started = false;
    m_events.playbackStatus(was ? playback::PS_COMPLETE : playback::PS_ERROR);
  }
  bool isPlaying() override { return m_playing; }
  float getCurrentTime() override { return m_time; }
  void setCurrentTime(float s) override {
    m_time = s;
    g_playerLog.push_back("seek " + m_name + " " + std::to_string(s).substr(0, 4));
  }
  void setPlaybackDeviceByName(const std::string&) override {}
  void finish() {
    m_playing = m_started = false;
    m_events.playbackStatus(playback::PS_COMPLETE);
  }

private:
  playback::AudioPlayerEvents& m_events;
  std::string m_name;
  bool m_playing = false;
  bool m_started = false;
  float m_time = 0;
};

class EventHost : public IUserInterfaceHost {
public:
  void Initialize(const sciter::value&) override {}
  void SendEvent(const std::u16string& name, const sciter::value& data) override {
    const sciter::value id = data.get_item("id");
    EXPECT_TRUE(id.is_symbol());
    EXPECT_EQ(data.length(), 2u);
    events.push_back(aux::w2utf(name) + " " + json::to_string(id) + " " +
                     json::to_string(data.get_item("status")));
  }
  void SendEventSync(const std::u16string& name, const sciter::value& data) override {
    SendEvent(name, data);
  }
  GtkWidget* GetWindow() override { return nullptr; }
  sciter::value call(const char*) override { return sciter::value(); }
  sciter::value call(const char*, const sciter::value&) override { return sciter::value(); }
  std::vector<std::string> events;
};

} // namespace

// The program's player is the platform's; this suite's records.
namespace os {
playback::AudioPlayer* createAudioPlayer(playback::AudioPlayerEvents& events,
                                         const std::string& path) {
  return new FakePlayer(events, path);
}
} // namespace os

namespace {

class PlaybackController : public ::testing::Test {
protected:
  PlaybackController() : io("PlaybackIO") {}
  void SetUp() override {
    g_playerLog.clear();
    folder = tmp.path() + "/voicemail";
    fs::create_directories(folder);
    fs::create_directories(tmp.path() + "/nginx");
    web.reset(new testsupport::Nginx(tmp.path() + "/nginx"));
    web->start({});
    web->writeDoc("vm/a.mp3", "first sound");
    web->writeDoc("vm/b.mp3", "second sound");
    web->writeDoc("other/a.mp3", "another sound, same name");
    io.start();
    io.wait4Run();
    controller = boost::make_shared<playback::PlaybackController>(io.ioService());
    controller->connect(&host);
  }
  void TearDown() override {
    if (controller) controller->connect(nullptr);
    controller.reset();
    io.stop(true);
    pump();
    postCallbackProcessor.clear();
    web.reset();
  }
  static void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(web->port()) + "/" + path;
  }
  playback::PlaybackInfo info(const std::string& id, const std::string& path) {
    return playback::PlaybackInfo(id, url(path), folder);
  }
  bool events(size_t n) {
    return until([&] { return host.events.size() >= n; });
  }
  std::vector<std::string> statuses() { return host.events; }
  FakePlayer* player() { return g_players.empty() ? nullptr : *g_players.begin(); }
  std::string fileOf(const std::string& path) {
    std::ifstream in(info("", path).localPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir tmp;
  std::string folder;
  std::unique_ptr<testsupport::Nginx> web;
  ASIO::Processor io;
  EventHost host;
  boost::shared_ptr<playback::PlaybackController> controller;
};

TEST(PlaybackInfoName, OneFilePerUrlInsideTheFolder) {
  struct Row {
    std::string url;
    std::string ext; // "" for none
  };
  const Row rows[] = {
      {"https://vm.example/box/a.mp3", ".mp3"},
      {"https://vm.example/box/a.mp3?sig=1", ".mp3"},
      {"https://vm.example/other/a.mp3", ".mp3"},
      {"https://vm.example/box/rec.G722#x", ".G722"},
      {"https://vm.example/box/..", ""},
      {"https://vm.example/box/", ""},
      {"https://vm.example/box/a.mp3.toolong", ""},
      {"https://vm.example/box/a.m-3", ""},
      {"no-slash", ""},
      {"", ""},
  };
  std::set<std::string> names;
  for (const Row& r : rows) {
    const playback::PlaybackInfo i("id", r.url, "/vm");
    const std::string name = playback::PlaybackInfo::fileNameFor(r.url);
    EXPECT_EQ(i.localPath, "/vm/" + name);
    EXPECT_EQ(name.size(), 64 + r.ext.size()) << r.url;
    EXPECT_EQ(name.substr(64), r.ext) << r.url;
    EXPECT_EQ(name.find('/'), std::string::npos);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), sizeof rows / sizeof rows[0]);
  // The digest of the whole URL, in lower-case hex.
  EXPECT_EQ(playback::PlaybackInfo::fileNameFor(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The status sequences as the scripts see them.
TEST_F(PlaybackController, FirstPlayDownloadsThenPlays) {
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.0f);
  EXPECT_EQ(statuses(), std::vector<std::string>{"playback.status v1 1"});
  ASSERT_TRUE(events(3)) << ::testing::PrintToString(statuses());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playback.status v1 1", "playback.status v1 3",
                                                  "playback.status v1 2"}));
  EXPECT_EQ(fileOf("vm/a.mp3"), "first sound");
  ASSERT_NE(player(), nullptr);
  player()->finish();
  EXPECT_EQ(statuses().back(), "playback.status v1 4");
  // Played again from the file: the player alone reports, no request.
  host.events.clear();
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.0f);
  EXPECT_EQ(statuses(), std::vector<std::string>{"playback.status v1 2"});
  EXPECT_EQ(controller->activeDownloadCount(), 0u);
}

TEST_F(PlaybackController, PauseAndStopWhileDownloading) {
  struct Row {
    std::function<void(playback::Playback*)> act;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {[](playback::Playback* p) { p->pause(); }, {"1", "3", "3"}},
      {[](playback::Playback* p) { p->stop(); }, {"1", "4", "3"}},
  };
  int n = 0;
  for (const Row& r : rows) {
    controller->connect(nullptr); // no earlier item to stop
    controller->connect(&host);
    host.events.clear();
    const std::string id = "v" + std::to_string(++n);
    controller->startPlayback(info(id, "vm/" + std::string(n == 1 ? "a" : "b") + ".mp3"), 0.0f);
    r.act(controller->getPlayback());
    ASSERT_TRUE(events(3)) << ::testing::PrintToString(statuses());
    pump();
    std::vector<std::string> want;
    for (const std::string& s : r.want)
      want.push_back("playback.status " + id + " " + s);
    EXPECT_EQ(statuses(), want);
    EXPECT_FALSE(controller->getPlayback()->isPlaying()); // no automatic start
  }
}

TEST_F(PlaybackController, AnotherItemStopsTheCurrentOne) {
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.0f);
  ASSERT_TRUE(events(3));
  host.events.clear();
  // v1 plays from its player: it reports its stop, then v2 downloads.
  controller->startPlayback(info("v2", "vm/b.mp3"), 0.0f);
  ASSERT_TRUE(events(4)) << ::testing::PrintToString(statuses());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playback.status v1 4", "playback.status v2 1",
                                                  "playback.status v2 3", "playback.status v2 2"}));
  // v3 must download; v2 again while it does: v3 stops at once (4) and its
  // download's end reaches the scripts under its own id.
  host.events.clear();
  controller->startPlayback(info("v3", "other/a.mp3"), 0.0f);
  controller->startPlayback(info("v2", "vm/b.mp3"), 0.0f);
  ASSERT_TRUE(events(5)) << ::testing::PrintToString(statuses());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playback.status v2 4", "playback.status v3 1",
                                                  "playback.status v3 4", "playback.status v2 2",
                                                  "playback.status v3 4"}));
  EXPECT_EQ(fileOf("other/a.mp3"), "another sound, same name");
  EXPECT_EQ(fileOf("vm/a.mp3"), "first sound");
}

TEST_F(PlaybackController, SameItemResumesAndSecondStartSendsNothing) {
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.0f);
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.0f); // downloading: nothing more
  EXPECT_EQ(statuses(), std::vector<std::string>{"playback.status v1 1"});
  EXPECT_EQ(controller->activeDownloadCount(), 1u);
  ASSERT_TRUE(events(3));
  pump();
  EXPECT_EQ(statuses().size(), 3u);
  controller->getPlayback()->pause();
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.0f);
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.0f); // playing: nothing
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playback.status v1 1", "playback.status v1 3",
                                                  "playback.status v1 2", "playback.status v1 3",
                                                  "playback.status v1 2"}));
}

TEST_F(PlaybackController, StartPositionOnlyForAFileOnDisk) {
  controller->startPlayback(info("v1", "vm/a.mp3"), 5.0f); // downloads: not kept
  ASSERT_TRUE(events(3));
  controller->getPlayback()->stop();
  g_playerLog.clear();
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.01f);
  controller->getPlayback()->stop();
  controller->startPlayback(info("v1", "vm/a.mp3"), 0.02f);
  EXPECT_EQ(g_playerLog,
            (std::vector<std::string>{
                "play " + playback::PlaybackInfo::fileNameFor(url("vm/a.mp3")),
                "play " + playback::PlaybackInfo::fileNameFor(url("vm/a.mp3")),
                "seek " + playback::PlaybackInfo::fileNameFor(url("vm/a.mp3")) + " 0.02"}));
}

TEST_F(PlaybackController, FailedDownloadsLeaveNoFile) {
  struct Row {
    std::string path;
    std::string what;
  };
  const Row rows[] = {
      {"vm/missing.mp3", "404"},
      {"", "refused URL"},
  };
  for (const Row& r : rows) {
    // A fresh start: no earlier item to stop.
    controller->connect(nullptr);
    controller->connect(&host);
    host.events.clear();
    const playback::PlaybackInfo i =
        r.path.empty() ? playback::PlaybackInfo("vx", "nothing://", folder) : info("vx", r.path);
    controller->startPlayback(i, 0.0f);
    ASSERT_TRUE(events(2)) << r.what;
    EXPECT_EQ(statuses(),
              (std::vector<std::string>{"playback.status vx 1", "playback.status vx 0"}))
        << r.what;
    EXPECT_FALSE(fs::exists(i.localPath)) << r.what;
    EXPECT_EQ(controller->activeDownloadCount(), 0u);
  }
  // A folder in the file's place is no download: it is fetched (and fails
  // to be stored), never played.
  const playback::PlaybackInfo d = info("vd", "vm/a.mp3");
  fs::create_directories(d.localPath);
  controller->connect(nullptr);
  controller->connect(&host);
  host.events.clear();
  g_playerLog.clear();
  controller->startPlayback(d, 0.0f);
  ASSERT_TRUE(events(2));
  pump();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playback.status vd 1", "playback.status vd 0"}));
  EXPECT_TRUE(g_playerLog.empty()) << ::testing::PrintToString(g_playerLog);
}

// A completion already posted when the controller is let go still stores
// the file; the disconnected controller sends nothing.
TEST_F(PlaybackController, LateCompletionAfterDisconnect) {
  const playback::PlaybackInfo i = info("v1", "vm/b.mp3");
  controller->startPlayback(i, 0.0f);
  // The request ends on its own thread and posts its completion; the main
  // loop has not run it yet.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (controller->activeDownloadCount() && std::chrono::steady_clock::now() < deadline &&
         !fs::exists(i.localPath))
    std::this_thread::sleep_for(1ms);
  boost::weak_ptr<playback::PlaybackController> weak(controller);
  controller->connect(nullptr);
  controller.reset();
  host.events.clear();
  ASSERT_TRUE(until([&] { return weak.expired(); }));
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(fileOf("vm/b.mp3"), "second sound");
}

} // namespace
