// The platform operations: fixed answers, the modifier keys and file icons
// on a private X server, the restart of a program started by a bare name,
// and update installers that start only when their signature verifies.

#include "Mootline/Mootline.h"
#include "Mootline/TrayWindow.h"
#include "Mootline/UpdateLauncher.h"

#include "UIValue/TextConvert.h"
#include "support/GrowingFile.h"
#include "support/Process.h"
#include "support/ProgramDesktop.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

// LeakSanitizer calls this hook by its name. Each "leak:" line drops the reports whose stack
// passes through a library matching that pattern.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n";
}

namespace {

using testsupport::readFile;

// The temporary stream is closed at the end of the statement, so the text is written out and no
// writer is left open when the file is executed next. An existing file keeps its mode.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(PlatformOperations, FixedAnswersOnThisPlatform) {
  EXPECT_EQ(u"en", os::osLanguage().to_string());
  EXPECT_EQ(u"en", os::osUserLocale().to_string());
  EXPECT_TRUE(os::ctrlPressed().is_bool());
  // The default passed is true, so a value that held no boolean could not pass as false.
  EXPECT_FALSE(os::ctrlPressed().get(true));
  EXPECT_FALSE(os::isSafeHotKey(65, "control"));
  EXPECT_EQ("", os::getCharacterFromVK(65));
  EXPECT_TRUE(os::isApplicationActive());
  EXPECT_EQ(0, os::LoadMixerState());
  EXPECT_TRUE(os::cancelPopup());
  EXPECT_TRUE(sapi_activateApplication().is_undefined());
  EXPECT_TRUE(sapi_showDrawingTools(sciter::value::make_map()).is_undefined());
}

TEST(PlatformOperations, CursorLocationIsOnlyLogged) {
  LogTest::ScopedCapture log(Log::EVT);
  os::setCursorLocation(10, 20);
  const std::vector<std::string> texts = log->texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("setCursorLocation at 10,20", texts[0]);
  EXPECT_EQ(unsigned(Log::EVT), log->entries()[0].level);
}

// A number counts as busy when it is not zero, while text does not, not even "yes". The cases
// share gTrayWindow, so their order matters: "empty" follows "true" and "text" follows "integer
// 3", which also shows that an earlier busy state is cleared.
TEST(PlatformOperations, AppBusyFollowsTheKeyIsBusy) {
  const struct {
    const char* name;
    sciter::value params;
    bool busy;
  } cases[] = {
      {"true",
       [] {
         sciter::value v = sciter::value::make_map();
         v.set_item("isBusy", sciter::value(true));
         return v;
       }(),
       true},
      {"empty", sciter::value::make_map(), false},
      {"integer 3",
       [] {
         sciter::value v = sciter::value::make_map();
         v.set_item("isBusy", sciter::value(3));
         return v;
       }(),
       true},
      {"text",
       [] {
         sciter::value v = sciter::value::make_map();
         v.set_item("isBusy", sciter::value("yes"));
         return v;
       }(),
       false},
      {"integer 0",
       [] {
         sciter::value v = sciter::value::make_map();
         v.set_item("isBusy", sciter::value(0));
         return v;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(sapi_appBusy(c.params).is_undefined());
    EXPECT_EQ(c.busy, gTrayWindow.isBusy());
  }
}

// ---- restart ----------------------------------------------------------------

// Runs the helper with the given argv[0] and waits for its (last) exit.
int runHelper(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.push_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // These hold pointers into `args` and `env`, so both must be complete before this point: a later
  // push_back on `env` could move its strings and leave the pointers dangling.
  std::vector<char*> argv, envp;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // The file to run is given apart from argv, so the helper can see a bare name as argv[0]
  // although its real path was used.
  if (posix_spawn(&pid, VX_PLATFORMOPS_HELPER, nullptr, nullptr, argv.data(), envp.data()) != 0)
    return -1;
  int status = 0;
  // exec keeps the process id, so this one wait also covers a helper that has restarted itself.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal becomes 128 plus its number, for example 139 for signal 11, and so stays
  // distinct from the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PlatformOperations, RestartRunsTheProgramAgainUnderABareName) {
  testsupport::TempDir dir;
  const std::string marker = dir.file("marker");
  // Started through a name without a slash, as a search of PATH does.
  EXPECT_EQ(0, runHelper({"vx_platformops_helper", "restart"}, {"VX_RESTART_MARKER=" + marker}));
  // Two lines mean that the program ran twice, and the second shows that the bare name was passed
  // on as argv[0].
  EXPECT_EQ("first\nrestarted vx_platformops_helper\n", readFile(marker));
}

// The empty argv0 makes sapi_restartApp() return before its exec. With a name set, the exec would
// replace the test program itself and the remaining tests would not run.
TEST(PlatformOperations, RestartWithoutAProgramPathDoesNothing) {
  os::argv0.clear();
  const sciter::value result = sapi_restartApp(sciter::value());
  EXPECT_TRUE(result.is_bool());
  EXPECT_FALSE(result.get(true));
}

// ---- update installers ------------------------------------------------------

struct Key {
  // Generates a new random pair for each object, so two Key objects stand for different signers.
  // `raw` gets the 32 bytes that update::launch() expects as the public key.
  Key() : pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    size_t len = 32;
    raw.resize(32);
    EVP_PKEY_get_raw_public_key(pkey.get(), raw.data(), &len);
  }
  // Base64 of the signature of the release statement: the file's SHA-256
  // digest in hex and the version, one a line.
  std::string sign(const std::string& path, const std::string& version = kNewer) const {
    // Spelled out here instead of calling update::releaseStatement(), so a change of the format
    // there makes the tests that expect a start fail.
    std::string statement = "installer-sha256 ";
    // The unsigned type matters: a negative char would be widened with its sign, and a byte such
    // as ff would print as ffffffff and be cut off by the buffer.
    for (unsigned char c : digest(path)) {
      char two[3];
      snprintf(two, sizeof two, "%02x", c);
      statement += two;
    }
    return signBytes(statement + "\ninstaller-version " + version + "\n");
  }
  // The form before versions were signed: the digest's 32 bytes alone.
  std::string signDigestOnly(const std::string& path) const { return signBytes(digest(path)); }
  // The raw digest may contain zero bytes, so the string is built with an explicit length.
  static std::string digest(const std::string& path) {
    const std::string data = readFile(path);
    unsigned char d[32];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
  }
  // Signs in one call with no digest named, the counterpart of the check in update::verify(). An
  // Ed25519 signature has 64 bytes, which is the size of the buffer.
  std::string signBytes(const std::string& bytes) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    return base64(sig, len);
  }
  // The version the tests run as, and one newer.
  static constexpr const char* kRunning = "1.0.100-0abc123";
  // Differs from kRunning in the third number, 101 against 100; the tag of kRunning plays no part
  // in the comparison.
  static constexpr const char* kNewer = "1.0.101";
  std::string publicBase64() const { return base64(raw.data(), raw.size()); }
  static std::string base64(const unsigned char* data, size_t len) {
    // Every three bytes, rounded up, take four characters, and EVP_EncodeBlock adds a terminating
    // zero: 32 bytes need 44 + 1. Its return value leaves out that zero, so the resize trims it.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, int(len)));
    return out;
  }
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey;
  std::vector<uint8_t> raw;
};

// An installer script: records its arguments, its session and process
// group, then waits (bounded) for the test's go-ahead and records that it
// still runs.
// Waits until a file that the installer writes satisfies `holds` (the
// limit of the polls it replaced).
bool fileHolds(const std::string& path, const std::function<bool(const std::string&)>& holds) {
  testsupport::GrowingFile file(path);
  return file.waitUntil(holds, std::chrono::seconds(20));
}
// ... holds `text`, whole.
bool written(const std::string& path, const std::string& text) {
  return fileHolds(path, [&](const std::string& t) { return t == text; });
}
// ... holds a whole line (one written in place, not renamed into it).
bool lineWritten(const std::string& path) {
  return fileHolds(path, [](const std::string& t) { return t.find('\n') != std::string::npos; });
}
// ... is there with some text (one renamed into place once written).
bool filled(const std::string& path) {
  return fileHolds(path, [](const std::string& t) { return !t.empty(); });
}

// An installer script: records its arguments, its session and process
// group, then waits (bounded) for the test's go-ahead and records that it
// still runs.
std::string installerScript(const testsupport::TempDir& dir) {
  // It lets go of the application's output at once, which the test reads
  // to its end.
  return "#!/bin/sh\n"
         "exec >/dev/null 2>&1 </dev/null\n"
         "out=" +
         dir.path() +
         "\n"
         "printf '%s|' \"$#\" \"$@\" > \"$out/args.tmp\" && mv \"$out/args.tmp\" \"$out/args\"\n"
         "set -- $(cat /proc/$$/stat)\n"
         "echo \"$5 $6\" > \"$out/ids\"\n"
         "i=0\n"
         "while [ ! -e \"$out/go\" ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
         "[ -e \"$out/go\" ] && echo alive > \"$out/done.tmp\" && mv \"$out/done.tmp\" "
         "\"$out/done\"\n";
}

TEST(PlatformOperations, SignedInstallerRunsInItsOwnSessionAndOutlivesTheApp) {
  testsupport::TempDir dir;
  const Key key;
  const std::string installer = dir.file("installer.sh");
  writeFile(installer, installerScript(dir));
  chmod(installer.c_str(), 0644);
  std::string out;
  // The application: launches and ends at once.
  ASSERT_EQ(0, testsupport::Process::run({VX_PLATFORMOPS_HELPER, "launch", installer,
                                          key.sign(installer), "-u 10", "--join 123",
                                          key.publicBase64(), Key::kNewer, Key::kRunning},
                                         &out))
      << out;
  EXPECT_NE(std::string::npos, out.find("launch 0")) << out;
  struct stat st;
  ASSERT_EQ(0, stat(installer.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  ASSERT_TRUE(lineWritten(dir.file("ids")));
  EXPECT_EQ("3|-u 10|--join 123|respect-unity-launcher|", readFile(dir.file("args")));
  int pgid = 0, sid = 0;
  std::istringstream(readFile(dir.file("ids"))) >> pgid >> sid;
  EXPECT_NE(getsid(0), sid) << "a session of its own";
  EXPECT_NE(getpgid(0), pgid);
  // The application is gone; the installer still runs.
  writeFile(dir.file("go"), "");
  EXPECT_TRUE(written(dir.file("done"), "alive\n")) << readFile(dir.file("done"));
}

TEST(PlatformOperations, UncheckedInstallersNeverStart) {
  testsupport::TempDir dir;
  const Key key, other;
  const std::string installer = dir.file("installer.sh");
  const std::string script = installerScript(dir);
  writeFile(installer, script);
  const std::string good = key.sign(installer);
  std::string flipped = good;
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string path;
    std::string signature;
    std::string body; // written before the launch
    std::vector<uint8_t> key;
  } cases[] = {
      {"no signature", installer, "", script, key.raw},
      {"not Base64", installer, "!!" + good.substr(2), script, key.raw},
      {"short signature", installer, good.substr(0, 44), script, key.raw},
      {"another key's signature", installer, other.sign(installer), script, key.raw},
      {"altered signature", installer, flipped, script, key.raw},
      {"tampered installer", installer, good, script + "echo more\n", key.raw},
      {"no key in the build", installer, good, script, {}},
      {"missing installer", dir.file("none.sh"), good, script, key.raw},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(installer, c.body);
    EXPECT_EQ(
        -1, update::launch({c.path, c.signature, "-u 10", "", Key::kNewer}, c.key, Key::kRunning));
  }
  // Through the script native: the build's key is never this test's.
  writeFile(installer, script);
  sciter::value params = sciter::value::make_map();
  params.set_item("installer_path", json::to_val(installer));
  params.set_item("signature", json::to_val(good));
  params.set_item("on_success", json::to_val("-u 10"));
  params.set_item("cmd_line", json::to_val(""));
  params.set_item("version", json::to_val("99.0.0"));
  EXPECT_EQ(-1, sapi_launchUpdate(params).get(0));
  // A good one afterwards runs: what ran before it would have shown first.
  ASSERT_EQ(0, update::launch({installer, good, "-u 10", "", Key::kNewer}, key.raw, Key::kRunning));
  ASSERT_TRUE(filled(dir.file("args")));
  EXPECT_EQ("3|-u 10||respect-unity-launcher|", readFile(dir.file("args")));
  writeFile(dir.file("go"), "");
  EXPECT_TRUE(written(dir.file("done"), "alive\n")) << readFile(dir.file("done"));
}

// An installer starts only as a version newer than the running one, and
// only when its signature names that very version with the file's digest.
TEST(UpdateDowngrade, OnlyASignedNewerVersionStarts) {
  testsupport::TempDir dir;
  const Key key;
  const std::string installer = dir.file("installer.sh");
  writeFile(installer, "#!/bin/sh\necho \"$1\" >> '" + dir.file("runs") + "'\n");
  const struct {
    const char* name;
    const char* offered;
    std::string signature; // empty: the statement of `offered`
    bool starts;
  } cases[] = {
      {"older build", "1.0.99", "", false},
      {"older minor", "0.9.200", "", false},
      {"older, with a tag", "1.0.99-ffff", "", false},
      {"the same", "1.0.100", "", false},
      {"the same, another tag", "1.0.100-1", "", false},
      {"newer build", "1.0.101", "", true},
      {"newer minor", "1.1.0-1", "", true},
      {"newer major", "2.0.0", "", true},
      {"numbers, not text", "1.0.1000", "", true},
      {"another version signed", "1.0.102", key.sign(installer, "1.0.101"), false},
      {"signed over the digest only", "1.0.101", key.signDigestOnly(installer), false},
      {"empty", "", "", false},
      {"two parts", "1.1", "", false},
      {"four parts", "1.0.101.1", "", false},
      {"letters", "1.0.x", "", false},
      {"prefix", "v1.0.101", "", false},
      {"sign", "+1.0.101", "", false},
      {"blank after", "1.0.101 ", "", false},
      {"blank before", " 1.0.101", "", false},
      {"line break", "1.0.101\n", "", false},
      {"empty part", "1..101", "", false},
      {"ten digits", "1.0.1000000000", "", false},
      {"empty tag", "1.0.101-", "", false},
      {"tag with a blank", "1.0.101-a b", "", false},
      {"negative", "-1.0.101", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(dir.file("runs").c_str());
    const std::string signature =
        c.signature.empty() ? key.sign(installer, c.offered) : c.signature;
    EXPECT_EQ(c.starts ? 0 : -1, update::launch({installer, signature, c.offered, "", c.offered},
                                                key.raw, Key::kRunning));
    if (c.starts)
      EXPECT_TRUE(written(dir.file("runs"), std::string(c.offered) + "\n"))
          << readFile(dir.file("runs"));
  }
  // The refused ones never ran: only the last started one wrote.
  EXPECT_EQ("", readFile(dir.file("runs")));
}

TEST(UpdateDowngrade, VersionComparison) {
  // 1.0.9 against 1.0.10 tells numbers from text, since compared as text the 9 would win. "1.0"
  // against "0.0.1" would count as newer if a missing part were read as zero; a malformed version
  // on either side gives false.
  const struct {
    const char* offered;
    const char* running;
    bool newer;
  } cases[] = {
      {"1.0.101", "1.0.100-0abc123", true}, {"1.0.100", "1.0.100-0abc123", false},
      {"1.0.9", "1.0.10", false},           {"1.0.10", "1.0.9", true},
      {"1.1.0", "1.0.999", true},           {"0.99.99", "1.0.0", false},
      {"1.0.101", "not a version", false},  {"1.0", "0.0.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.newer, update::isNewerVersion(c.offered, c.running))
        << c.offered << " over " << c.running;
}

TEST(PlatformOperations, Base64IsReadStrictly) {
  // The refused texts each break one rule: "TQ=" is not a multiple of four, "T===" pads too early,
  // "TQ=a" has data after padding, "TW\nu" holds a line break, which is not skipped, and
  // "TQ==TWFu" pads a group that is not the last.
  const struct {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},      {"TWFu", true, "Man"}, {"TWE=", true, "Ma"},
      {"TQ==", true, "M"}, {"TQ=", false, ""},    {"T===", false, ""},
      {"TQ=a", false, ""}, {"TW\nu", false, ""},  {"TQ==TWFu", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out;
    EXPECT_EQ(c.ok, update::decodeBase64(c.text, out));
    // Compared only on success, because a refused text may leave bytes decoded from earlier
    // groups.
    if (c.ok) EXPECT_EQ(c.bytes, std::string(out.begin(), out.end()));
  }
}

// ---- on a private X server --------------------------------------------------

class PlatformOperationsX : public ::testing::Test {
protected:
  // GTK keeps its display once opened: one server for the program.
  void SetUp() override {
    desktop = testsupport::ProgramDesktop::instance();
    if (!desktop)
      GTEST_SKIP() << "no Xvfb or private D-Bus: " << testsupport::ProgramDesktop::missingTools();
    // Static, so GTK is initialised once for the program and later tests of this fixture reuse the
    // result.
    static const bool gtk = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(gtk) << "GTK could not open the private display";
  }
  // Handles pending events without blocking. The limit of 100 rounds keeps a source that is always
  // ready from holding the test here.
  static void pump() {
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  testsupport::ProgramDesktop* desktop = nullptr;
};

TEST_F(PlatformOperationsX, ModifierStateOfTheKeyboard) {
  // GDK reads the state from the server's keyboard events; one input
  // connection for the program.
  static Display* d = XOpenDisplay(desktop->xvfb().display().c_str());
  ASSERT_NE(nullptr, d);
  auto key = [&](KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
    // Waits until the server has processed the key event, so that presses and releases take effect
    // in the order written.
    XSync(d, False);
  };
  // The bits add up: control 4 and alt 8 make 12. Caps Lock adds nothing to shift's 2, since
  // modifiersState() does not test for it.
  const struct {
    const char* name;
    std::vector<KeySym> held;
    int bits;
  } cases[] = {
      {"nothing", {}, 0},
      {"shift and caps lock", {XK_Shift_L, XK_Caps_Lock}, 2},
      {"control and alt", {XK_Control_L, XK_Alt_L}, 12},
      {"control", {XK_Control_R}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (KeySym k : c.held)
      key(k, true);
    // The new state reaches GDK as events, some time after the key was sent, so the events are
    // pumped and the state read again until it matches.
    EXPECT_TRUE(testsupport::waitFor([&] {
      pump();
      return os::modifiersState() == c.bits;
    })) << os::modifiersState();
    for (KeySym k : c.held)
      key(k, false);
    // Caps Lock latches: pressed once more to release it.
    if (std::find(c.held.begin(), c.held.end(), XK_Caps_Lock) != c.held.end()) {
      key(XK_Caps_Lock, true);
      key(XK_Caps_Lock, false);
    }
    // The next case must start with no modifier held. A Caps Lock left on would not show in this
    // value, so the wait does not replace the second press above.
    EXPECT_TRUE(testsupport::waitFor([&] {
      pump();
      return os::modifiersState() == 0;
    }));
  }
}

TEST_F(PlatformOperationsX, FileIconsOfKnownTypesOnly) {
  // The files need not exist: getFileIcon() guesses the type from the name alone and hands over no
  // content.
  const struct {
    const char* path;
    bool icon;
  } cases[] = {
      {"/tmp/report.pdf", true}, {"notes.txt", true},           {"picture.png", true},
      {"xyzzy", false},          {"data.vx-not-a-type", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Filled beforehand to show both outcomes: a failure must leave these bytes alone, and a
    // success must replace them, not append to them.
    std::vector<uint8_t> png{1, 2, 3};
    EXPECT_EQ(c.icon, os::getFileIcon(c.path, png));
    if (c.icon) {
      ASSERT_GT(png.size(), 8u);
      // The eight bytes with which every PNG file begins. None of them is zero, so the plain
      // literal holds them all.
      EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n"), std::string(png.begin(), png.begin() + 8));
    } else {
      EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), png) << "left as it was";
    }
  }
}

} // namespace
