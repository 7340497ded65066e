// The small families: meeting chat, network-inspector results (on the
// notifying thread, no adaptor), raw RT messages (ignored) and the headset.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "Log/LogCapture.h"
#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "UI/adaptors/HIDNotificationsAdaptor.h"

#include <thread>

namespace {

typedef tvrq::IChatNotificationsDelegate ChatSdk;
typedef FamilyRow<ChatSdk> ChatRow;
const tvrq::types::ChatMessageType kPrivate = static_cast<tvrq::types::ChatMessageType>(1);

class ChatEventsTest : public EventsTest, public ::testing::WithParamInterface<ChatRow> {};

// Chat texts never reach a log line, at any level.
TEST_P(ChatEventsTest, RowReachesEverySubscriberAndNoLog) {
  const ChatRow& row = GetParam();
  RecordingChat first, second;
  LogTest::ScopedCapture log(0xFFFFFFFFu);
  ChatSdk* sdk = wiring->chatDelegate.get();
  onSdkThread([&] { row.raise(*sdk); });
  pump();
  EXPECT_EQ(row.ui, first.notes());
  EXPECT_EQ(row.ui, second.notes());
  for (const std::string& line : log->texts())
    EXPECT_EQ(std::string::npos, line.find("secret")) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatEventsTest,
    ::testing::Values(
        ChatRow{"onMessageReceived",
                [](ChatSdk& s) { s.onMessageReceived(5, kPrivate, "a secret plan"); },
                {"onMessageReceivedFrom 5 1 \"a secret plan\""}},
        ChatRow{"onMessageReceivedEmpty",
                [](ChatSdk& s) { s.onMessageReceived(6, kPrivate, ""); },
                {"onMessageReceivedFrom 6 1 \"\""}},
        ChatRow{
            "onMessageReceivedAnyBytes",
            [](ChatSdk& s) { s.onMessageReceived(7, kPrivate, std::string("se\0cret\xff", 8)); },
            {std::string("onMessageReceivedFrom 7 1 \"se\0cret\xff\"", 36)}},
        ChatRow{"onMessageSent", [](ChatSdk& s) { s.onMessageSent(7); }, {"onMessageSent 7"}},
        ChatRow{"onMessageSendFailed",
                [](ChatSdk& s) { s.onMessageSendFailed(7, 3); },
                {"onMessageSendFailed 7 3"}}),
    rowName<ChatSdk>);

// The connection-test window's part: an observer of the inspector manager.
class InspectorWindow : public CNetworkInspectorNotificationsObserver, public Notes {
public:
  explicit InspectorWindow(DelegateManagerBase* m) : CNetworkInspectorNotificationsObserver(m) {
    attach();
  }
  ~InspectorWindow() override { detach(); }

  void OnNetworkInspectorTCPConnection(const std::string& t, bool r) override {
    note("TCPConnection", t, r);
  }
  void OnNetworkInspectorLatency(const std::string& t, bool a, bool b, unsigned v) override {
    note("Latency", t, a, b, v);
  }
  void OnNetworkInspectorDownloadSpeed(const std::string& t, bool a, bool b, unsigned v) override {
    note("DownloadSpeed", t, a, b, v);
  }
  void OnNetworkInspectorUploadSpeed(const std::string& t, bool a, bool b, unsigned v) override {
    note("UploadSpeed", t, a, b, v);
  }
  void OnNetworkInspectorServiceSIP(const std::string& t, bool a, bool b, const std::string& d,
                                    bool c) override {
    note("ServiceSIP", t, a, b, d, c);
  }
  void OnNetworkInspectorServiceRTP(const std::string& t, bool a, bool b, const std::string& d,
                                    bool c) override {
    note("ServiceRTP", t, a, b, d, c);
  }
  void OnNetworkInspectorServiceVistrel(const std::string& t, bool a, bool b, const std::string& d,
                                        bool c) override {
    note("ServiceVistrel", t, a, b, d, c);
  }
};

struct InspectorCase {
  const char* name;
  std::function<void(tvrq::INetworkInspectorNotificationsDelegate&)> raise;
  Notes_t seen; // on the notifying thread: "!thread" marks it
};

class NetworkInspectorEventsTest : public EventsTest,
                                   public ::testing::WithParamInterface<InspectorCase> {};

TEST_P(NetworkInspectorEventsTest, ResultReachesTheWindowOnTheNotifyingThread) {
  InspectorWindow window(&wiring->networkInspectorManager);
  kvx::NetworkInspectorNotificationsDelegate delegate;
  onSdkThread([&] { GetParam().raise(delegate); });
  EXPECT_EQ(GetParam().seen, window.notes());
  EXPECT_EQ(0u, queued()) << "no adaptor: nothing is posted";
}

typedef kvx::NetworkInspector::Agent Agent;
Agent::BandwidthProperty property(unsigned v) {
  return static_cast<Agent::BandwidthProperty>(v);
}
Agent::ServiceType service(unsigned v) {
  return static_cast<Agent::ServiceType>(v);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkInspectorEventsTest,
    ::testing::Values(
        InspectorCase{"Tcp",
                      [](auto& d) { d.tcpConnectionTestCompleted("h:443", true); },
                      {"TCPConnection \"h:443\" 1 !thread"}},
        InspectorCase{"BandwidthNone",
                      [](auto& d) { d.bandwidthTestCompleted("h", true, property(0), true, 5); },
                      {}},
        InspectorCase{"Latency",
                      [](auto& d) { d.bandwidthTestCompleted("h", true, property(1), false, 5); },
                      {"Latency \"h\" 1 0 5 !thread"}},
        InspectorCase{"DownloadSpeed",
                      [](auto& d) { d.bandwidthTestCompleted("h", false, property(2), true, 6); },
                      {"DownloadSpeed \"h\" 0 1 6 !thread"}},
        InspectorCase{"PropertyThree",
                      [](auto& d) { d.bandwidthTestCompleted("h", true, property(3), true, 7); },
                      {}},
        InspectorCase{"UploadSpeed",
                      [](auto& d) { d.bandwidthTestCompleted("h", true, property(4), true, 8); },
                      {"UploadSpeed \"h\" 1 1 8 !thread"}},
        InspectorCase{"PropertyFive",
                      [](auto& d) { d.bandwidthTestCompleted("h", true, property(5), true, 9); },
                      {}},
        InspectorCase{
            "ServiceNone",
            [](auto& d) { d.voIPServicesTestCompleted("h", true, service(0), true, "x", true); },
            {}},
        InspectorCase{
            "ServiceSIP",
            [](auto& d) { d.voIPServicesTestCompleted("h", true, service(1), false, "x", true); },
            {"ServiceSIP \"h\" 1 0 \"x\" 1 !thread"}},
        InspectorCase{
            "ServiceRTP",
            [](auto& d) { d.voIPServicesTestCompleted("h", false, service(2), true, "y", false); },
            {"ServiceRTP \"h\" 0 1 \"y\" 0 !thread"}},
        InspectorCase{
            "ServiceVistrel",
            [](auto& d) { d.voIPServicesTestCompleted("h", true, service(3), true, "", true); },
            {"ServiceVistrel \"h\" 1 1 \"\" 1 !thread"}},
        InspectorCase{
            "ServiceFour",
            [](auto& d) { d.voIPServicesTestCompleted("h", true, service(4), true, "z", true); },
            {}}),
    [](const ::testing::TestParamInfo<InspectorCase>& info) {
      return std::string(info.param.name);
    });

class ChatEventsCase : public EventsTest {};

TEST_F(ChatEventsCase, RawRtMessageHasNoEffect) {
  RecordingChat chat;
  RecordingSession session;
  tvrq::IRawRTMessageNotificationsDelegate* raw = wiring->rawRTMessageDelegate.get();
  onSdkThread([&] { raw->onRawRTMessageReceived("NOTIFY-JOIN 5"); });
  EXPECT_EQ(0u, queued());
  EXPECT_TRUE(recordedcore::calls().empty());
}

// The headset controller calls the adaptor on its own thread; the
// subscribers hear it on the GTK side.
TEST_F(ChatEventsCase, HeadsetButtonsReachTheSubscribers) {
  RecordingHeadset first, second;
  const std::vector<VideoLib::IHIDObserver*> observers = recordedcore::headsetObservers();
  ASSERT_EQ(1u, observers.size());
  onSdkThread([&] {
    observers[0]->onHIDInCall();
    observers[0]->onHIDPhoneMuted();
    observers[0]->onHIDPhoneUnmuted();
    observers[0]->onHIDOffCall();
  });
  EXPECT_TRUE(first.notes().empty());
  pump();
  const Notes_t all{"onHIDInCall", "onHIDPhoneMuted", "onHIDPhoneUnmuted", "onHIDOffCall"};
  EXPECT_EQ(all, first.notes());
  EXPECT_EQ(all, second.notes());
}

TEST_F(ChatEventsCase, HeadsetAdaptorReleasesTheController) {
  ASSERT_TRUE(recordedcore::headsetControllerExists());
  const int built = recordedcore::headsetControllersBuilt();
  recordedcore::clearCalls();
  wiring->hidAdaptor.reset();
  EXPECT_EQ((Notes_t{"HIDController::remove", "HIDController::release"}), recordedcore::calls());
  EXPECT_TRUE(recordedcore::headsetObservers().empty());
  EXPECT_FALSE(recordedcore::headsetControllerExists());
  VideoLib::HIDController::instance();
  EXPECT_EQ(built + 1, recordedcore::headsetControllersBuilt()) << "a new controller";
  VideoLib::HIDController::release();
}

} // namespace
