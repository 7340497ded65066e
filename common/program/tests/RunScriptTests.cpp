// scripts/run against the test build's program: the demo service, the
// client on a private Xvfb with openbox (no display given) or on the
// caller's display, a screenshot whose pixels show the home window, and
// nothing of what the script started left running afterwards.

#include "support/Process.h"
#include "support/ProgramDesktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::Process;

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

bool readPng(const std::string& path, Picture& picture) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool ok = false;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_palette_to_rgb(png);
    png_read_update_info(png, info);
    picture.width = png_get_image_width(png, info);
    picture.height = png_get_image_height(png, info);
    if (png_get_channels(png, info) == 3) {
      picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
      std::vector<png_bytep> rows(picture.height);
      for (unsigned y = 0; y < picture.height; ++y)
        rows[y] = &picture.rgb[static_cast<size_t>(y) * picture.width * 3];
      png_read_image(png, rows.data());
      ok = true;
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return ok;
}

// Pixels of the home window's colours: its blue header, its light entries
// and its green join entry.
struct Colours {
  size_t header = 0, entries = 0, join = 0;
};

Colours count(const Picture& p) {
  Colours c;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    const int r = p.rgb[i], g = p.rgb[i + 1], b = p.rgb[i + 2];
    if (r < 60 && g > 90 && g < 140 && b > 190) ++c.header;
    if (r > 220 && g > 225 && b > 240 && b - r > 8) ++c.entries;
    if (r < 80 && g > 140 && b < 100) ++c.join;
  }
  return c;
}

// The width of the status line's text: the rows right below the header's
// last row (above the join entry's first), the columns holding grey text
// pixels.
// "Signed in as Demo User" is about 170 pixels wide, "Not signed in" 90.
unsigned statusTextWidth(const Picture& p) {
  auto at = [&](unsigned x, unsigned y) {
    return &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
  };
  auto header = [](const unsigned char* c) {
    return c[0] < 60 && c[1] > 90 && c[1] < 140 && c[2] > 190;
  };
  auto join = [](const unsigned char* c) { return c[0] < 80 && c[1] > 140 && c[2] < 100; };
  // The header's last row and its columns; the join entry's first row.
  int headerEnd = -1, joinStart = -1, left = -1, right = -1;
  for (unsigned y = 0; y < p.height && joinStart < 0; ++y) {
    int first = -1, last = -1;
    unsigned joinRun = 0;
    for (unsigned x = 0; x < p.width; ++x) {
      if (header(at(x, y))) {
        if (first < 0) first = static_cast<int>(x);
        last = static_cast<int>(x);
      }
      if (join(at(x, y))) ++joinRun;
    }
    // The header is the first band of such rows (the focus ring of the
    // sign-in form's field below is drawn in the same blue).
    if (first >= 0 && last - first > 200 &&
        (headerEnd < 0 || headerEnd == static_cast<int>(y) - 1)) {
      headerEnd = static_cast<int>(y);
      left = first;
      right = last;
    }
    if (headerEnd >= 0 && joinRun > 200) joinStart = static_cast<int>(y);
  }
  if (headerEnd < 0 || joinStart < 0) return 0;
  // The darker pixels of the status text between them, inside the window,
  // in the status line's rows just below the header (the sign-in form or
  // the sign-out button follow further down).
  int textLeft = -1, textRight = -1;
  for (int y = headerEnd + 1; y < joinStart && y <= headerEnd + 36; ++y)
    for (int x = left + 4; x < right - 4; ++x) {
      const unsigned char* c = at(static_cast<unsigned>(x), static_cast<unsigned>(y));
      // Grey with a blue tint, as the status text is drawn (not the green
      // entry's border below it).
      const int r = c[0], g = c[1], b = c[2];
      if (!(r < 150 && g >= r && g - r < 20 && b - r >= 10 && b - r < 45)) continue;
      if (textLeft < 0 || x < textLeft) textLeft = x;
      if (x > textRight) textRight = x;
    }
  return textLeft < 0 ? 0 : static_cast<unsigned>(textRight - textLeft);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A /proc file of a process that may end while it is read (then empty).
std::string readProc(const std::string& path) {
  try {
    return readAll(path);
  } catch (const std::exception&) {
    return std::string();
  }
}

// Processes whose command line or environment names the run folder.
std::vector<std::string> processesOf(const std::string& folder) {
  std::vector<std::string> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = readProc("/proc/" + pid + "/cmdline");
    const std::string environ = readProc("/proc/" + pid + "/environ");
    if (cmdline.find(folder) != std::string::npos || environ.find(folder) != std::string::npos) {
      for (char& ch : cmdline)
        if (ch == '\0') ch = ' ';
      found.push_back(pid + ": " + cmdline);
    }
  }
  ::closedir(proc);
  return found;
}

class RunScript : public ::testing::Test {
protected:
  void SetUp() override {
    std::ofstream(suppressions)
        << "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libgio-2.0.so\nleak:libdbusmenu\nleak:libayatana\nleak:libpango\n"
           "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
  }

  std::vector<std::string> command(const std::vector<std::string>& env, bool exitAfter,
                                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"VX_RUN_DIR=" + runDir.path(),
                             "VX_DEPLOYMENT=", "LSAN_OPTIONS=suppressions=" + suppressions, "bash",
                             std::string(VX_SOURCE_DIR) + "/scripts/run", "--no-build", "--program",
                             VX_PROGRAM});
    if (exitAfter) argv.push_back("--exit-after-screenshots");
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // Runs the script to its end with the environment given; returns its
  // exit status and keeps its output.
  int run(const std::vector<std::string>& env) {
    return Process::run(command(env, true), &output, std::chrono::seconds(240));
  }

  // The screenshot the script printed, read and checked for the window.
  void expectHomeWindowShown(bool signedIn = true) {
    const std::string marker = "run: screenshot ";
    const size_t at = output.find(marker);
    ASSERT_NE(std::string::npos, at) << output;
    const std::string path =
        output.substr(at + marker.size(), output.find('\n', at) - at - marker.size());
    EXPECT_EQ(0u, path.find(runDir.path() + "/screens/")) << path;
    Picture picture;
    ASSERT_TRUE(readPng(path, picture)) << path;
    const Colours c = count(picture);
    // The window is 360 by 520: a header band, three entries, one of them green.
    EXPECT_GT(c.header, 10000u) << path;
    EXPECT_GT(c.entries, 15000u) << path;
    if (!signedIn) {
      // Nobody signed in: Join is greyed with Host, below the sign-in form.
      EXPECT_LT(c.join, 500u) << path;
      return;
    }
    EXPECT_GT(c.join, 8000u) << path;
    signedInWidth = statusTextWidth(picture);
    lastPicture = picture;
  }
  // Lit pixels in the screen's top right corner, where the private
  // display's tray shows the client's icon.
  size_t trayCornerPixels() const {
    size_t lit = 0;
    for (unsigned y = 0; y < 28 && y < lastPicture.height; ++y)
      for (unsigned x = lastPicture.width > 32 ? lastPicture.width - 32 : 0; x < lastPicture.width;
           ++x) {
        const unsigned char* p = &lastPicture.rgb[3 * (y * lastPicture.width + x)];
        if (p[0] + p[1] + p[2] > 120) ++lit;
      }
    return lit;
  }

  void expectNothingLeft() {
    const std::vector<std::string> left = processesOf(runDir.path());
    std::string list;
    for (const std::string& p : left)
      list += p + "\n";
    EXPECT_TRUE(left.empty()) << list;
  }

  testsupport::TempDir runDir;
  std::string suppressions = runDir.file("lsan.supp");
  std::string output;
  unsigned signedInWidth = 0;
  Picture lastPicture;
};

TEST_F(RunScript, WithoutADisplayOnAPrivateXvfb) {
  EXPECT_EQ(0, run({"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "http_proxy=http://127.0.0.1:9"}))
      << output;
  EXPECT_NE(std::string::npos, output.find("run: demo service on 127.0.0.1")) << output;
  EXPECT_NE(std::string::npos, output.find("(Xvfb with openbox and a tray)")) << output;
  expectHomeWindowShown();
  // The whole screen: the tray with the client's icon at its top right.
  EXPECT_EQ(1280u, lastPicture.width);
  EXPECT_GT(trayCornerPixels(), 100u);
  expectNothingLeft();
  // The client got the demo's deployment and certificate authority.
  const std::string log = readAll(runDir.file("home/.qzv/QZV.log"));
  EXPECT_NE(std::string::npos, log.find("Calling script main COMPLETED")) << log;
  EXPECT_EQ(std::string::npos, log.find("Failed to start Crash handler")) << log;
  EXPECT_NE(std::string::npos, readAll(runDir.file("demo/deployment.json")).find("127.0.0.1"));
  // The client signs in with the demo account's token pair (no password),
  // kept owner-only in its private Home's preferences; the home window says
  // who is signed in.
  EXPECT_GT(signedInWidth, 130u);
  const std::string identity = readAll(runDir.file("demo/identity.json"));
  const size_t at = identity.find("\"access_token\": \"");
  ASSERT_NE(std::string::npos, at) << identity;
  const std::string token = identity.substr(at + 17, identity.find('"', at + 17) - at - 17);
  ASSERT_EQ(32u, token.size()) << identity;
  const std::string prefs = readAll(runDir.file("home/.qzv/QZV.json"));
  EXPECT_NE(std::string::npos, prefs.find(token)) << prefs;
  EXPECT_EQ(std::string::npos, prefs.find("demo-password")) << prefs;
  struct stat st;
  ASSERT_EQ(0, ::stat(runDir.file("home/.qzv/QZV.json").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Ctrl-C while the client runs: the script stops everything it started.
// The first listing of the private display's windows fails, as one does
// when a window goes while the tree is listed (the client makes and drops
// windows as it starts): the script lists them again.
TEST_F(RunScript, InterruptStopsWhatItStarted) {
  const std::string shims = runDir.file("shims"), failed = runDir.file("listing-failed");
  ASSERT_EQ(0, ::mkdir(shims.c_str(), 0700));
  const char* path = std::getenv("PATH");
  std::ofstream(shims + "/xwininfo")
      << "#!/bin/sh\n[ -e '" << failed << "' ] || { : >'" << failed << "'; exit 1; }\n"
      << "PATH='" << (path ? path : "/usr/bin:/bin") << "' exec xwininfo \"$@\"\n";
  ASSERT_EQ(0, ::chmod((shims + "/xwininfo").c_str(), 0700));
  Process script;
  Process::Options options;
  script.start(command({"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=",
                        "PATH=" + shims + ":" + (path ? path : "/usr/bin:/bin")},
                       false),
               options);
  ASSERT_FALSE(script.waitForLine("run: screenshot ", std::chrono::seconds(180)).empty())
      << script.output() << script.output(Process::Stderr);
  if (script.output().find("with openbox and a tray") != std::string::npos)
    EXPECT_EQ(0, ::access(failed.c_str(), F_OK)) << "the tray's width was never asked";
  ASSERT_EQ(0, ::kill(script.pid(), SIGINT));
  EXPECT_EQ(130, script.wait(std::chrono::seconds(60))) << script.output(Process::Stderr);
  output = script.output();
  expectHomeWindowShown();
  expectNothingLeft();
}

// --server: no demo service; the client's deployment names the web API given,
// unless VX_DEPLOYMENT names one already.
TEST_F(RunScript, ServerOptionStartsOnlyTheClient) {
  const std::vector<std::string> env = {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS="};
  // A Home past its first run, so that the home window shows rather than
  // the first run's welcome (the script leaves a Home of its own alone).
  ASSERT_EQ(0, ::mkdir(runDir.file("home").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(runDir.file("home/.qzv").c_str(), 0700));
  std::ofstream(runDir.file("home/.qzv/QZV.json")) << R"({"general":{"new_ui_first_run":false}})";
  EXPECT_EQ(0, Process::run(command(env, true, {"--server", "https://127.0.0.1:9/"}), &output,
                            std::chrono::seconds(240)))
      << output;
  EXPECT_EQ(std::string::npos, output.find("demo service")) << output;
  EXPECT_EQ("{\"web_api\": \"https://127.0.0.1:9/\"}\n", readAll(runDir.file("deployment.json")));
  // No demo account here: nobody is signed in.
  expectHomeWindowShown(false);
  expectNothingLeft();

  const std::string own = runDir.file("own.json");
  std::ofstream(own) << "{\"web_api\": \"https://127.0.0.1:8/\"}";
  ::unlink(runDir.file("deployment.json").c_str());
  std::vector<std::string> argv = command(env, true, {"--server", "https://127.0.0.1:9/"});
  // The caller's VX_DEPLOYMENT comes after the fixture's empty one.
  argv.insert(argv.begin() + 1 + env.size(), "VX_DEPLOYMENT=" + own);
  std::iter_swap(std::find(argv.begin(), argv.end(), "VX_DEPLOYMENT="),
                 std::find(argv.begin(), argv.end(), "VX_DEPLOYMENT=" + own));
  EXPECT_EQ(0, Process::run(argv, &output, std::chrono::seconds(240))) << output;
  EXPECT_EQ("", readAll(runDir.file("deployment.json")));
  expectNothingLeft();
}

TEST_F(RunScript, OnTheCallersDisplay) {
  const std::string missing = testsupport::ProgramDesktop::missingTools();
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
  testsupport::ProgramDesktop::instance();
  EXPECT_EQ(0, run({})) << output;
  EXPECT_EQ(std::string::npos, output.find("Xvfb with openbox")) << output;
  expectHomeWindowShown();
  expectNothingLeft();
}

} // namespace
