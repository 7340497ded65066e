// The tray document's services in the real program, against real peers on
// 127.0.0.1: the sign-in check of a stored identity with the scripted web
// API (tests/peers/http/server.js with rest.js), and the self-update before a
// meeting with the scripted configuration server over HTTPS on a test CA
// (tests/peers/config/config-server.js), whose installer runs only when it
// is newer than the program and its release signature (over its digest and
// version, made by the configuration server) verifies under the update key
// of the program the suite starts (a key pair made for the build folder).
// The program's log and its preferences file are the oracle.

#include "support/DPServer.h"
#include "support/GrowingFile.h"
#include "support/KeyringDaemon.h"
#include "support/Process.h"
#include "support/ProgramDesktop.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testsupport::DPServer;
using testsupport::Process;
using testsupport::TestCA;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

// The program on the test program's private X server and buses, with a
// private Home and the deployment file the case writes.
class TrayServices : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = testsupport::ProgramDesktop::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    testsupport::ProgramDesktop::instance();
    write(dir.file("lsan.supp"),
          "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
          "leak:libgio-2.0.so\nleak:libdbusmenu\nleak:libayatana\nleak:libpango\n"
          "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n");
    ::mkdir(home().c_str(), 0700);
    ::mkdir((home() + "/.qzv").c_str(), 0700);
  }

  std::string home() const { return dir.file("home"); }
  std::string log() const { return slurp(home() + "/.qzv/QZV.log"); }
  std::string prefs() const { return slurp(home() + "/.qzv/QZV.json"); }
  bool waitForLog(const std::string& needle) {
    return qzvLog.waitFor(needle, 0, testsupport::kPeerStartLimit) != std::string::npos;
  }

  void start(const char* program, const std::vector<std::string>& args,
             const std::string& deployment, const std::string& caFile = std::string()) {
    write(dir.file("deployment.json"), deployment);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.env = {"Home=" + home(),
                   "VX_DEPLOYMENT=" + dir.file("deployment.json"),
                   "LSAN_OPTIONS=suppressions=" + dir.file("lsan.supp"),
                   "http_proxy=",
                   "https_proxy=",
                   "QZV_MULTIPLE_INSTANCES=1"};
    if (!caFile.empty()) options.env.push_back("SSL_CERT_FILE=" + caFile);
    m_program.reset(new Process);
    m_program->start(argv, options);
  }
  // SIGTERM unless it ended by itself; its exit status.
  int stop() {
    if (m_program->wait(std::chrono::milliseconds(0)) < 0) ::kill(m_program->pid(), SIGTERM);
    return m_program->wait(testsupport::kPeerStartLimit);
  }
  std::string errors() const { return m_program->output(Process::Stderr); }
  void TearDown() override {
    if (m_program) stop();
  }

  testsupport::TempDir dir;
  // The program's log as it grows (its folder is made by SetUp).
  testsupport::GrowingFile qzvLog{dir.file("home") + "/.qzv/QZV.log"};
  std::unique_ptr<Process> m_program;
};

// ---- the stored identity, checked with the web API at start ----

class WebApiProviderSignIn : public TrayServices {
protected:
  void SetUp() override {
    TrayServices::SetUp();
    if (IsSkipped()) return;
    rest.start();
  }
  void TearDown() override {
    TrayServices::TearDown();
    rest.stop();
  }
  std::string deployment() const {
    return R"({"web_api": "http://127.0.0.1:)" + std::to_string(rest.port()) +
           R"(/", "client_app_id": "0123456789abcdef",)"
           R"( "client_secret": "test-client-secret-not-a-real-one"})";
  }
  void storeIdentity(const std::string& access, const std::string& refresh) {
    write(home() + "/.qzv/QZV.json",
          R"({"identity": {"version": 4, "access_token": ")" + access + R"(", "refresh_token": ")" +
              refresh + R"(", "subscription_id": "1001"}, "general": {"name": "Stored Name"}})");
    ::chmod((home() + "/.qzv/QZV.json").c_str(), 0600);
  }

  DPServer rest{std::string(VX_SOURCE_DIR) + "/tests/peers/http/server.js"};
};

TEST_F(WebApiProviderSignIn, AStoredIdentityTheServiceAcceptsSignsInWithItsName) {
  ASSERT_TRUE(rest.commandOk(R"({"cmd":"configure","name":"Carol Checked"})"));
  ASSERT_TRUE(rest.commandOk(R"({"cmd":"token","access":"at-stored-1","refresh":"rt-stored-1"})"));
  storeIdentity("at-stored-1", "rt-stored-1");
  start(VX_PROGRAM, {}, deployment());
  ASSERT_TRUE(waitForLog("sign-in: stored identity accepted")) << log();
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_TRUE(has(prefs(), R"("name":"Carol Checked")")) << prefs();
  EXPECT_TRUE(has(prefs(), R"("access_token":"at-stored-1")")) << prefs();
  // The tokens went to the service, never into the log.
  EXPECT_FALSE(has(log(), "at-stored-1")) << log();
  EXPECT_FALSE(has(log(), "rt-stored-1")) << log();
  const std::string records = rest.command(R"({"cmd":"records"})");
  EXPECT_TRUE(has(records, "/api/v4/user?")) << records;
}

TEST_F(WebApiProviderSignIn, AStoredIdentityTheServiceRefusesIsForgotten) {
  // Tokens the service never issued: the access token is refused and the
  // refresh grant too.
  storeIdentity("at-unknown-9", "rt-unknown-9");
  start(VX_PROGRAM, {}, deployment());
  ASSERT_TRUE(waitForLog("sign-in: stored identity refused")) << log();
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_FALSE(has(prefs(), "at-unknown-9")) << prefs();
  EXPECT_FALSE(has(prefs(), "rt-unknown-9")) << prefs();
  EXPECT_FALSE(has(log(), "at-unknown-9")) << log();
}

TEST_F(WebApiProviderSignIn, AServiceThatCannotBeReachedKeepsTheStoredIdentity) {
  rest.stop();
  storeIdentity("at-kept-3", "rt-kept-3");
  start(VX_PROGRAM, {}, R"({"web_api": "http://127.0.0.1:9/"})");
  ASSERT_TRUE(waitForLog("sign-in: stored identity not checked (network)")) << log();
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_TRUE(has(prefs(), R"("access_token":"at-kept-3")")) << prefs();
}

// With the user's Secret Service on the bus (a keyring daemon of the test's
// own), the tokens a file still holds in clear move there at start, the
// file is left without them, and the next start signs in from the store.
TEST_F(WebApiProviderSignIn, StoredTokensMoveIntoTheSecretServiceAndSignInFromThere) {
  const std::string missing = testsupport::KeyringDaemon::missingTools();
  if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
  testsupport::KeyringDaemon keyring;
  keyring.start();
  ASSERT_TRUE(rest.commandOk(R"({"cmd":"configure","name":"Carol Checked"})"));
  ASSERT_TRUE(rest.commandOk(R"({"cmd":"token","access":"at-stored-1","refresh":"rt-stored-1"})"));
  storeIdentity("at-stored-1", "rt-stored-1");
  // The keyring writes its file on each change, slowly at high load.
  const std::string settings =
      deployment().substr(0, deployment().size() - 1) + R"(, "secret_service_wait": "60000"})";
  for (int run = 0; run < 2; ++run) {
    start(VX_PROGRAM, {}, settings);
    ASSERT_TRUE(waitForLog("sign-in: stored identity accepted")) << log();
    EXPECT_EQ(0, stop()) << errors();
    EXPECT_TRUE(has(log(), "Secret Service in use")) << log();
    for (const char* secret : {"at-stored-1", "rt-stored-1", "access_token", "refresh_token"})
      EXPECT_FALSE(has(prefs(), secret)) << run << ": " << prefs();
    EXPECT_TRUE(has(prefs(), R"("subscription_id":"1001")")) << prefs();
    EXPECT_FALSE(has(log(), "at-stored-1")) << log();
    ::unlink((home() + "/.qzv/QZV.log").c_str()); // the next run's lines alone
  }
  std::map<std::string, testsupport::KeyringDaemon::Item> items = keyring.items("Quorivox");
  EXPECT_EQ("at-stored-1", items["identity.access_token"].secret);
  EXPECT_EQ("rt-stored-1", items["identity.refresh_token"].secret);
  EXPECT_EQ("Quorivox access token for Carol Checked (subscription 1001)",
            items["identity.access_token"].label);
  keyring.stop();
}

// ---- the home window's sign-in form, typed into ----

// The program's keyboard on the private X server: the test keyboard of the
// XTest extension, into the program's one visible window.
class ProgramKeyboard {
public:
  ProgramKeyboard() : m_display(XOpenDisplay(nullptr)) {}
  ~ProgramKeyboard() {
    if (m_display) XCloseDisplay(m_display);
  }
  ProgramKeyboard(const ProgramKeyboard&) = delete;
  ProgramKeyboard& operator=(const ProgramKeyboard&) = delete;
  bool open() const { return m_display != nullptr; }

  // The top-level window that shows, focused; false when none shows in time.
  bool focusShownWindow() {
    Window shown = 0;
    const bool found = testsupport::waitFor(
        [&] {
          shown = viewableTopLevel();
          return shown != 0;
        },
        testsupport::kPeerStartLimit);
    if (!found) return false;
    return testsupport::waitFor(
        [&] {
          XSetInputFocus(m_display, shown, RevertToParent, CurrentTime);
          XSync(m_display, False);
          Window focus = 0;
          int revert = 0;
          XGetInputFocus(m_display, &focus, &revert);
          return focus == shown;
        },
        testsupport::kPeerStartLimit);
  }
  void strike(KeySym sym) {
    const KeyCode code = XKeysymToKeycode(m_display, sym);
    const bool shift = XkbKeycodeToKeysym(m_display, code, 0, 0) != sym;
    const KeyCode shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(m_display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(m_display, shiftCode, False, CurrentTime);
    XSync(m_display, False);
  }
  // A key with Shift held (Shift+Tab: the focus back).
  void strikeShifted(KeySym sym) {
    const KeyCode shiftCode = XKeysymToKeycode(m_display, XK_Shift_L);
    XTestFakeKeyEvent(m_display, shiftCode, True, CurrentTime);
    strike(sym);
    XTestFakeKeyEvent(m_display, shiftCode, False, CurrentTime);
    XSync(m_display, False);
  }
  // Printable ASCII, whose key symbols are its character codes.
  void type(const std::string& text) {
    for (char c : text)
      strike(static_cast<KeySym>(static_cast<unsigned char>(c)));
  }

private:
  Window viewableTopLevel() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
      return 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable &&
          a.width > 100 && a.height > 100)
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  Display* m_display;
};

TEST_F(WebApiProviderSignIn, APasswordTypedIntoTheHomeWindowSignsInAndIsKeptNowhere) {
  ASSERT_TRUE(rest.commandOk(R"({"cmd":"configure","user":"carol@example.test",)"
                             R"("password":"Typed-Pass-61","name":"Carol Typed"})"));
  // A Home past its first run: the home window, not the welcome.
  write(home() + "/.qzv/QZV.json", R"({"general":{"new_ui_first_run":false}})");
  start(VX_PROGRAM, {}, deployment());
  ProgramKeyboard keyboard;
  ASSERT_TRUE(keyboard.open());
  // Nobody signed in: the home window opens with the sign-in form first,
  // its e-mail field holding the keyboard.
  ASSERT_TRUE(keyboard.focusShownWindow()) << log();
  keyboard.type("carol@example.test");
  keyboard.strike(XK_Tab);
  keyboard.type("Wrong-Pass-13");
  keyboard.strike(XK_Return);
  ASSERT_TRUE(waitForLog("sign-in: refused (invalid_token)")) << log();
  // The form forgot the password and took the focus back to its field.
  keyboard.type("Typed-Pass-61");
  keyboard.strike(XK_Return);
  ASSERT_TRUE(waitForLog("[app] sign-in: signed in")) << log();
  EXPECT_EQ(0, stop()) << errors();

  EXPECT_TRUE(has(prefs(), R"("name":"Carol Typed")")) << prefs();
  EXPECT_TRUE(has(prefs(), R"("subscription_id":"1001")")) << prefs();
  EXPECT_FALSE(has(prefs(), R"("access_token":"")")) << prefs();
  for (const char* secret : {"Typed-Pass-61", "Wrong-Pass-13"}) {
    EXPECT_FALSE(has(prefs(), secret)) << prefs();
    EXPECT_FALSE(has(log(), secret)) << log();
    EXPECT_FALSE(has(errors(), secret)) << errors();
  }
  // Both passwords went to the service, in password grants of that login.
  const std::string records = rest.command(R"({"cmd":"records"})");
  EXPECT_TRUE(has(records, "grant_type=password")) << records;
  EXPECT_TRUE(has(records, "carol%40example.test")) << records;
  EXPECT_TRUE(has(records, "Wrong-Pass-13")) << records;
  EXPECT_TRUE(has(records, "Typed-Pass-61")) << records;
}

// ---- the welcome at a new Home's first run ----

// The welcome's "Don't show again", answered from the keyboard on the real
// home window, across starts of the program on one Home: not ticked, the
// next start shows the welcome again; ticked, the next start shows none
// (nobody signed in: the program waits in the tray).
class HomeAboutWelcomeProgram : public WebApiProviderSignIn {
protected:
  // One start, until the tray document's main has run: the welcome, when
  // main asks for it, has shown by then (the home window loads its page
  // within main). True when it showed.
  bool startShowsTheWelcome() {
    from = log().size();
    start(VX_PROGRAM, {}, deployment());
    EXPECT_NE(std::string::npos,
              qzvLog.waitFor("Calling script main COMPLETED", from, testsupport::kPeerStartLimit))
        << log().substr(from);
    const std::string text = log();
    const size_t shown = text.find("[app] home page: welcome", from);
    return shown != std::string::npos && shown < text.find("Calling script main COMPLETED", from);
  }
  // The welcome's Get started, the box ticked first (Shift+Tab to it from
  // Get started, which holds the keyboard, Space, Tab back) or not; the
  // home window's next page follows.
  void getStarted(bool dontShowAgain) {
    ProgramKeyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    ASSERT_TRUE(keyboard.focusShownWindow()) << log();
    if (dontShowAgain) {
      keyboard.strikeShifted(XK_Tab);
      keyboard.type(" ");
      keyboard.strike(XK_Tab);
    }
    const size_t pressed = log().size();
    keyboard.strike(XK_Return);
    EXPECT_NE(std::string::npos,
              qzvLog.waitFor("[app] home page: entries", pressed, testsupport::kPeerStartLimit))
        << log().substr(pressed);
  }

  size_t from = 0;
};

TEST_F(HomeAboutWelcomeProgram, DontShowAgainTickedKeepsItAwayNotTickedShowsItAgain) {
  // A new Home: nobody signed in, its first run.
  EXPECT_TRUE(startShowsTheWelcome()) << log().substr(from);
  getStarted(false);
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_FALSE(has(prefs(), R"("new_ui_first_run":false)")) << prefs();

  EXPECT_TRUE(startShowsTheWelcome()) << log().substr(from);
  getStarted(true);
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_TRUE(has(prefs(), R"("new_ui_first_run":false)")) << prefs();

  EXPECT_FALSE(startShowsTheWelcome()) << log().substr(from);
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_EQ(std::string::npos, log().find("[app] home page: welcome", from)) << log().substr(from);
}

// ---- the question after a crash ----

// The program crashed (its --simulate_crash, the crash handler where the
// platform start looks for it): the next start asks, Don't send from the
// keyboard, and the start after that asks no more (the report is still
// there). The question comes within main, as the welcome does.
class CrashReportConsentProgram : public HomeAboutWelcomeProgram {};

TEST_F(CrashReportConsentProgram, DontSendIsNotAskedAgainAtTheNextStart) {
  write(home() + "/.qzv/QZV.json", R"({"general":{"new_ui_first_run":false}})");
  ::mkdir((home() + "/QZV").c_str(), 0700);
  ASSERT_EQ(0, Process::run({"cp", VX_CRASH_HANDLER, home() + "/QZV/QZV_crashpad_handler"}));
  start(VX_PROGRAM, {"--simulate_crash"}, deployment());
  // It ends by itself, once the handler has written the report.
  EXPECT_EQ(128 + SIGABRT, m_program->wait(testsupport::kPeerStartLimit)) << errors();

  const auto asked = [&] {
    const std::string text = log();
    const size_t at = text.find("[shell] crash report asked", from);
    return at != std::string::npos && at < text.find("Calling script main COMPLETED", from);
  };
  EXPECT_FALSE(startShowsTheWelcome());
  ASSERT_TRUE(asked()) << log().substr(from);
  ASSERT_TRUE(has(log().substr(from), "[app] home page: crash")) << log().substr(from);
  {
    // Send holds the keyboard: Tab to Don't send, Enter.
    ProgramKeyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    ASSERT_TRUE(keyboard.focusShownWindow()) << log();
    keyboard.strike(XK_Tab);
    keyboard.strike(XK_Return);
  }
  EXPECT_NE(std::string::npos,
            qzvLog.waitFor("[shell] crash report idle", from, testsupport::kPeerStartLimit))
      << log().substr(from);
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_FALSE(has(log().substr(from), "[shell] crash report sending")) << log().substr(from);

  EXPECT_FALSE(startShowsTheWelcome());
  EXPECT_FALSE(asked()) << log().substr(from);
  EXPECT_EQ(0, stop()) << errors();
  EXPECT_FALSE(has(log().substr(from), "crash report asked")) << log().substr(from);
}

// ---- self-update before a meeting ----

// An installer that writes its arguments, one a line, where the test reads.
struct Installer {
  std::string file, md5;
};

// The package's release signature: the configuration server's own, made
// with the update key (kServerSigned), none at all (empty), or one given.
const char* const kServerSigned = "server";

class SelfUpdateProgram : public TrayServices {
protected:
  void SetUp() override {
    TrayServices::SetUp();
    if (IsSkipped()) return;
    ca.reset(new TestCA(dir.file("ca"), "Update Test CA"));
    const TestCA::Cert cert = ca->issue("config", "127.0.0.1", {"IP:127.0.0.1"});
    config.start({cert.certFile, cert.keyFile});
    ASSERT_TRUE(config.commandOk(std::string(R"({"cmd":"signing_key","path":")") +
                                 VX_UPDATE_TEST_KEY_FILE + "\"}"));
  }
  void TearDown() override {
    TrayServices::TearDown();
    config.stop();
  }

  Installer makeInstaller(const std::string& name) {
    Installer i;
    i.file = dir.file(name);
    write(i.file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("argv.txt") + "'\n");
    TestCA::openssl({"dgst", "-md5", "-r", "-out", dir.file("md5.txt"), i.file});
    i.md5 = slurp(dir.file("md5.txt")).substr(0, 32);
    return i;
  }
  // Base64 of the Ed25519 signature over `data`'s bytes.
  std::string signBytes(const std::string& data, const std::string& key) {
    TestCA::openssl(
        {"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", data, "-out", dir.file("sig.bin")});
    TestCA::openssl({"base64", "-A", "-in", dir.file("sig.bin"), "-out", dir.file("sig.txt")});
    return slurp(dir.file("sig.txt"));
  }
  // The release statement of a file and a version, signed with `key`.
  std::string signRelease(const std::string& file, const std::string& version,
                          const std::string& key) {
    TestCA::openssl({"dgst", "-sha256", "-r", "-out", dir.file("sha256.txt"), file});
    write(dir.file("statement.txt"), "installer-sha256 " +
                                         slurp(dir.file("sha256.txt")).substr(0, 64) +
                                         "\ninstaller-version " + version + "\n");
    return signBytes(dir.file("statement.txt"), key);
  }
  // What was signed before versions were: the digest's bytes alone.
  std::string signDigestOnly(const std::string& file) {
    TestCA::openssl({"dgst", "-sha256", "-binary", "-out", dir.file("digest.bin"), file});
    return signBytes(dir.file("digest.bin"), VX_UPDATE_TEST_KEY_FILE);
  }
  std::string otherKeySignature(const std::string& file) {
    TestCA::openssl({"genpkey", "-algorithm", "ed25519", "-out", dir.file("other.pem")});
    return signRelease(file, "1.0.200", dir.file("other.pem"));
  }

  void answerJoinWithUpdate(const Installer& i, const std::string& hash,
                            const std::string& signature, const std::string& version = "1.0.200") {
    ASSERT_TRUE(config.commandOk(R"({"cmd":"file","name":"setup.sh","path":")" + i.file + "\"}"));
    const std::string base = "https://127.0.0.1:" + std::to_string(config.port());
    std::string package = R"({"version":")" + version + R"(","installer_url":")" + base +
                          R"(/files/setup.sh","hash":")" + hash +
                          R"(","installer":"../../setup.sh","force":"true")";
    if (signature != kServerSigned) package += R"(,"release_signature":")" + signature + "\"";
    package += "}";
    ASSERT_TRUE(config.commandOk(R"({"cmd":"answer","action":"join_meeting","status":200,"body":)"
                                 R"({"request":"join_meeting","action":"update","package":)" +
                                 package + "}}"));
  }
  std::string deployment() const {
    return R"({"config_server": "https://127.0.0.1:)" + std::to_string(config.port()) + "\"}";
  }

  std::unique_ptr<TestCA> ca;
  DPServer config{std::string(VX_SOURCE_DIR) + "/tests/peers/config/config-server.js"};
};

TEST_F(SelfUpdateProgram, ASignedUpdateBeforeAMeetingIsLaunchedAndTheProgramEnds) {
  const Installer i = makeInstaller("setup.sh");
  answerJoinWithUpdate(i, i.md5, kServerSigned);
  start(VX_UPDATE_TEST_PROGRAM, {"--join", "123456789"}, deployment(), ca->certFile());
  testsupport::GrowingFile argv(dir.file("argv.txt"));
  ASSERT_NE(std::string::npos, argv.waitFor("respect", 0, testsupport::kPeerStartLimit)) << log();
  // The installer's arguments: what to run after it, the command line to
  // restore (none for an update the user met), the launcher flag.
  EXPECT_EQ("-u 10\n\nrespect-unity-launcher\n", slurp(dir.file("argv.txt")));
  EXPECT_EQ(0, m_program->wait(testsupport::kPeerStartLimit)) << log();
  EXPECT_TRUE(has(log(), "update installer started: the application ends")) << log();
  EXPECT_FALSE(has(log(), "session start 123456789")) << log();
  // Saved under the base name of "installer", in the downloads folder.
  const std::string prefs = this->prefs();
  EXPECT_TRUE(has(prefs, "/.qzv/")) << prefs;
  EXPECT_TRUE(has(prefs, "setup.sh\"")) << prefs;
  EXPECT_FALSE(has(prefs, "../")) << prefs;
  const std::string records = config.command(R"({"cmd":"records"})");
  EXPECT_TRUE(has(records, R"("query_action":"join_meeting")")) << records;
  EXPECT_TRUE(has(records, R"("system_platform":"lin")")) << records;
  EXPECT_TRUE(has(records, R"("path":"/files/setup.sh","query":{"q":")")) << records;
}

TEST_F(SelfUpdateProgram, AnInstallerThatIsNotRightNeverRunsAndTheMeetingGoesOn) {
  const Installer i = makeInstaller("setup.sh");
  const struct {
    const char* what;
    std::string hash, signature, version;
    const char* line;
  } cases[] = {
      {"signed by another key", i.md5, otherKeySignature(i.file), "1.0.200",
       "Update installer refused: its signature does not verify"},
      {"not signed", i.md5, "", "1.0.200", "installer not signed: recorded, not launched"},
      {"another digest", std::string(32, '0'), kServerSigned, "1.0.200",
       "[launcher] wrong hash: local="},
      // Whoever answers may offer an older build, correctly signed: refused
      // before anything is fetched.
      {"an older version", i.md5, kServerSigned, "1.0.99",
       "offered version 1.0.99 is not newer than 1.0.100-0abc123: refused"},
      {"the same version", i.md5, kServerSigned, "1.0.100",
       "offered version 1.0.100 is not newer than 1.0.100-0abc123: refused"},
      {"the version not signed", i.md5, signDigestOnly(i.file), "1.0.200",
       "Update installer refused: its signature does not verify"},
      {"another version signed", i.md5, signRelease(i.file, "1.0.300", VX_UPDATE_TEST_KEY_FILE),
       "1.0.200", "Update installer refused: its signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink((home() + "/.qzv/QZV.log").c_str());
    answerJoinWithUpdate(i, c.hash, c.signature, c.version);
    start(VX_UPDATE_TEST_PROGRAM, {"--join", "123456789"}, deployment(), ca->certFile());
    EXPECT_TRUE(waitForLog(c.line)) << log();
    // Not significant (same major and minor): the join goes on, to the
    // meeting's room (which no web API here gives).
    EXPECT_TRUE(waitForLog("meeting room of 123456789")) << log();
    EXPECT_EQ(0, stop()) << errors();
    EXPECT_FALSE(has(slurp(dir.file("argv.txt")), "respect")) << c.what;
  }
}

} // namespace
