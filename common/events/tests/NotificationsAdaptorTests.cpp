// Subscribing to an adaptor and delivering its posted calls: no subscriber
// posts nothing, the set of the moment of delivery, subscribers removed by
// an earlier subscriber's call, throwing subscribers, a missing adaptor and
// an adaptor gone while its calls are still queued.

#include "Support/EventsFixture.h"
#include "Support/RecordingSubscribers.h"

#include "Log/LogCapture.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UI/adaptors/VoIPNotificationsAdaptor.h"

#include <memory>
#include <stdexcept>

namespace {

// Exercises subscription and posted delivery with the audio events. A test raises an event with
// mute(), which posts a call only if the adaptor has a subscriber; queued() shows whether it did,
// and pump() runs the call. Subscribers join when constructed and leave when destroyed, so where
// an object is declared or reset relative to mute() and pump() is what each test is about.
class NotificationsAdaptorTest : public EventsTest {
protected:
  void mute() {
    onSdkThread([&] { wiring->voipDelegate->voipMuted(); });
  }
};

TEST_F(NotificationsAdaptorTest, NoSubscriberPostsNothingAndALaterOneGetsNothing) {
  CNotificationsAdaptor<CVoIPNotifications>* adaptor =
      CSubscriber<CVoIPNotifications, false>::selectAdaptor();
  EXPECT_FALSE(adaptor->dispatch([](CVoIPNotifications* s) { s->OnvoipMuted(); }));
  mute();
  EXPECT_EQ(0u, queued());
  // Joins after the event was raised. Nothing was queued for it, so pump() runs 0 calls, and only
  // the second mute() reaches it.
  RecordingVoIP late;
  EXPECT_EQ(0, pump());
  EXPECT_TRUE(late.notes().empty());
  mute();
  pump();
  EXPECT_EQ(Notes_t{"OnvoipMuted"}, late.notes());
}

TEST_F(NotificationsAdaptorTest, DispatchAnswersWhatPostingAnswered) {
  RecordingVoIP s;
  EXPECT_TRUE(wiring->voipAdaptor->dispatch([](CVoIPNotifications* v) { v->OnvoipStarted(); }));
  EXPECT_EQ(1u, queued());
  pump();
  EXPECT_EQ(Notes_t{"OnvoipStarted"}, s.notes());
}

// One object held by two subscriptions is called once per event; the first
// subscription to go takes it out for both.
class Plain : public CVoIPNotifications, public Notes {
public:
  void OnvoipMuted() override { note("OnvoipMuted"); }
};

TEST_F(NotificationsAdaptorTest, SameObjectSubscribedTwiceIsCalledOnce) {
  Plain plain;
  // Held by pointer so that it can end before the second subscription does.
  std::unique_ptr<CSubscriber<CVoIPNotifications, false>> one(
      new CSubscriber<CVoIPNotifications, false>(&plain));
  CSubscriber<CVoIPNotifications, false> two(&plain);
  mute();
  pump();
  EXPECT_EQ(Notes_t{"OnvoipMuted"}, plain.notes());
  one.reset();
  // The second subscription is still alive, yet nothing is posted: the adaptor's set held the
  // object once and is now empty.
  mute();
  EXPECT_EQ(0u, queued());
  pump();
  EXPECT_EQ(Notes_t{"OnvoipMuted"}, plain.notes());
}

TEST_F(NotificationsAdaptorTest, SubscribersAreCalledInAddressOrder) {
  std::vector<const void*> order;
  std::unique_ptr<RecordingVoIP> subs[3];
  for (auto& s : subs) {
    s.reset(new RecordingVoIP);
    RecordingVoIP* self = s.get();
    // The hook outlives the loop pass, so the pointer is captured by value; the list is shared by
    // reference.
    s->after = [&order, self](const std::string&) { order.push_back(self); };
  }
  mute();
  pump();
  std::vector<const void*> sorted;
  for (auto& s : subs)
    sorted.push_back(s.get());
  // Creation order says nothing about addresses, so the expected order is made by sorting.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, order);
}

TEST_F(NotificationsAdaptorTest, ThrowingSubscriberDoesNotStopTheOthers) {
  std::unique_ptr<RecordingVoIP> a(new RecordingVoIP), b(new RecordingVoIP);
  // Calls go in address order, so making the lower one throw guarantees that the other is still
  // waiting its turn.
  RecordingVoIP* low = std::min(a.get(), b.get());
  RecordingVoIP* high = std::max(a.get(), b.get());
  low->after = [](const std::string&) { throw std::runtime_error("handler broke"); };
  LogTest::ScopedCapture log(Log::FLT);
  mute();
  pump();
  EXPECT_EQ(Notes_t{"OnvoipMuted"}, high->notes());
  EXPECT_EQ(Notes_t{"Notification subscriber threw: handler broke"}, log->texts());
}

TEST_F(NotificationsAdaptorTest, MissingAdaptorLogsAndTheHandlerNeverHears) {
  LogTest::ScopedCapture log(Log::FLT);
  wiring->voipAdaptor.reset();
  std::unique_ptr<RecordingVoIP> orphan(new RecordingVoIP);
  EXPECT_EQ(Notes_t{"Notifications adaptor is not ready for subscription"}, log->texts());
  // The new adaptor starts with an empty set, so the event posts nothing.
  wiring->voipAdaptor.reset(new CVoIPNotificationsAdaptor(&wiring->voipManager));
  mute();
  EXPECT_EQ(0u, queued()) << "a later adaptor does not know the handler";
  wiring->voipAdaptor.reset();
  log->clear();
  orphan.reset();
  EXPECT_EQ(Notes_t{"Notifications adaptor is not ready for un-subscription"}, log->texts());
}

TEST_F(NotificationsAdaptorTest, AdaptorGoneWhileItsCallsAreQueuedRunsNothing) {
  RecordingVoIP s;
  mute();
  mute();
  EXPECT_EQ(2u, queued());
  // Both calls stay in the queue; pump() must cope with them without reaching the subscriber,
  // which is still alive.
  wiring->voipAdaptor.reset();
  pump();
  EXPECT_TRUE(s.notes().empty());
}

} // namespace
