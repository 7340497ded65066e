// The preferences store over the suite's archive, whose master is written
// from the defaults table in the master's own form (bare keys, missing
// separators, "analytics" twice), and a temporary home folder.

#include "preferences.h"
#include "Util/Singleton.h"

#include "Mootline/UserFiles.h"
#include "UIResources.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include "Log/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

using sciter::value;

namespace {

// Drives AppPreferences through loading, merging, reading, writing, notifying and saving. Defaults
// come from the process-wide archive and the user's values from a file under a temporary home, so
// stores created within one test share both: what one saves, the next one loads. The fixture opens
// the suite's archive before each test and again afterwards, because some tests put an archive
// without a master in its place. Values are mostly compared as JSON text, which also checks key
// order.
std::string json(const value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}
// Takes bare keys as well as quoted ones, so the tests can write records in the short form.
value parse(const char* text) {
  return sciter::parse_json_literal(aux::utf2w(text));
}

// Several recorders can share one calls list, so its order shows who was told first, for example
// "w1:presence.welcome_view=false" before the "all:" entry. The list is held by reference and must
// outlive the recorder.
struct Recorder : AppPreferences::PropertyChangeListener {
  Recorder(const char* name, std::vector<std::string>& calls) : name(name), calls(calls) {}
  void onPropertyChanged(const std::u16string& path, const value& v) override {
    calls.push_back(name + ":" + aux::w2utf(path) + "=" + json(v));
    last = v;
  }
  std::string name;
  std::vector<std::string>& calls;
  value last;
};

class Preferences : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(load_ui_resources()); }
  // Some tests open an archive over a local blob, which is gone once the test body ends. Loading
  // again keeps the process-wide archive from staying on it.
  void TearDown() override { load_ui_resources(); }

  // A failed ASSERT here returns from this helper only, not from the calling test. The stream is a
  // temporary, closed at the end of its statement, so the text is in the file before a load reads
  // it.
  void writePrefs(const std::string& text) {
    std::string path;
    ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
    std::ofstream(path, std::ios::binary) << text;
  }
  // Spelled out on its own instead of asking os for the path, so the log and file checks also pin
  // down where the file lives.
  std::string prefsPath() const { return m_dir.path() + "/.qzv/QZV.json"; }

  // Order matters: m_home takes its value from m_dir, and m_prefs is constructed once both are in
  // place.
  testsupport::TempDir m_dir;
  testsupport::ScopedEnv m_home{"Home", m_dir.path().c_str()};
  AppPreferences m_prefs;
};

TEST_F(Preferences, MasterReadsAsThePartsTableSays) {
  value master = m_prefs.getMaster();
  ASSERT_TRUE(master.is_map());
  EXPECT_TRUE(m_prefs.isMasterValid());
  const char* sections[] = {"general",
                            "personal_number",
                            "cobrand",
                            "calendar",
                            "screen_sharing",
                            "analytics",
                            "crash_reports",
                            "identity",
                            "startup",
                            "hostprofile",
                            "audio",
                            "audio_method",
                            "audio_custom_mic_level",
                            "connection",
                            "connection_test",
                            "video",
                            "addons",
                            "session",
                            "meetingId",
                            "viewer",
                            "runtime",
                            "presence",
                            "phone",
                            "emoji",
                            "update",
                            "shortcuts",
                            "defaultShortcuts",
                            "recording",
                            "compactView",
                            "windowsPosition",
                            "workarea",
                            "reload_avatars"};
  // Stops the test on a wrong count, since the loop below indexes the master by position. The
  // duplicate "analytics" counts once.
  ASSERT_EQ(master.length(), std::size(sections));
  for (size_t i = 0; i < std::size(sections); ++i)
    EXPECT_EQ(aux::w2utf(master.key(i).get_chars()), sections[i]);
  // The second analytics, in the first one's place.
  EXPECT_EQ(json(master.get_item("analytics")), "{\"level\":\"minimal\",\"user_id\":\"\"}");
  EXPECT_EQ(master.get_item("emoji").get_item("recent").get_item("list").length(), 34u);
  EXPECT_EQ(json(master.get_item("video").get_item("effect")), "{\"id\":\"none\"}");
  // The fallback given to get differs from the expected number, here and in the next check, so a
  // missing item fails instead of matching by default.
  EXPECT_EQ(master.get_item("update").get_item("check_timeout").get(0), 3600000);
  EXPECT_EQ(master.get_item("audio_custom_mic_level").get(0), -1);
  // The connection test's probe credentials are a setting, not built in.
  EXPECT_EQ(json(master.get_item("connection_test")),
            "{\"email\":\"check_connection@invalid.invalid\",\"password\":\"check_connection\"}");
}

TEST_F(Preferences, NoFileGivesTheMaster) {
  LogTest::ScopedCapture log(Log::WRN);
  EXPECT_TRUE(m_prefs.load());
  // isolate gives a separate copy, so clearing "runtime" in it does not touch the master. The
  // master's "runtime" section reads as undefined after a load, and the expected value has to
  // match that.
  value expected = m_prefs.getMaster().isolate();
  expected.set_item("runtime", value());
  EXPECT_EQ(json(m_prefs.all()), json(expected));
  EXPECT_TRUE(m_prefs.getProperty(u"runtime").is_undefined());
  EXPECT_EQ(log->texts(),
            (std::vector<std::string>{"Error opening preferences file " + prefsPath(),
                                      "JSON preferences are invalid. Applying default"}));
  // The document is a copy: writing it leaves the master alone.
  m_prefs.getProperty(u"video.camera_settings").append(value(1));
  EXPECT_EQ(m_prefs.getMaster().get_item("video").get_item("camera_settings").length(), 0u);
}

TEST_F(Preferences, FileMergesOverMaster) {
  // Each entry tries one merge rule: known keys override, unknown keys and sections are dropped, a
  // plain value where the master has a map (video: 5) is ignored, a "runtime" map is discarded,
  // and a partial section is filled up from the master.
  writePrefs("{general:{lang:\"de\", unknown_key: 1, first_run: false}, unknown_section: {a: 1},"
             " audio: {mic_volume: \"loud\"}, video: 5, runtime: {x: 1},"
             " meetingId: {history: [\"1\", \"2\"]}, workarea: {w: 800}}");
  LogTest::ScopedCapture log(Log::WRN);
  ASSERT_TRUE(m_prefs.load());
  // Dropped keys and the mismatched "video" cause no warning.
  EXPECT_TRUE(log->texts().empty());
  EXPECT_EQ(m_prefs.getProperty(u"general.lang").get_chars(), u"de");
  EXPECT_FALSE(m_prefs.getProperty(u"general.first_run").get(true));
  EXPECT_TRUE(m_prefs.getProperty(u"general.unknown_key").is_undefined());
  EXPECT_TRUE(m_prefs.getProperty(u"unknown_section").is_undefined());
  EXPECT_EQ(m_prefs.getProperty(u"general.locale").get(0), 1);
  // Equal lengths mean that unknown_key went and the master's missing keys came in.
  EXPECT_EQ(m_prefs.getProperty(u"general").length(),
            m_prefs.getMaster().get_item("general").length());
  // User keys first in the user's order, then the master's missing ones.
  EXPECT_EQ(m_prefs.getProperty(u"general").key(0).get_chars(), u"lang");
  EXPECT_EQ(m_prefs.getProperty(u"general").key(1).get_chars(), u"first_run");
  EXPECT_EQ(m_prefs.all().key(0).get_chars(), u"general");
  EXPECT_EQ(m_prefs.getProperty(u"audio.mic_volume").get_chars(), u"loud");
  EXPECT_EQ(json(m_prefs.getProperty(u"video")), json(m_prefs.getMaster().get_item("video")));
  EXPECT_EQ(json(m_prefs.getProperty(u"meetingId.history")), "[\"1\",\"2\"]");
  EXPECT_TRUE(m_prefs.getProperty(u"runtime").is_undefined());
  // w comes from the file and h, which the file leaves out, from the master.
  EXPECT_EQ(json(m_prefs.getProperty(u"workarea")), "{\"w\":800,\"h\":-1}");
}

TEST_F(Preferences, PlainRuntimeStaysAndArraysComeWhole) {
  // Only a map under "runtime" is discarded, so the plain 7 stays. Arrays are not merged item by
  // item: both camera entries replace the master's empty list.
  writePrefs("{runtime: 7, video: {camera_settings: [{id: 1}, {id: 2}]}}");
  ASSERT_TRUE(m_prefs.load());
  EXPECT_EQ(m_prefs.getProperty(u"runtime").get(0), 7);
  EXPECT_EQ(json(m_prefs.getProperty(u"video.camera_settings")), "[{\"id\":1},{\"id\":2}]");
}

TEST_F(Preferences, InvalidFileAndInvalidMaster) {
  writePrefs("{general: {lang: \"fr\"}, extra: 1"); // not closed
  LogTest::ScopedCapture log(Log::WRN | Log::FLT);
  // Text that does not parse is no failure while the master is valid: the load succeeds on
  // defaults alone, so lang is "en" and not the "fr" in the broken text.
  ASSERT_TRUE(m_prefs.load());
  EXPECT_EQ(m_prefs.getProperty(u"general.lang").get_chars(), u"en");
  EXPECT_EQ(log->texts(),
            std::vector<std::string>{"JSON preferences are invalid. Applying default"});

  // An archive without a master: the file is taken as it is.
  sciter::ArchiveBuilder b;
  // 7 is the length of "<html/>" without the terminating zero.
  b.add("traywindow.html", reinterpret_cast<const uint8_t*>("<html/>"), 7);
  std::vector<uint8_t> blob;
  ASSERT_TRUE(b.finish(blob));
  ASSERT_TRUE(sciter::archive::instance().open(blob.data(), blob.size()));
  AppPreferences other;
  writePrefs("{general: {lang: \"fr\"}, extra: 1}");
  log->clear();
  EXPECT_TRUE(other.load());
  // With no master to filter by, "extra" survives and no default is added.
  EXPECT_EQ(json(other.all()), "{\"general\":{\"lang\":\"fr\"},\"extra\":1}");
  EXPECT_EQ(log->texts(), std::vector<std::string>{"Master JSON preferences are invalid."});
  EXPECT_FALSE(other.isMasterValid());
  // Both invalid: nothing loads.
  writePrefs("]");
  AppPreferences none;
  // With neither source usable, load reports failure and the document stays undefined.
  EXPECT_FALSE(none.load());
  EXPECT_TRUE(none.all().is_undefined());
}

TEST_F(Preferences, ReadingPaths) {
  ASSERT_TRUE(m_prefs.load());
  LogTest::ScopedCapture log(Log::WRN);
  // Covers an empty segment in the middle or in front, an unknown section, an empty path, and a
  // step below a string. Reading any of them gives undefined without a warning, whereas writing
  // below a missing section warns.
  const char16_t* undefinedPaths[] = {u"general..lang",  u"nosection.lang", u"nosection", u"",
                                      u"general.lang.x", u".general"};
  for (const char16_t* p : undefinedPaths)
    EXPECT_TRUE(m_prefs.getProperty(p).is_undefined()) << aux::w2utf(p);
  EXPECT_TRUE(log->texts().empty());
  // The value returned is the document's own.
  value audio = m_prefs.getProperty(u"audio");
  // The change shows up in the store without setProperty, because the returned value shares its
  // data. A caller that wants to edit privately has to isolate it first.
  audio.set_item("mic", value(u"changed"));
  EXPECT_EQ(m_prefs.getProperty(u"audio.mic").get_chars(), u"changed");
}

TEST_F(Preferences, WritingPathsAndListeners) {
  ASSERT_TRUE(m_prefs.load());
  std::vector<std::string> calls;
  Recorder welcome1("w1", calls), welcome2("w2", calls), all("all", calls), parent("parent", calls);
  // "*" is registered first yet is called last: listeners for the exact path come first, in the
  // order they were added. The one on "presence" is not told about writes to
  // presence.welcome_view, so no "parent:" entry appears in the exact lists below.
  m_prefs.addPropertyChangeListener(u"*", &all);
  m_prefs.addPropertyChangeListener(u"presence.welcome_view", &welcome1);
  m_prefs.addPropertyChangeListener(u"presence.welcome_view", &welcome2);
  m_prefs.addPropertyChangeListener(u"presence", &parent);

  m_prefs.setProperty(u"presence.welcome_view", value(false));
  EXPECT_EQ(calls, (std::vector<std::string>{"w1:presence.welcome_view=false",
                                             "w2:presence.welcome_view=false",
                                             "all:presence.welcome_view=false"}));
  EXPECT_FALSE(m_prefs.getProperty(u"presence.welcome_view").get(true));
  calls.clear();
  m_prefs.setProperty(u"general.lang", value(u"de"));
  EXPECT_EQ(calls, std::vector<std::string>{"all:general.lang=\"de\""});

  // A missing intermediate section: warning, nothing stored, nobody told.
  calls.clear();
  LogTest::ScopedCapture log(Log::WRN);
  // setProperty does not create the sections a path passes through; only the last segment may be
  // new.
  m_prefs.setProperty(u"nosection.key", value(1));
  EXPECT_EQ(log->texts(), std::vector<std::string>{
                              "Missing property path nosection of nosection.key to set property"});
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(m_prefs.getProperty(u"nosection").is_undefined());

  // A one-segment path adds a top-level key; the next load drops it.
  m_prefs.setProperty(u"newtop", value(u"x"));
  EXPECT_EQ(m_prefs.getProperty(u"newtop").get_chars(), u"x");
  // Both values go into the save, but the merge on loading keeps only keys the master knows:
  // general.lang survives and newtop does not.
  ASSERT_TRUE(m_prefs.save());
  AppPreferences again;
  ASSERT_TRUE(again.load());
  EXPECT_TRUE(again.getProperty(u"newtop").is_undefined());
  EXPECT_EQ(again.getProperty(u"general.lang").get_chars(), u"de");

  // Removal takes the first registration only.
  calls.clear();
  m_prefs.removePropertyChangeListener(u"presence.welcome_view", &welcome1);
  // Removing a listener that is no longer registered changes nothing. The match is on the pointer
  // as well as the path, so w2 on the same path is still called.
  m_prefs.removePropertyChangeListener(u"presence.welcome_view", &welcome1);
  m_prefs.setProperty(u"presence.welcome_view", value(true));
  EXPECT_EQ(calls, (std::vector<std::string>{"w2:presence.welcome_view=true",
                                             "all:presence.welcome_view=true"}));
  // The store keeps plain pointers and, as a fixture member, outlives these local recorders, so
  // they are taken out before the test returns.
  m_prefs.removePropertyChangeListener(u"presence.welcome_view", &welcome2);
  m_prefs.removePropertyChangeListener(u"presence", &parent);
  m_prefs.removePropertyChangeListener(u"*", &all);
}

TEST_F(Preferences, ListenerRemovedWhileNotifying) {
  ASSERT_TRUE(m_prefs.load());
  std::vector<std::string> calls;
  auto second = std::make_unique<Recorder>("second", calls);
  // Runs first, then unregisters and destroys the listener that is due next in the same round. The
  // store must therefore check who is still registered before each call rather than walk a list
  // taken at the start.
  struct Remover : AppPreferences::PropertyChangeListener {
    AppPreferences* prefs;
    std::unique_ptr<Recorder>* victim;
    void onPropertyChanged(const std::u16string&, const value&) override {
      // The pointer is needed to find the registration, so removal comes before the reset that
      // destroys the object.
      prefs->removePropertyChangeListener(u"*", victim->get());
      prefs->removePropertyChangeListener(u"*", this);
      victim->reset(); // destroyed: must not be called any more
    }
  } remover;
  remover.prefs = &m_prefs;
  remover.victim = &second;
  m_prefs.addPropertyChangeListener(u"*", &remover);
  m_prefs.addPropertyChangeListener(u"*", second.get());
  m_prefs.setProperty(u"general.lang", value(u"it"));
  EXPECT_TRUE(calls.empty());
  // A second write confirms that the removal lasts beyond the round in which it happened.
  m_prefs.setProperty(u"general.lang", value(u"es"));
  EXPECT_TRUE(calls.empty());
}

TEST_F(Preferences, MergeWrites) {
  ASSERT_TRUE(m_prefs.load());
  std::vector<std::string> calls;
  Recorder all("all", calls);
  m_prefs.addPropertyChangeListener(u"*", &all);
  // access_token is a key of the master's identity section and enable_presence is not, so the
  // merge takes the first and drops the second, while version keeps its "3" and the section its 6
  // keys.
  value update = parse("{access_token: \"tok\", enable_presence: true}");
  m_prefs.setPropertySafe(u"identity", update);
  EXPECT_EQ(m_prefs.getProperty(u"identity.access_token").get_chars(), u"tok");
  EXPECT_EQ(m_prefs.getProperty(u"identity.version").get_chars(), u"3");
  EXPECT_TRUE(m_prefs.getProperty(u"identity.enable_presence").is_undefined());
  EXPECT_EQ(m_prefs.getProperty(u"identity").length(), 6u);
  EXPECT_TRUE(all.last == update); // what the caller passed, not the merged record
  EXPECT_EQ(calls.size(), 1u);

  // A merge over a plain value replaces it.
  m_prefs.setPropertySafe(u"audio_custom_mic_level", value(5));
  EXPECT_EQ(m_prefs.getProperty(u"audio_custom_mic_level").get(0), 5);

  // hostprofile: stored with an empty password; read back with the
  // placeholder while an e-mail is set.
  m_prefs.setPropertySafe(u"hostprofile",
                          parse("{email: \"a@b.invalid\", password: \"secret\", remember: true}"));
  // Read through all() and before getProperty, because getProperty on "hostprofile" puts the
  // placeholder into the document itself, as the check after the read shows.
  value stored = m_prefs.all().get_item("hostprofile");
  EXPECT_EQ(stored.get_item("password").get_chars(), u"");
  EXPECT_TRUE(stored.get_item("remember").get(false));
  value read = m_prefs.getProperty(u"hostprofile");
  EXPECT_EQ(read.get_item("password").get_chars(), u"password");
  EXPECT_EQ(m_prefs.all().get_item("hostprofile").get_item("password").get_chars(), u"password");
  // Without an e-mail no placeholder.
  m_prefs.setPropertySafe(u"hostprofile", parse("{email: \"\"}"));
  // The document held the placeholder after the previous read, yet the password is empty again
  // here.
  EXPECT_EQ(m_prefs.getProperty(u"hostprofile").get_item("password").get_chars(), u"");
  m_prefs.removePropertyChangeListener(u"*", &all);
}

TEST_F(Preferences, DebugLineMasksSecrets) {
  // Every value to be hidden starts with SECRET, so one search covers them all, while the login
  // and the e-mail must stay readable.
  writePrefs("{identity: {access_token: \"SECRET_A\", refresh_token: \"SECRET_R\", ws_token: "
             "\"SECRET_W\"},"
             " connection: {proxy_pass: \"SECRET_P\", proxy_login: \"visible_login\"},"
             " hostprofile: {password: \"SECRET_H\", email: \"visible@mail.invalid\"},"
             " calendar: {password: \"SECRET_C\"}, presence: {password: \"SECRET_PR\"}}");
  LogTest::ScopedCapture log(Log::DBG);
  ASSERT_TRUE(m_prefs.load());
  std::vector<std::string> lines = log->texts();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(line.rfind("load preferences - values={", 0), 0u);
  EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  EXPECT_NE(line.find("visible_login"), std::string::npos);
  EXPECT_NE(line.find("visible@mail.invalid"), std::string::npos);
  EXPECT_NE(line.find("\"access_token\":\"********\""), std::string::npos);
  // The document itself keeps the secrets.
  EXPECT_EQ(m_prefs.getProperty(u"connection.proxy_pass").get_chars(), u"SECRET_P");

  // At any depth, in arrays too: over an archive without a master the file
  // is taken as it is.
  sciter::ArchiveBuilder b;
  b.add("traywindow.html", reinterpret_cast<const uint8_t*>("<html/>"), 7);
  std::vector<uint8_t> blob;
  ASSERT_TRUE(b.finish(blob));
  ASSERT_TRUE(sciter::archive::instance().open(blob.data(), blob.size()));
  writePrefs("{password: \"SECRET_1\", a: {b: {c: {refresh_token: \"SECRET_2\", keep: 1}}},"
             " list: [{ws_token: \"SECRET_3\"}, [{proxy_pass: {nested: \"SECRET_4\"}}]],"
             " access_token: 5}");
  log->clear();
  // A new store is needed, since m_prefs has already loaded with the suite's master.
  AppPreferences deep;
  ASSERT_TRUE(deep.load());
  std::string deepLine;
  for (const std::string& t : log->texts())
    if (t.rfind("load preferences - values=", 0) == 0) deepLine = t;
  // Masking goes by key name and replaces the whole value whatever its type: the map under
  // proxy_pass and the number 5 under access_token both become the same eight asterisks, so
  // neither type nor length shows.
  EXPECT_EQ(deepLine,
            "load preferences - values={\"password\":\"********\",\"a\":{\"b\":{\"c\":"
            "{\"refresh_token\":\"********\",\"keep\":1}}},\"list\":[{\"ws_token\":"
            "\"********\"},[{\"proxy_pass\":\"********\"}]],\"access_token\":\"********\"}");
  // Only the logged text is masked; the nested value in the document is unchanged.
  EXPECT_EQ(json(deep.getProperty(u"a.b.c")), "{\"refresh_token\":\"SECRET_2\",\"keep\":1}");
}

TEST_F(Preferences, InstallationIdIsAVersion4UuidThatSurvivesARestart) {
  ASSERT_TRUE(m_prefs.load());
  // Loading alone does not make an id; it stays empty until ensure_installation_id is called.
  EXPECT_EQ(m_prefs.installation_id(), "");
  std::vector<std::string> calls;
  Recorder all("all", calls);
  m_prefs.addPropertyChangeListener(u"*", &all);
  m_prefs.ensure_installation_id();
  m_prefs.removePropertyChangeListener(u"*", &all);
  std::string id = m_prefs.installation_id();
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at these indexes.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(id[i])) << id;
  }
  // Index 14 opens the third group and holds the version.
  EXPECT_EQ(id[14], '4');
  // Index 19 opens the fourth group. The variant fixes its top two bits to 10, which leaves 8, 9,
  // a or b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_EQ(calls, std::vector<std::string>{"all:personal_number.guid=\"" + id + "\""});
  // Nothing reached the file yet.
  EXPECT_FALSE(std::ifstream(prefsPath()).good());
  // An existing id is kept, so calling this again is harmless.
  m_prefs.ensure_installation_id();
  EXPECT_EQ(m_prefs.installation_id(), id);
  ASSERT_TRUE(m_prefs.save());
  struct stat st;
  ASSERT_EQ(::stat(prefsPath().c_str(), &st), 0);
  // The saved document can hold tokens and passwords, so only the owner may read or write it. The
  // mask strips the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  AppPreferences restarted;
  ASSERT_TRUE(restarted.load());
  restarted.ensure_installation_id();
  EXPECT_EQ(restarted.installation_id(), id);
  // Two installations differ.
  AppPreferences fresh;
  fresh.getMaster();
  // The saved file has to go before the load, or the new store would pick up the existing id.
  ASSERT_EQ(::unlink(prefsPath().c_str()), 0);
  ASSERT_TRUE(fresh.load());
  fresh.ensure_installation_id();
  EXPECT_NE(fresh.installation_id(), id);
}

TEST_F(Preferences, SavedDocumentLoadsEqual) {
  // After C++ unescaping the file holds \"1\" within the microphone name, so the round trip also
  // checks that quotes are escaped again on saving.
  writePrefs(
      "{general: {lang: \"de\"}, audio: {mic: \"Mic \\\"1\\\"\"}, meetingId: {history: [\"1\"]}}");
  ASSERT_TRUE(m_prefs.load());
  ASSERT_TRUE(m_prefs.save());
  AppPreferences again;
  ASSERT_TRUE(again.load());
  EXPECT_TRUE(again.all() == m_prefs.all());
  // cleanup drops the document and the master, so a store has to load again before its values can
  // be read.
  m_prefs.cleanup();
  EXPECT_TRUE(m_prefs.all().is_undefined());
  EXPECT_FALSE(m_prefs.isMasterValid());
  EXPECT_TRUE(m_prefs.test());
}

TEST_F(Preferences, SingletonIsOnePerProcess) {
  // Compares addresses, so two equal but separate stores would not pass.
  EXPECT_EQ(&Util::Singleton<AppPreferences>::instance(),
            &Util::Singleton<AppPreferences>::instance());
}

} // namespace
