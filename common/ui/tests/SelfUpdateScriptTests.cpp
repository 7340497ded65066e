// The update module (ui/tis/app/checkupdates.js) in the engine's script VM
// with a recording environment: the configuration request over HTTPS with
// its parameters, the answer's validation, the installer download with its
// query and digest check, the signed launch and what is never launched, one
// check at a time, and the join that goes on without the server.

#include "UIFixture.h"

#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

using sciter::value;

namespace {

// Promise callbacks wait in jobs until runJobs, and HTTP requests wait in requests until serve
// answers them. A scenario calls fresh, fills store if it needs a record, starts the checker, runs
// the jobs so that the request goes out, may look at requests[0], and then serves. The order
// matters: fresh replaces store and the checker, so whatever was set before it is lost; helpers is
// the one list it leaves alone. serve stops after 19 requests, so a checker that keeps asking does
// not hold it in its loop.
const char* kSelfUpdateDocument = R"(<html><head>
<script src="js/Promise.js"></script>
<script src="tis/app/checkupdates.js"></script>
<script>
var jobs = [], requests = [], launches = [], events = [], store = {}, files = {}, answers = {};
var md5 = 'abc123', launchCode = 0, checker = null, meeting = false, downloads = 0;
UIPromise.setScheduler(function (fn) { jobs.push(fn); });
function runJobs() { while (jobs.length) jobs.shift()(); }
function fresh(opts) {
  jobs = []; requests = []; launches = []; events = []; store = {}; files = opts.files || {};
  answers = opts.answers || {}; md5 = opts.md5 || 'abc123'; launchCode = 0; meeting = !!opts.meeting;
  downloads = 0;
  checker = new UpdateChecker({
    config: { VERSION: '1.0.100-0abc123', VERSION_SHORT: '1.0.100',
              URL: { CONFIG_URL_HTTPS: 'https://config.test', CONFIG_URL_HTTP: 'http://config.test',
                     LOCAL_DIR: '/home/u/.qzv', DOWNLOADED_DIR: '/home/u/.qzv/downloads' } },
    http: function (r) { requests.push(r); },
    prefs: { get: function (k) { return store[k]; }, set: function (k, v) { store[k] = v; },
             save: function () {} },
    launchUpdate: function (p) { launches.push(JSON.stringify(p)); return launchCode; },
    postEvent: function (n, d) { events.push(n); },
    mediaVar: function (n) { return n === 'os-vendor' ? 'GNU' : undefined; },
    fileExists: function (p) { return !!files[p]; },
    kiosk: false, cmdline: {}, now: function () { return 1766000000000; },
    inMeeting: function () { return meeting; },
    setHelperServiceUrl: function (u) { helpers.push(u); },
    log: function () {}
  });
  return true;
}
var helpers = [];
// Answers the pending requests in order: the configuration requests from
// answers (by action; 'network' fails it), downloads with md5.
function serve() {
  var guard = 0;
  while (requests.length && ++guard < 20) {
    var r = requests.shift();
    if (r.toFile) { ++downloads; r.success(md5, 200); }
    else {
      var a = answers[r.params.query_action];
      if (a === 'network' || a === undefined) r.error('unreachable', 0); else r.success(a, 200);
    }
    runJobs();
  }
}
function describe(r) {
  return r.url + (r.params ? ' ' + JSON.stringify(r.params) : '') + (r.toFile ? ' -> ' + r.toFile : '');
}
var pkg = { version: '1.1.0-1', installer_url: 'https://files.test/q.sh', hash: 'ABC123',
            installer: '../../bin/q-1.1.0.sh', release_signature: 'c2ln', force: 'true' };
function updateAnswer(action, p) {
  return { request: 'check_update', action: action, 'package': p };
}

function signedUpdate(url) {
  var p = JSON.parse(JSON.stringify(pkg)); p.installer_url = url;
  fresh({ answers: { check_update: updateAnswer('update', p) } });
  var result = null, seen = [];
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs();
  seen.push(describe(requests[0]));
  var first = requests[0]; requests.shift(); first.success(first.params.query_action &&
      answers.check_update, 200); runJobs();
  seen.push(describe(requests[0]));
  serve();
  return JSON.stringify([result, seen, launches, store['update.update_info'], events]);
}

function wrongDigest() {
  fresh({ answers: { check_update: updateAnswer('update', pkg) }, md5: 'ffff' });
  store['update.update_info'] = { installer_path: '/old', version: '1.0.0', force: false };
  var result = null;
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, launches.length, store['update.update_info']]);
}

function unsigned() {
  var p = JSON.parse(JSON.stringify(pkg)); delete p.release_signature;
  fresh({ answers: { check_update: updateAnswer('update', p) } });
  var result = null;
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, launches.length, store['update.update_info'].installer_path, events]);
}

function noHash() {
  var p = JSON.parse(JSON.stringify(pkg)); delete p.hash;
  fresh({ answers: { check_update: updateAnswer('update', p) } });
  var result = null;
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, launches.length, requests.length, events]);
}

function plainInstallerUrl() {
  var p = JSON.parse(JSON.stringify(pkg)); p.installer_url = 'http://files.test/q.sh';
  fresh({ answers: { check_update: updateAnswer('update', p) } });
  var result = null;
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, launches.length]);
}

function twoChecksOneRequest() {
  fresh({ answers: { check_update: { request: 'check_update', action: 'no_update' } } });
  var out = [];
  var a = checker.checkUpdates({ silent: true }), b = checker.checkUpdates({ silent: true });
  a.then(function (s) { out.push('a ' + s); });
  b.then(function (s) { out.push('b ' + s); });
  runJobs();
  out.push(requests.length, a === b);
  serve();
  return JSON.stringify(out);
}

function disabledByFile() {
  fresh({ answers: { check_update: updateAnswer('update', pkg) },
          files: { '/home/u/.qzv/disable_update': true } });
  var result = null;
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs();
  var params = requests[0].params;
  serve();
  return JSON.stringify([result, params.disable_update, launches.length, store['update.update_info']]);
}

function duringMeeting() {
  fresh({ answers: { check_update: updateAnswer('update', pkg) }, meeting: true });
  var result = null;
  checker.checkUpdates({ silent: true }).then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, requests.length, launches.length, store['update.update_info']]);
}

function switchBuild() {
  var p = JSON.parse(JSON.stringify(pkg)); p.force = 'false';
  fresh({ answers: { check_update: updateAnswer('update_available', p) } });
  var result = null;
  checker.switchBuild().then(function (s) { result = s; });
  runJobs();
  var build = requests[0].params.build_version;
  serve();
  return JSON.stringify([result, build, launches.length, events]);
}

function applyKnown(cmd, present) {
  fresh({ files: present ? { '/home/u/.qzv/downloads/q.sh': true } : {},
          answers: { check_update: updateAnswer('update', pkg) } });
  store['update.update_info'] = { installer_path: '/home/u/.qzv/downloads/q.sh', version: '1.1.0-1',
                                  force: true, release_signature: 'c2ln' };
  var result = null, ui = [];
  checker.env.setUIEnabled = function (on) { ui.push(on); };
  checker.updateApplication(cmd).then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, ui, launches.map(function (l) {
    var o = JSON.parse(l); return o.installer_path + ' [' + o.cmd_line + ']'; })]);
}

// The join's alert answered with `cmd` (null: no message box at all).
function joinAlert(cmd, exit) {
  fresh({ answers: { join_meeting: { request: 'join_meeting', action: 'alert',
    alert: { caption: 'C', text: 'T', exit: exit,
             buttons: [{ text: 'Quit', cmd: 'cmd.exit' }, { text: 'More', cmd: 'https://x.test/n' }] } } } });
  var result = null, shown = [], opened = [];
  if (cmd !== null) checker.env.showAlert = function (box) {
    shown.push(JSON.stringify(box)); return UIPromise.resolve(cmd); };
  checker.env.openUrl = function (url) { opened.push(url); };
  checker.checkUpdatesOnJoin().then(function (s) { result = s; });
  runJobs(); serve(); runJobs();
  return JSON.stringify([result, shown.length, opened]);
}
function alertBox() {
  fresh({});
  var box = null;
  checker.env.showAlert = function (b) { box = b; return UIPromise.resolve(''); };
  checker.showAlert({ caption: 'C', text: 7, buttons: [{ caption: 'A', command: 'cmd.exit' }, null] });
  return JSON.stringify(box);
}

function joinWithoutServer() {
  fresh({ answers: { join_meeting: 'network' } });
  var result = null;
  checker.checkUpdatesOnJoin().then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, launches.length]);
}

function pure() {
  var V = UpdateChecker.parseVersion, B = UpdateChecker.baseName;
  return JSON.stringify([V('1.0.100-0abc'), V('2.1'), V('1.x.3'), V(undefined),
    UpdateChecker.versionsEqual('1.2.3-a', '1.2.3-b'), UpdateChecker.versionsEqual('1.2.3', '1.2.4'),
    B('../../etc/x.sh'), B('..'), B('a\\b\\c.run'), B(''),
    fresh({}) && checker.isSignificantUpdate('1.0.200'), checker.isSignificantUpdate('1.1.0'),
    checker.getUrl(), checker.getUrl(false)]);
}

function restoredCommandLine(cmd) {
  fresh({});
  checker.pendingCmdline = cmd;
  checker.launchInstaller({ installer_path: '/p', release_signature: 's', version: '1.1.0' }, false);
  return JSON.parse(launches[0]).cmd_line;
}
// A package of `version` offered by an update check or before a meeting:
// the outcome, the downloads and the versions launched.
function offered(version, join) {
  var p = JSON.parse(JSON.stringify(pkg)); p.version = version;
  fresh({ answers: join ? { join_meeting: { request: 'join_meeting', action: 'update', 'package': p } }
                        : { check_update: updateAnswer('update', p) } });
  var result = null;
  (join ? checker.checkUpdatesOnJoin() : checker.checkUpdates({})).then(
    function (s) { result = s; }, function (e) { result = 'rejected ' + e; });
  runJobs(); serve(); runJobs();
  return JSON.stringify([result, downloads, launches.map(function (l) { return JSON.parse(l).version; })]);
}
// A recorded installer of `version` (signed as the recorder says) applied.
function recorded(version, signed) {
  fresh({ files: { '/home/u/.qzv/downloads/q.sh': true } });
  store['update.update_info'] = { installer_path: '/home/u/.qzv/downloads/q.sh', version: version,
                                  force: true };
  store['update.update_info'][signed] = 'c2ln';
  var result = null;
  checker.updateApplication('').then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, launches.length]);
}
// The update check offered the recorded version again: a record signed
// the old way (digest only) is fetched again, one signed with the version
// is launched as it is.
function recordedBeforeVersionsWereSigned(signed) {
  fresh({ files: { '/home/u/.qzv/downloads/q-1.1.0.sh': true },
          answers: { check_update: updateAnswer('update', pkg) } });
  store['update.update_info'] = { installer_path: '/home/u/.qzv/downloads/q-1.1.0.sh',
                                  version: '1.1.0-1', force: true };
  store['update.update_info'][signed] = 'old';
  var result = null;
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, downloads, launches.map(function (l) { return JSON.parse(l).signature; })]);
}
// The join's answer with a helper service: the application gets it.
function joinHelper() {
  fresh({ answers: { join_meeting: { request: 'join_meeting', action: 'join_meeting', changelog_dir: '',
                                     helper_service_url: 'https://helper.test/h' } } });
  helpers = [];
  var result = null;
  checker.checkUpdatesOnJoin().then(function (s) { result = s; });
  runJobs(); serve();
  return JSON.stringify([result, helpers]);
}
// The "presence" answer into the preferences; what the server cannot set.
function presenceAnswer(text) {
  fresh({ answers: { presence: JSON.parse(text) } });
  var result = null;
  checker.loadPresenceConfig().then(function (s) { result = s; });
  runJobs();
  var action = requests.length ? requests[0].params.query_action : '';
  serve();
  return JSON.stringify([result, action, store]);
}
// The "virtualphone" answer as the phone's connection takes it.
function phoneAnswer(text) {
  fresh({ answers: { virtualphone: JSON.parse(text) } });
  var result = 'pending';
  checker.loadPhoneConfig().then(function (s) { result = s; });
  runJobs();
  var action = requests.length ? requests[0].params.query_action : '';
  serve();
  return JSON.stringify([result, action]);
}
// An update check that finds the offered installer downloaded already:
// the offer's version and force are recorded, only a forced one launched.
function downloadedOffer(force) {
  var p = JSON.parse(JSON.stringify(pkg)); p.force = force;
  fresh({ files: { '/home/u/.qzv/downloads/q-1.1.0.sh': true },
          answers: { check_update: updateAnswer('update_available', p) } });
  store['update.update_info'] = { installer_path: '/home/u/.qzv/downloads/q-1.1.0.sh',
                                  version: '1.1.0-1', force: true, release_signature: 'c2ln' };
  var result = null;
  checker.checkUpdates({}).then(function (s) { result = s; });
  runJobs(); serve();
  var info = store['update.update_info'];
  return JSON.stringify([result, launches.length, info.installer_path, info.version, info.force]);
}
var ready = true;
</script></head><body></body></html>)";

// The tests share one page but no state, as the scenarios begin with fresh. A scenario answers
// with JSON text whose first element is mostly the outcome; it stays null where the promise has
// not settled, so a check that hangs fails the comparison instead of blocking the test.
class SelfUpdate : public uifix::UITest {
protected:
  static void SetUpTestSuite() { uifix::addDocument("selfupdate.html", kSelfUpdateDocument); }
  void SetUp() override {
    uifix::UITest::SetUp();
    // The base SetUp can skip the test, and that skip does not leave this function. Without the
    // check, open would be called for a test that is not going to run.
    if (IsSkipped()) return;
    m_window = open("selfupdate.html");
  }
  // Passes exactly one argument, undefined by default, which scenarios without parameters ignore.
  // Those with two parameters go through SciterCall instead. A result that is no string is wrapped
  // in angle brackets, so it cannot match an expected text and the failure message shows what came
  // back.
  std::string run(const char* fn, const value& arg = value()) {
    const value v = m_window->call(fn, arg);
    return v.is_string() ? aux::w2utf(v.get_chars()) : "<" + uifix::json(v) + ">";
  }
  uifix::Window* m_window = nullptr;
};

TEST_F(SelfUpdate, VersionsNamesAndAddresses) {
  // The part after the dash does not count, so 1.2.3-a equals 1.2.3-b. Text without three parts,
  // such as "2.1", gives zeros throughout, while in "1.x.3" the unreadable part alone becomes 0. A
  // base name is cut at slashes and backslashes, and ".." gives an empty one, so the result cannot
  // climb out of a directory. fresh({}) returns true and has to stay ahead of the checker calls in
  // the list, since it creates the checker. Against the running 1.0.100, 1.0.200 is not
  // significant and 1.1.0 is.
  EXPECT_EQ(run("pure"),
            R"([[1,0,100],[0,0,0],[1,0,3],[0,0,0],true,false,"x.sh","","c.run","",false,true,)"
            R"("https://config.test/config","http://config.test/config"])");
}

// The check asks over HTTPS with the build's version; the installer is
// fetched with "q=" and the time after "?" (or "&" behind a query), saved
// under its base name, its digest compared case-blind, recorded, and launched
// with its signature, "-u 10" and no command line.
TEST_F(SelfUpdate, SignedUpdateIsDownloadedCheckedAndLaunched) {
  // The two addresses differ in having a query of their own, which decides how the time is
  // appended.
  for (const char* url : {"https://files.test/q.sh", "https://files.test/q.sh?x=1"}) {
    // The scenario answers the first request by hand instead of through serve, so that the
    // download request can be described while it is still pending. Requests and launches are
    // turned into JSON text before the whole list is, which is why the quotes inside them carry a
    // backslash in the expected strings.
    const std::string out = run("signedUpdate", value(url));
    EXPECT_NE(out.find(R"(https://config.test/config {\"query_action\":\"check_update\",)"
                       R"(\"system_platform\":\"lin\",\"system_version\":\"\",)"
                       R"(\"build_version\":\"1.0.100\"})"),
              std::string::npos)
        << out;
    // An address without a query becomes q.sh?q=1766000000000, and one ending in ?x=1 goes on with
    // &q=1766000000000. The number is the fixed clock of the environment.
    const std::string query = std::string(url).find('?') == std::string::npos ? "?" : "&";
    // The file name comes from the package's installer field and not from the address:
    // "../../bin/q-1.1.0.sh" loses its directories and lands in the downloads directory, although
    // the address ends in q.sh.
    EXPECT_NE(
        out.find(std::string(url) + query + "q=1766000000000 -> /home/u/.qzv/downloads/q-1.1.0.sh"),
        std::string::npos)
        << out;
    // The launch carries the full version "1.1.0-1" with its suffix, and the package's
    // release_signature under the name signature. The package's hash is "ABC123" and the download
    // reports "abc123", so getting this far shows that case does not matter.
    EXPECT_NE(out.find(R"({\"installer_path\":\"/home/u/.qzv/downloads/q-1.1.0.sh\",)"
                       R"(\"cmd_line\":\"\",\"on_success\":\"-u 10\",\"version\":\"1.1.0-1\",)"
                       R"(\"signature\":\"c2ln\"})"),
              std::string::npos)
        << out;
    // Position 0 is asked for because the outcome is the first element; the same word further on
    // would not do.
    EXPECT_EQ(0u, out.find("[\"updated\"")) << out;
    EXPECT_NE(out.find("update.installer_launched"), std::string::npos) << out;
  }
}

// These packages come from the same template that is launched in the test above, with one thing
// changed in each: the digest, the signature, the hash or the scheme. So that one thing is what
// stops the launch. In the first case an older record is put in place beforehand and must come
// back unchanged, which shows that a failed digest check does not overwrite what was known.
TEST_F(SelfUpdate, WhatIsNeverLaunched) {
  // A digest that differs: nothing recorded, nothing launched.
  EXPECT_EQ(run("wrongDigest"),
            R"(["error",0,{"installer_path":"/old","version":"1.0.0","force":false}])");
  // No signature: recorded, never launched.
  const std::string unsignedOut = run("unsigned");
  // Only the beginning is compared, because the list of events follows. The path is filled in
  // although the outcome is an error: the download and its digest were in order, and the missing
  // signature counts at the launch.
  EXPECT_EQ(0u, unsignedOut.find(R"(["error",0,"/home/u/.qzv/downloads/q-1.1.0.sh",)"))
      << unsignedOut;
  // No hash, or an installer over plain HTTP: a parse error, nothing fetched.
  EXPECT_EQ(0u, run("noHash").find(R"(["error",0,0,)")) << run("noHash");
  // The package still has its hash and its signature, so neither makes up for an installer address
  // without HTTPS.
  EXPECT_EQ(run("plainInstallerUrl"), R"(["error",0])");
}

TEST_F(SelfUpdate, OneCheckAtATime) {
  // The second call, made while the first is pending, returns the very same promise, hence one
  // request and true for the identity. Both stand before the outcomes because the answer is served
  // after they are noted. Each caller's own callback then runs, in the order in which they were
  // attached.
  EXPECT_EQ(run("twoChecksOneRequest"), R"([1,true,"a no_download","b no_download"])");
}

TEST_F(SelfUpdate, DisabledUpdatesAreAskedForAndOnlyRecorded) {
  // The disable_update file in the local directory does not stop the request; it adds
  // disable_update=1 to it. The offer is forced, yet it becomes "user_update" with an empty
  // installer_path, which marks an update that is known but not downloaded. The text 'true' from
  // the server is stored as a boolean.
  EXPECT_EQ(run("disabledByFile"),
            R"(["user_update",1,0,{"installer_path":"","version":"1.1.0-1","force":true}])");
}

// A forced update offered while a meeting runs is not fetched: it waits,
// recorded without an installer, for the user.
TEST_F(SelfUpdate, AForcedUpdateDuringAMeetingIsOnlyRecorded) {
  // The outcome and the record are the same as with disabled updates, though here the check is
  // silent and the reason is the environment's inMeeting. Code that reads the record must
  // therefore cope with a forced update whose installer_path is empty.
  EXPECT_EQ(run("duringMeeting"),
            R"(["user_update",0,0,{"installer_path":"","version":"1.1.0-1","force":true}])");
}

// A build switch asks as build "5.0.0", takes the package as forced and
// launches it as the user's update, with the beta's events.
TEST_F(SelfUpdate, ABuildSwitchAsksAsFiveAndLaunches) {
  // The package says force 'false' and the action is "update_available", so the launch comes from
  // the switch itself and not from the offer. The running version 1.0.100 is not sent. Event names
  // are compared as spelled, in order: the start and the download carry the beta name, with a
  // small and a capital first letter, while the launch and the finish use the ordinary name.
  EXPECT_EQ(run("switchBuild"),
            R"(["updated","5.0.0",1,["update_beta.started","Update_beta.download.started",)"
            R"("Update_beta.download.success","update.installer_launched","update.finished"]])");
}

// A known update is applied from its recorded installer with the command
// line kept (never one with credentials); without the file a silent user
// check fetches it first. The UI is disabled meanwhile.
TEST_F(SelfUpdate, AKnownUpdateIsAppliedFromItsInstallerOrFetchedFirst) {
  // Called directly because applyKnown takes two arguments and run passes one. The flag says
  // whether the recorded installer exists on disk; the record itself is there in both cases.
  auto apply = [&](const char* cmd, bool present) {
    value args[2] = {value(aux::utf2w(cmd)), value(present)}, r;
    SciterCall(m_window->get_hwnd(), "applyKnown", 2, args, &r);
    return aux::w2utf(r.get_chars());
  };
  // The recorded path is launched as it stands. The single false in the list is the one call to
  // setUIEnabled: after a successful launch the UI is not enabled again.
  EXPECT_EQ(apply("--join 123456789", true),
            R"(["updated",[false],["/home/u/.qzv/downloads/q.sh [--join 123456789]"]])");
  // The credential costs the whole command line, including the harmless --join, but not the
  // update, which is still launched.
  EXPECT_EQ(apply("--join 123456789 --pwd secret", true),
            R"(["updated",[false],["/home/u/.qzv/downloads/q.sh []"]])");
  // The recorded q.sh is missing, so the check's own offer is downloaded and launched. The path
  // changes to q-1.1.0.sh, the name that the offered package gives, and this launch has an empty
  // command line.
  EXPECT_EQ(apply("--join 123456789", false),
            R"(["updated",[false],["/home/u/.qzv/downloads/q-1.1.0.sh []"]])");
}

// The join's alert: "cmd.exit" ends the application, a web address is
// opened and the join goes on unless the alert says to end; with no message
// box the alert's "exit" decides.
TEST_F(SelfUpdate, AJoinsAlertEndsOnlyWhenTheUserOrTheAlertSaysSo) {
  // A null command has to arrive as null and not as undefined: the scenario compares with null to
  // decide whether the environment gets a showAlert at all. The results are the outcome, the
  // number of boxes shown and the addresses opened.
  auto join = [&](const value& cmd, bool exit) {
    value args[2] = {cmd, value(exit)}, r;
    SciterCall(m_window->get_hwnd(), "joinAlert", 2, args, &r);
    return aux::w2utf(r.get_chars());
  };
  // Quitting wins over the alert's own exit flag, which is false here.
  EXPECT_EQ(join(value("cmd.exit"), false), R"(["alert",1,[]])");
  EXPECT_EQ(join(value("https://x.test/n"), false), R"(["ok",1,["https://x.test/n"]])");
  // With exit set, the address is still opened before the join ends as "alert".
  EXPECT_EQ(join(value("https://x.test/n"), true), R"(["alert",1,["https://x.test/n"]])");
  // A file address is not opened, and it does not end the join either; the outcome is the same as
  // for an empty command.
  EXPECT_EQ(join(value("file:///etc/passwd"), false), R"(["ok",1,[]])");
  EXPECT_EQ(join(value(""), false), R"(["ok",1,[]])");
  // No box could be shown, so the count is 0 and the outcome follows the exit flag alone: true
  // ends the join, and false in the next case lets it go on.
  EXPECT_EQ(join(value::null(), true), R"(["alert",0,[]])");
  EXPECT_EQ(join(value::null(), false), R"(["ok",0,[]])");
  // Buttons may use caption and command instead of text and cmd, and the box gets one spelling.
  // The number 7 becomes the text "7". A null button turns into an empty one instead of being left
  // out, so the positions of the buttons stay the same.
  EXPECT_EQ(
      run("alertBox"),
      R"({"caption":"C","text":"7","buttons":[{"text":"A","cmd":"cmd.exit"},{"text":"","cmd":""}]})");
}

TEST_F(SelfUpdate, JoinGoesOnWithoutTheServer) {
  // The stub fails the request with "unreachable" and status 0. The failure is turned into "ok"
  // within the promise, so the caller needs no error handling of its own to go on joining.
  EXPECT_EQ(run("joinWithoutServer"), R"(["ok",0])");
}

// A command line with a credential option is dropped whole, however the
// words are quoted or escaped (the program's parser takes quotes and
// backslashes out); so is one the parser could not read.
TEST_F(SelfUpdate, RestoredCommandLineHoldsNoCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"--join 123456789", "--join 123456789"},
      {"--join 123456789 --pwd secret", ""},
      {"-s user pw --host", ""},
      {"--identity r a", ""},
      {"qzv://join/1?pwd=x", ""},
      {"--locale de", "--locale de"},
      // Quoted, whole or in part.
      {"\"--pwd=SECRET\"", ""},
      {"--join 1 \"--pwd=SECRET\"", ""},
      {"--join 1 '--pwd' SECRET", ""},
      {"--join 1 --\"pwd\"=SECRET", ""},
      {"--join 1 --p''wd SECRET", ""},
      {"--join 1 \"--st\" T", ""},
      {"\"--shared_token=T\" --join 1", ""},
      {"--join 1 \"-s\" user pw", ""},
      {"--host '-lt' 5 tok", ""},
      {"--join 1 \"-i\" r a", ""},
      {"-pr 1 2", ""},
      {"'--s1' x", ""},
      // Behind a single dash, as the parser also takes long options.
      {"-identity r a", ""},
      {"-pwd=SECRET", ""},
      // Escaped, and a quoted run of words.
      {"--join 1 --p\\wd SECRET", ""},
      {"\"--join 1 --pwd SECRET\"", ""},
      {"'-n x --identity r a'", ""},
      // Links and addresses with user parts, quoted or not.
      {"\"qzv://join/1?pwd=x\"", ""},
      {"--join 1 --sbc 'https://u:p@sbc.test'", ""},
      // Not readable by the parser: an open quote, an unknown escape.
      {"--join 1 \"--pw", ""},
      {"--join 1 \\x", ""},
      // Quoted words without credentials stay as they are.
      {"--join 1 -n \"Ann Lee\"", "--join 1 -n \"Ann Lee\""},
      {"-p --join '1' -e a@b.test", "-p --join '1' -e a@b.test"},
      {"--locale \"de\" --user_locale en_GB", "--locale \"de\" --user_locale en_GB"},
  };
  // The scenario sets the pending command line and calls launchInstaller directly, without a check
  // or a download, and then reads the first launch. An empty result therefore means that the
  // installer was launched without a command line, not that the launch failed.
  for (const auto& c : cases)
    EXPECT_EQ(c.second, run("restoredCommandLine", value(c.first))) << c.first;
}

// A package that is not newer than the running program (1.0.100) is never
// fetched nor launched: the check ends without a download, the join goes
// on; a newer one is launched with its version for the launcher to check.
class UpdateDowngradeScript : public SelfUpdate {};

// The parts are compared from the left, so 0.9.300 is older than 1.0.100 although 300 is more than
// 100. The suffix does not count, which makes 1.0.100-ffff the same version, and 1.0.101 is the
// smallest step that passes. The refused versions end in an ordinary outcome and not in a rejected
// promise, which the scenario would report as "rejected". The package is otherwise complete and
// signed, so the version alone decides.
TEST_F(UpdateDowngradeScript, OnlyANewerVersionIsFetchedAndLaunched) {
  const struct {
    const char* version;
    const char* check; // outcome of the update check
    const char* join;  // outcome of the check before a meeting
  } cases[] = {
      {"1.0.99", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"0.9.300", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"1.0.100", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"1.0.100-ffff", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"1.0.101", R"(["updated",1,["1.0.101"]])", R"(["update",1,["1.0.101"]])"},
      {"1.1.0-1", R"(["updated",1,["1.1.0-1"]])", R"(["update",1,["1.1.0-1"]])"},
      {"2.0.0", R"(["updated",1,["2.0.0"]])", R"(["update",1,["2.0.0"]])"},
      // Malformed versions are no newer version.
      {"1.1", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"1.1.0.1", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"v1.1.0", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"1.1.0 ", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"1.x.0", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
      {"99999999999.0.0", R"(["no_download",0,[]])", R"(["ok",0,[]])"},
  };
  for (const auto& c : cases) {
    // The flag chooses the way the package is offered: false for the update check, true for the
    // check before a meeting. The same version goes through both, as they have different outcomes
    // but must agree on the number of downloads and on what is launched.
    value check[2] = {value(c.version), value(false)}, join[2] = {value(c.version), value(true)}, r;
    SciterCall(m_window->get_hwnd(), "offered", 2, check, &r);
    EXPECT_EQ(c.check, aux::w2utf(r.get_chars())) << c.version;
    SciterCall(m_window->get_hwnd(), "offered", 2, join, &r);
    EXPECT_EQ(c.join, aux::w2utf(r.get_chars())) << c.version;
  }
}

TEST_F(UpdateDowngradeScript, ARecordedInstallerIsLaunchedOnlyWhenNewerAndSignedWithItsVersion) {
  // Without b one argument is passed, so the script function sees its second parameter as
  // undefined and not as an empty string.
  auto call = [&](const char* fn, const char* a, const char* b = nullptr) {
    value args[2] = {value(a), value(b ? b : "")}, r;
    SciterCall(m_window->get_hwnd(), fn, b ? 2 : 1, args, &r);
    return aux::w2utf(r.get_chars());
  };
  // The last argument is the name of the field that holds the signature in the record, not the
  // signature itself. This record is newer than 1.0.100 and has release_signature, the two
  // conditions that the next three calls break one at a time.
  EXPECT_EQ(R"(["updated",1])", call("recorded", "1.1.0", "release_signature"));
  EXPECT_EQ(R"(["error",0])", call("recorded", "1.0.100", "release_signature"));
  EXPECT_EQ(R"(["error",0])", call("recorded", "1.0.1", "release_signature"));
  // The version would pass; the signature is stored under the older field name and is not accepted
  // in its place.
  EXPECT_EQ(R"(["error",0])", call("recorded", "1.1.0", "signature"));
  // One download takes place, and the launch carries "c2ln" from the new offer instead of the
  // recorded "old".
  EXPECT_EQ(R"(["updated",1,["c2ln"]])", call("recordedBeforeVersionsWereSigned", "signature"));
  // The file is there and the record has release_signature, so nothing is downloaded and the
  // recorded "old" is handed on unchanged. Whether that signature holds is not decided in the
  // script.
  EXPECT_EQ(R"(["updated",0,["old"]])",
            call("recordedBeforeVersionsWereSigned", "release_signature"));
}

// The configuration server's other actions: the join's helper service for
// the application, "presence" into the chat's preferences, "virtualphone"
// for the soft phone's connection.
class ConfigurationActions : public SelfUpdate {};

TEST_F(ConfigurationActions, TheJoinHandsOnItsHelperService) {
  // The scenario empties helpers itself, because fresh does not, so the list holds what this join
  // handed over. The answer brings no package, and the outcome "ok" lets the join go on.
  EXPECT_EQ(run("joinHelper"), R"(["ok",["https://helper.test/h"]])");
}

// The port arrives as the text "5222" and is stored as a number. allow_plain is in the answer but
// not among the stored preferences, so the server cannot switch it on. The whole store is
// compared, which would also show a setting that was added by mistake; the order of the keys
// counts, since it is JSON text. An answer with neither server nor recording gives false and
// leaves the store empty.
TEST_F(ConfigurationActions, PresenceAddressesReachThePreferences) {
  const struct {
    const char* answer;
    const char* out;
  } cases[] = {
      {R"({"request":"presence","server":{"host":"chat.test","port":"5222","ssl_domain":"chat.test",)"
       R"("allow_plain":true},"recording":{"base_url":"https://rec.test/b","player_url":"https://rec.test/p"}})",
       R"([true,"presence",{"presence.server.host":"chat.test","presence.server.port":5222,)"
       R"("presence.server.ssl_domain":"chat.test","presence.recording.base_url":"https://rec.test/b",)"
       R"("presence.recording.player_url":"https://rec.test/p"}])"},
      // An echo of another action is a parse error: nothing is stored.
      {R"({"request":"check_update","server":{"host":"x"}})", R"([false,"presence",{}])"},
      {R"({"request":"presence"})", R"([false,"presence",{}])"},
  };
  for (const auto& c : cases) {
    // The answer travels as text and is parsed inside the page, so the checker gets an ordinary
    // script object, as from the other stubbed answers.
    EXPECT_EQ(run("presenceAnswer", value(c.answer)), c.out) << c.answer;
  }
}

// The server may be given as plain text or as an object with a url, and both come out as an object
// with a url. A ws address and a missing server both give null. The scenario starts from 'pending'
// and not from null, so a null here proves that the promise was settled with it.
TEST_F(ConfigurationActions, TheSoftPhonesServiceIsTakenOnlyOverWss) {
  const struct {
    const char* answer;
    const char* out;
  } cases[] = {
      {R"({"request":"virtualphone","server":"wss://phone.test/spp"})",
       R"([{"url":"wss://phone.test/spp"},"virtualphone"])"},
      {R"({"request":"virtualphone","server":{"url":"wss://phone.test/o"}})",
       R"([{"url":"wss://phone.test/o"},"virtualphone"])"},
      {R"({"request":"virtualphone","server":"ws://phone.test/spp"})", R"([null,"virtualphone"])"},
      {R"({"request":"virtualphone"})", R"([null,"virtualphone"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("phoneAnswer", value(c.answer)), c.out) << c.answer;
  }
}

// An installer downloaded already is launched by a check that is not silent
// only when the offer is forced; its record takes the offer's version and
// force first either way.
TEST_F(ConfigurationActions, ADownloadedInstallerIsLaunchedOnlyWhenForced) {
  // The offer and the record name the same version, 1.1.0-1, and the file exists, so the recorded
  // path is launched.
  EXPECT_EQ(run("downloadedOffer", value("true")),
            R"(["updated",1,"/home/u/.qzv/downloads/q-1.1.0.sh","1.1.0-1",true])");
  // The record began with force true and ends with false, which shows that the offer overwrote it
  // although nothing was launched. A later reader of the record sees the latest offer's wish and
  // not the older one.
  EXPECT_EQ(run("downloadedOffer", value("false")),
            R"(["no_download",0,"/home/u/.qzv/downloads/q-1.1.0.sh","1.1.0-1",false])");
}

} // namespace
