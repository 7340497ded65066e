// The service handler over the real application core (its zip jobs run on a
// worker thread of the test, as on KVXAPP) and the real event wiring: the
// call table, the event sequences of each job, packages made by Python's
// zipfile (escaping entries, a symbolic link, entry and byte caps, a 1 GB
// bomb), JSON both ways, links, and the tray icon following the session and
// the own attendee's media.

#include "UI/handlers/ServiceUI.h"

#include "CoreDoubles.h"
#include "KVXApplicationEvents.h"
#include "Mootline/PostCallbackProcessor.h"
#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "UI/IUserInterfaceHost.h"
#include "UIDoubles.h"
#include "UIValue/TextConvert.h"
#include "ZipLib.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <boost/asio/io_context.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using sciter::value;
namespace fs = std::filesystem;

// Keeps the events the handler raises as one string each: the name, a space and the data as a JSON
// literal. A test can then compare a whole sequence, order included, in one assertion.
class RecordingHost : public IUserInterfaceHost {
public:
  void Initialize(const value&) override {}
  void SendEvent(const std::u16string& name, const value& data) override {
    events.push_back(aux::w2utf(name) + " " +
                     aux::w2utf(data.to_string(sciter::ConvertJsonLiteral)));
  }
  // Both ways of sending end in the same list, so the expected sequences don't tell them apart.
  void SendEventSync(const std::u16string& name, const value& data) override {
    SendEvent(name, data);
  }
  GtkWidget* GetWindow() override { return nullptr; }
  value call(const char*) override { return value(); }
  value call(const char*, const value&) override { return value(); }
  std::vector<std::string> events;
};

// An empty argument leaves its key out of the map instead of storing an empty string: item(src,
// "") is an entry with "file" and no "path". The tests build their incomplete entries this way.
value item(const std::string& file, const std::string& path) {
  value v = value::make_map();
  if (!file.empty()) v.set_item("file", value(aux::utf2w(file.c_str())));
  if (!path.empty()) v.set_item("path", value(aux::utf2w(path.c_str())));
  return v;
}

value list(std::initializer_list<value> items) {
  value a = value::make_array();
  for (const value& i : items)
    a.append(i);
  return a;
}

// The stream is a temporary, closed at the end of the statement, so the content is written out
// before a job or Python opens the file.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Every test has its own handler and host, but the core, the event wiring, the unzip limits and
// the GLib loop are shared by the whole program, so they are cleaned up around each test.
class ServiceHandler : public ::testing::Test {
protected:
  void SetUp() override {
    drop();
    // Called only for its effect: the wiring is in place before the handler is built.
    KVXApplicationEvents::instance();
    coredoubles::resetAnswers();
    service.reset(new CServiceUI(&host));
  }
  void TearDown() override {
    // The handler goes before the loop is turned, while the host is still alive to the end of the
    // test object.
    service.reset();
    drop();
    // The limits are global to the program; a default-constructed set undoes what the caps test
    // lowered.
    ZipLib::setUnzipLimits(ZipLib::UnzipLimits());
  }
  static void drop() {
    postCallbackProcessor.clear();
    // FALSE means don't block: the loop ends at the first turn that finds nothing to dispatch.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the jobs handed to the core on a thread of their own, as KVXAPP
  // runs them, then the events they posted.
  void runJobs() {
    boost::asio::io_context& io =
        *kvx::KVXApplicationManager::instance()->application()->getIOContext();
    std::thread worker([&io] {
      // Once run() has returned for lack of work the context counts as stopped, and a further
      // run() would return at once. Restarting it lets one test call runJobs several times.
      io.restart();
      io.run();
    });
    // run() returns when no work is left, so after the join the jobs are done and their events
    // posted. Those are then delivered on the test's own thread, which is why the host's list
    // needs no lock.
    worker.join();
    for (int i = 0; i < 3; ++i)
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
  }
  // Without `handled` the call has to be accepted, and a refusal fails the test under the method's
  // name; with it the caller judges the outcome. The arguments live in a local vector, valid only
  // during the call.
  value call(const char* name, std::initializer_list<value> args, bool* handled = nullptr) {
    std::vector<value> argv(args);
    value result;
    const bool h = service->on_script_call(nullptr, name, static_cast<unsigned>(argv.size()),
                                           argv.data(), result);
    if (handled)
      *handled = h;
    else
      EXPECT_TRUE(h) << name;
    return result;
  }
  // A zip package made by Python's zipfile; `script` adds the entries to z.
  std::string makeZip(const std::string& name, const std::string& script) {
    const std::string zip = dir.file(name);
    // The closing line is appended directly, so `script` has to end with a newline. The path is
    // pasted between single quotes and must not contain one.
    writeFile(dir.file("make.py"), "import zipfile, stat\nz = zipfile.ZipFile('" + zip +
                                       "', 'w', zipfile.ZIP_DEFLATED)\n" + script + "z.close()\n");
    std::string out;
    EXPECT_EQ(testsupport::Process::run({"python3", dir.file("make.py")}, &out), 0) << out;
    return zip;
  }

  // Declared before the service, so it is destroyed after the handler that was given its address.
  RecordingHost host;
  std::unique_ptr<CServiceUI> service;
  testsupport::TempDir dir;
};

TEST_F(ServiceHandler, CallsByExactNameAndCount) {
  bool handled = true;
  // Three near misses: one argument too many, one too few, and a name differing only in its
  // capital.
  call("parseJSON", {value("1"), value("2")}, &handled);
  EXPECT_FALSE(handled);
  call("serviceZipFile", {item("a", "b")}, &handled);
  EXPECT_FALSE(handled);
  call("ParseJSON", {value("1")}, &handled);
  EXPECT_FALSE(handled);
  value r;
  EXPECT_FALSE(service->on_script_call(nullptr, nullptr, 0, nullptr, r));
  // White space after the JSON text is accepted, unlike the further text tried below.
  EXPECT_EQ(call("parseJSON", {value(u"[1, \"x\"]  \n")}), list({value(1), value(u"x")}));
  // Not JSON, or JSON followed by more text: no value, no error.
  EXPECT_TRUE(call("parseJSON", {value(u"{\"a\":")}).is_undefined());
  EXPECT_TRUE(call("parseJSON", {value(u"{} x")}).is_undefined());
  value m = value::make_map();
  m.set_item("a", list({value(1), value(u"x")}));
  EXPECT_EQ(aux::w2utf(call("stringifyJSON", {m}).to_string()), "{\"a\":[1,\"x\"]}");
  const std::string link = json::to_string(call("makeLink", {value(u"see www.example.com now")}));
  EXPECT_NE(link.find("<a href"), std::string::npos) << link;
}

TEST_F(ServiceHandler, SingleFileCompression) {
  const std::string src = dir.file("dump.bin");
  writeFile(src, std::string(100000, 'x'));
  // Refused without starting anything.
  EXPECT_EQ(call("serviceZipFile", {value::make_map(), value("video_dump")}), value(false));
  EXPECT_EQ(call("serviceZipFile", {value(), value("video_dump")}), value(false));
  // The jobs are run even though both calls answered false: only then does the empty event list
  // show that nothing was queued.
  runJobs();
  EXPECT_TRUE(host.events.empty());
  // Success raises only the one event.
  EXPECT_EQ(call("serviceZipFile", {item(src, src + ".gzip"), value::symbol(u"video_dump")}),
            value(true));
  runJobs();
  ASSERT_EQ(host.events, std::vector<std::string>{"service.archive.file.zipped {\"file\":\"" + src +
                                                  "\",\"path\":\"" + src + ".gzip\"}"});
  std::string out;
  EXPECT_EQ(testsupport::Process::run({"gunzip", "-t", src + ".gzip"}, &out), 0) << out;
  // A path missing: accepted, and the job says it failed.
  host.events.clear();
  // The numeric ID 7 comes back as the string "7" in the event.
  EXPECT_EQ(call("serviceZipFile", {item(src, ""), value(7)}), value(true));
  runJobs();
  EXPECT_EQ(host.events,
            std::vector<std::string>{"service.archive.all.failed {\"archiveID\":\"7\"}"});
}

TEST_F(ServiceHandler, ListCompression) {
  const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  writeFile(a, "A");
  writeFile(b, "B");
  EXPECT_EQ(call("serviceZipFiles", {value::make_map(), value("j")}), value(false));
  // An empty array is accepted, while the map above is refused because it isn't a list. The next
  // list holds only entries lacking a path, a file or both. Neither raises any event, not even a
  // completion.
  EXPECT_EQ(call("serviceZipFiles", {value::make_array(), value("j")}), value(true));
  EXPECT_EQ(call("serviceZipFiles", {list({item(a, ""), value(), item("", b)}), value("j")}),
            value(true));
  runJobs();
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(call("serviceZipFiles", {list({item(a, a + ".gz"), item(b, b + ".gz")}), value("ok")}),
            value(true));
  // The first file doesn't exist, yet the second is still compressed; the list as a whole then
  // ends in "failed" instead of "completed". The missing file has no event of its own, only the
  // final one tells.
  EXPECT_EQ(
      call("serviceZipFiles",
           {list({item(dir.file("missing"), a + ".x.gz"), item(b, b + ".2.gz")}), value("bad")}),
      value(true));
  // Both lists are run in one go, and the first one's events all come before the second's.
  runJobs();
  EXPECT_EQ(host.events,
            (std::vector<std::string>{
                "service.archive.file.zipped {\"file\":\"" + a + "\",\"path\":\"" + a + ".gz\"}",
                "service.archive.file.zipped {\"file\":\"" + b + "\",\"path\":\"" + b + ".gz\"}",
                "service.archive.all.completed {\"archiveID\":\"ok\"}",
                "service.archive.file.zipped {\"file\":\"" + b + "\",\"path\":\"" + b + ".2.gz\"}",
                "service.archive.all.failed {\"archiveID\":\"bad\"}"}));
}

TEST_F(ServiceHandler, ExtractionOfGoodAndHostilePackages) {
  const std::string good =
      makeZip("good.zip", "z.writestr('a.txt', 'A')\nz.writestr('b.txt', 'B')\n");
  const std::string out1 = dir.file("out1");
  EXPECT_EQ(call("serviceUnzipFiles", {list({item(good, out1)}), value::symbol(u"addon_images")}),
            value(true));
  runJobs();
  // The package is reported first, then the list as unzipped, then as completed.
  EXPECT_EQ(host.events, (std::vector<std::string>{
                             "service.archive.file.unzipped {\"file\":\"" + good +
                                 "\",\"path\":\"" + out1 + "\"}",
                             "service.archive.all.unzipped {\"archiveID\":\"addon_images\"}",
                             "service.archive.all.completed {\"archiveID\":\"addon_images\"}"}));
  EXPECT_EQ(testsupport::readFile(out1 + "/b.txt"), "B");
  // Entries that would leave the folder are skipped; a symbolic link entry
  // becomes a plain file holding its target's name.
  const std::string hostile =
      makeZip("hostile.zip",
              "z.writestr('../escaped.txt', 'E')\n"
              "z.writestr('/tmp/absolute-" +
                  std::to_string(getpid()) +
                  ".txt', 'E')\n"
                  "z.writestr('kept.txt', 'K')\n"
                  "i = zipfile.ZipInfo('link')\ni.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
                  "z.writestr(i, '/etc/passwd')\n");
  host.events.clear();
  // Unpacking one level down puts the target of "../escaped.txt" at inner/escaped.txt, still
  // within the temporary folder, where the test can look for it.
  const std::string out2 = dir.file("inner/out2");
  fs::create_directories(dir.file("inner"));
  call("serviceUnzipFiles", {list({item(hostile, out2)}), value("h")});
  runJobs();
  // The same sequence as for the good package: skipped entries don't make the extraction fail.
  EXPECT_EQ(host.events,
            (std::vector<std::string>{"service.archive.file.unzipped {\"file\":\"" + hostile +
                                          "\",\"path\":\"" + out2 + "\"}",
                                      "service.archive.all.unzipped {\"archiveID\":\"h\"}",
                                      "service.archive.all.completed {\"archiveID\":\"h\"}"}));
  EXPECT_EQ(testsupport::readFile(out2 + "/kept.txt"), "K");
  EXPECT_FALSE(fs::exists(dir.file("inner/escaped.txt")));
  EXPECT_FALSE(fs::exists("/tmp/absolute-" + std::to_string(getpid()) + ".txt"));
  struct stat st;
  // lstat looks at the entry itself. stat would follow a symbolic link to /etc/passwd, a regular
  // file, and the check would pass even if a link had been made.
  ASSERT_EQ(lstat((out2 + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testsupport::readFile(out2 + "/link"), "/etc/passwd");
}

TEST_F(ServiceHandler, PackagesOverTheCapsFail) {
  ZipLib::UnzipLimits limits;
  limits.maxEntries = 10;
  limits.maxBytes = 64 << 20;
  ZipLib::setUnzipLimits(limits);
  const std::string many =
      makeZip("many.zip", "for i in range(20):\n  z.writestr('f%d.txt' % i, 'x')\n");
  // Half a megabyte that unpacks to twice the cap: made once per program.
  // No bigger: deflating each megabyte costs the maker time, which on two
  // busy cores ran past its limit at a gigabyte.
  static testsupport::TempDir bombDir;
  static const std::string bomb = [this] {
    const std::string made = makeZip(
        "bomb.zip", "z = zipfile.ZipFile(z.filename, 'w', zipfile.ZIP_DEFLATED, compresslevel=1)\n"
                    "with z.open('zeros.bin', 'w', force_zip64=True) as f:\n"
                    "  block = bytes(1 << 20)\n"
                    "  for i in range(128): f.write(block)\n");
    const std::string kept = bombDir.file("bomb.zip");
    fs::copy_file(made, kept);
    return kept;
  }();
  EXPECT_LT(fs::file_size(bomb), 8u << 20);
  for (const std::string& zip : {many, bomb}) {
    SCOPED_TRACE(zip);
    host.events.clear();
    const std::string out = zip + ".out";
    call("serviceUnzipFiles", {list({item(zip, out)}), value("capped")});
    runJobs();
    EXPECT_EQ(host.events, (std::vector<std::string>{
                               "service.archive.all.unzip.error {\"archiveID\":\"capped\"}",
                               "service.archive.all.failed {\"archiveID\":\"capped\"}"}));
    std::uintmax_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) written += e.file_size();
    EXPECT_LE(written, limits.maxBytes);
  }
}

// The mode of the last os::setTrayIcon call (-1: none).
int icon() {
  int mode = -1;
  // Later calls overwrite earlier ones. The prefix with its space is 12 characters, so
  // "setTrayIcon 2" leaves "2" to parse.
  for (const std::string& c : uidoubles::platformCalls())
    if (c.compare(0, 12, "setTrayIcon ") == 0) mode = std::stoi(c.substr(12));
  return mode;
}

TEST_F(ServiceHandler, TrayIconFollowsTheSessionAndOwnMedia) {
  uidoubles::resetPlatform();
  // Set before the session starts, because the handler has taken over the ID by the time
  // OnSessionStarted returns.
  coredoubles::answers().clientId = 42;
  service->OnSessionStarted();
  EXPECT_EQ(service->ownClientId(), 42u);
  EXPECT_EQ(icon(), 1);
  service->onAttendeeMediaChanged(42, 0x01);
  EXPECT_EQ(icon(), 2);
  // Another attendee's media leaves the icon alone: it stays 2, though 43 has none.
  service->onAttendeeMediaChanged(43, 0);
  EXPECT_EQ(icon(), 2);
  service->onAttendeeMediaChanged(42, 0);
  EXPECT_EQ(icon(), 1);
  // Each round starts a new session with own media on, then ends it in one of four ways; each must
  // forget the client ID and set the icon back to 0.
  for (int end = 0; end < 4; ++end) {
    SCOPED_TRACE(end);
    service->OnSessionStarted();
    service->onAttendeeMediaChanged(42, 0x08);
    switch (end) {
    case 0:
      service->OnSessionEnded();
      break;
    case 1:
      service->OnSessionTerminated();
      break;
    case 2:
      service->OnSessionTerminateNotificationReceived("bye");
      break;
    default:
      service->OnSessionDropped();
      break;
    }
    EXPECT_EQ(service->ownClientId(), 0u);
    EXPECT_EQ(icon(), 0);
  }
  // Through the event wiring: a session start from an SDK thread.
  KVXApplicationEvents* wiring = KVXApplicationEvents::instance();
  std::thread sdk([wiring] { wiring->sessionDelegate->sessionStarted(); });
  sdk.join();
  // The icon is checked only after the loop has turned on this thread, where the posted
  // notification is delivered.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(icon(), 1);
  // 42 is still the core's answer for the own ID, so the session started through the wiring takes
  // this change as its own.
  std::thread media([wiring] { wiring->attendeeDelegate->onAttendeeMediaChanged(42, 1); });
  media.join();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(icon(), 2);
}

} // namespace
