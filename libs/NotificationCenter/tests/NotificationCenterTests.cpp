/*
 * Drives a real centre, worker thread included, and checks what reaches its output. The fixture
 * registers a recording output, starts the centre and posts through os::showNotification; the
 * worker then calls show(), which records into the shared Seen under its mutex. Tests block in
 * waitShown before they look at the results, since posting returns before anything is shown. The
 * last two tests use the console output instead, first directly and then behind a centre.
 */
#include "NotificationCenter/KVXNotificationCenter.h"
#include "NotificationCenter/NotificationOutput.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the outputs saw; outlives them (the worker owns and deletes them).
struct Seen {
  // Held by the worker while it records. Tests read the lists without it only once the worker has
  // recorded all they posted, or has ended.
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::shared_ptr<KVXNotification>> shown;
  std::vector<std::thread::id> threads;
  int destroyed = 0;
  // While set, show() waits until the test releases it.
  bool hold = false;
  bool holding = false;

  // Returns false after ten seconds, so a lost notification fails the test instead of hanging it.
  // More than count also satisfies it.
  bool waitShown(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(10), [&] { return shown.size() >= count; });
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> t;
    for (auto& n : shown)
      t.push_back(n->title + "|" + n->description);
    return t;
  }
};

class RecordingOutput : public AbstractNotificationOutput {
public:
  explicit RecordingOutput(Seen& seen) : _seen(seen) {}
  // Counts under the lock, so a test can tell whether the worker has let go of its output.
  ~RecordingOutput() override {
    std::lock_guard<std::mutex> lock(_seen.mutex);
    ++_seen.destroyed;
    _seen.cond.notify_all();
  }
  void show(std::shared_ptr<KVXNotification> n) override {
    std::unique_lock<std::mutex> lock(_seen.mutex);
    n->shown = true;
    _seen.shown.push_back(n);
    _seen.threads.push_back(std::this_thread::get_id());
    // Recording and waking come before the hold below, so waitShown can return while this call is
    // still blocked.
    _seen.cond.notify_all();
    _seen.holding = _seen.hold;
    // The wait gives up the mutex, which lets the test thread read the lists and clear hold.
    _seen.cond.wait(lock, [&] { return !_seen.hold; });
    _seen.holding = false;
  }

private:
  Seen& _seen;
};

class NotificationCenterTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The logger keeps its handlers: set it up once per process.
    static const bool logging = (Log::Logger::instance()->init(Log::WRN, nullptr), true);
    (void)logging;
  }
  void SetUp() override {
    // Must come before create(): the worker reads the default output once, when it starts, and
    // takes ownership of it.
    NotificationOutputFactory::registerDefaultOutput(new RecordingOutput(seen));
    center = KVXNotificationCenter::create();
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      // A worker still held in show() would never finish, and destroy() below would wait for it
      // forever.
      seen.hold = false;
      seen.cond.notify_all();
    }
    // Dropping this reference first leaves destroy() to release the last one.
    center.reset();
    KVXNotificationCenter::destroy();
  }

  static void show(const std::u16string& text, const std::u16string& title = u"T", int type = 0,
                   bool sound = false) {
    os::showNotification(type, text, title, u"", u"", sound);
  }

  // Outlives the worker, which TearDown joins before the fixture's members go.
  Seen seen;
  boost::shared_ptr<KVXNotificationCenter> center;
};

TEST_F(NotificationCenterTest, BurstShownInOrderOnTheWorker) {
  show(u"one");
  // An empty title is replaced by the product name, hence "Quorivox|two" below.
  show(u"two", u"");
  show(u"three");
  ASSERT_TRUE(seen.waitShown(3));
  EXPECT_EQ((std::vector<std::string>{"T|one", "Quorivox|two", "T|three"}), seen.texts());
  for (auto& n : seen.shown)
    EXPECT_TRUE(n->shown);
  for (auto& id : seen.threads)
    EXPECT_NE(std::this_thread::get_id(), id);
}

TEST_F(NotificationCenterTest, FieldsFromTheScriptValues) {
  os::showNotification(0, u"text", u"title", u"show.presence_chat", u"42", true);
  os::showNotification(0, u"quiet", u"title", u"", u"", false);
  ASSERT_TRUE(seen.waitShown(2));
  const KVXNotification& a = *seen.shown[0];
  EXPECT_EQ("show.presence_chat", a.action);
  EXPECT_EQ("42", a.params);
  EXPECT_TRUE(a.enableSound);
  EXPECT_EQ(0, a.type);
  EXPECT_GT(a.created, 0);
  const KVXNotification& b = *seen.shown[1];
  EXPECT_EQ("", b.action);
  EXPECT_FALSE(b.enableSound);
  EXPECT_STREQ("quiet", b.getDescription());
}

TEST_F(NotificationCenterTest, TextConversion) {
  // The first pair is plain text. U+1F600 is the pair D83D DE00: 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600, four bytes in UTF-8. A lone DC00 vanishes, as does D800 at the end, but D800 before
  // "bc" also swallows the "b", leaving "ac".
  const std::pair<std::u16string, std::string> cases[] = {
      {u"a\u00e9\u20ac", "a\xc3\xa9\xe2\x82\xac"},
      {u"\U0001F600x", "\xf0\x9f\x98\x80x"},
      {std::u16string(u"a") + char16_t(0xDC00) + u"b", "ab"},
      {std::u16string(u"a") + char16_t(0xD800), "a"},
      {std::u16string(u"a") + char16_t(0xD800) + u"bc", "ac"},
      {std::u16string(u"\u07ff") + char16_t(0x7f), "\xdf\xbf\x7f"},
  };
  for (const auto& c : cases)
    show(c.first);
  ASSERT_TRUE(seen.waitShown(std::size(cases)));
  // Indexes match because a single thread posts and the queue keeps its order.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].second, seen.shown[i]->description) << i;
}

TEST_F(NotificationCenterTest, OtherTypesLogAndCarryNoText) {
  // The warning is logged on the posting thread inside show(), so the capture has to exist before
  // the call.
  LogTest::ScopedCapture capture(Log::WRN);
  show(u"dropped text", u"T", 2);
  // The notification is still posted for an unknown type; only its text is left out.
  ASSERT_TRUE(seen.waitShown(1));
  EXPECT_EQ("", seen.shown[0]->description);
  EXPECT_EQ(std::vector<std::string>{"Tray Notification 2 is not processed !"}, capture->texts());
}

// A notification posted while the output shows another is shown right after
// it, with no further post.
TEST_F(NotificationCenterTest, PostedWhileShowingIsShownNext) {
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    // Set before the first post, or the worker could pass show() without stopping.
    seen.hold = true;
  }
  show(u"first");
  ASSERT_TRUE(seen.waitShown(1));
  // The worker emptied the queue and released the centre's lock before showing, so this post does
  // not block and lands in a new batch. No wake-up reaches a waiting worker here; run() has to
  // find the queue filled when it loops.
  show(u"second");
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.hold = false;
    seen.cond.notify_all();
  }
  ASSERT_TRUE(seen.waitShown(2));
  EXPECT_EQ((std::vector<std::string>{"T|first", "T|second"}), seen.texts());
}

TEST_F(NotificationCenterTest, DestroyWaitsForTheWorkerAndReleasesTheOutput) {
  EXPECT_EQ(center, KVXNotificationCenter::create()) << "one centre";
  EXPECT_EQ(center, KVXNotificationCenter::defaultCenter());
  center.reset();
  KVXNotificationCenter::destroy();
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    // The output is deleted when run() returns, and destroy() joins the worker, so the count is
    // already 1.
    EXPECT_EQ(1, seen.destroyed) << "the worker released its output before destroy returned";
  }
  EXPECT_FALSE(KVXNotificationCenter::defaultCenter());
  // destroy() resets the default to null, so the next centre cannot pick up the deleted output.
  EXPECT_EQ(nullptr, NotificationOutputFactory::create());
  // A second call finds no centre and returns early.
  KVXNotificationCenter::destroy();
  // No centre: nothing happens.
  show(u"lost");
  // A new centre takes the default output of that time: none, so it drops.
  center = KVXNotificationCenter::create();
  show(u"dropped");
  KVXNotificationCenter::destroy();
  // Holds whether the worker took "dropped" and had no output for it, or was stopped before it
  // looked at the queue.
  EXPECT_TRUE(seen.shown.empty());
}

TEST(ConsoleNotificationOutput, WritesTypeAndText) {
  auto n = std::make_shared<KVXNotification>();
  n->description = "hello";
  ConsoleNotificationCenterOutput output;
  testing::internal::CaptureStdout();
  output.show(n);
  EXPECT_EQ("[Notifications] #0 text: hello\n", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(n->shown);
}

// The fallback output behind a real centre.
TEST(ConsoleNotificationOutput, BehindTheCentre) {
  // Signals only after the base class has written its line, so the waiting test knows the text is
  // out. A second notification would make set_value throw, so the test posts just one.
  struct Signalling : ConsoleNotificationCenterOutput {
    explicit Signalling(std::promise<void>& done) : done(done) {}
    void show(std::shared_ptr<KVXNotification> n) override {
      ConsoleNotificationCenterOutput::show(n);
      done.set_value();
    }
    std::promise<void>& done;
  };
  std::promise<void> done;
  NotificationOutputFactory::registerDefaultOutput(new Signalling(done));
  testing::internal::CaptureStdout();
  KVXNotificationCenter::create();
  os::showNotification(0, u"via centre", u"", u"", u"", false);
  // Waiting before destroy() matters: a stop request can end the worker's loop with the
  // notification still queued.
  ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
  KVXNotificationCenter::destroy();
  EXPECT_EQ("[Notifications] #0 text: via centre\n", testing::internal::GetCapturedStdout());
}

} // namespace
