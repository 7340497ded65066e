#pragma once

// The UI chat client in tests: the chat io_context and a UI thread (a second
// io_context on its own thread, no GTK), a client subclass that records its
// events and whose lists record what the client tells them.

#include "UccTestSupport.h"

#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/NetClient.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace uitest {

using namespace ucctest;

class RecordingList : public UCC::UI::BaseChatsList {
public:
  RecordingList(std::shared_ptr<Events> ev, std::string name) : m_ev(ev), m_name(name) {}
  void onClientConnected() override { m_ev->add(m_name + " connected"); }
  void onClientReady() override { m_ev->add(m_name + " ready"); }
  void onClientDisconnected() override { m_ev->add(m_name + " disconnected"); }
  uint32_t calcSize() const override { return 3; }

private:
  std::shared_ptr<Events> m_ev;
  std::string m_name;
};

class TestClient : public UCC::UI::AClient {
public:
  TestClient(boost::asio::io_context& chat, ASIO::Processor& ui, std::shared_ptr<Events> ev,
             bool withChannels = true)
      : AClient(chat, 1), m_ui(ui), m_ev(ev), m_withChannels(withChannels) {}
  ~TestClient() override { destroy(); }

  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient*) override {
    return new RecordingList(m_ev, "chats");
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override {
    return m_withChannels ? new RecordingList(m_ev, "channels") : nullptr;
  }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>& fn) override {
    posts.fetch_add(1);
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState s) override {
    m_ev->add("conn " + std::to_string(s) + (onUIThread() ? "" : " off-thread"));
  }
  void onError(UCC::Error* e) override {
    m_ev->add("error " + e->message + " " + hex64(e->code) + " " + e->details);
  }
  void onIOChanged(bool busy) override { m_ev->add(busy ? "busy" : "idle"); }
  void onLookupPhoneNumber4MessageResponse(const UCC::PhoneNumberLookupResponse& r) override {
    m_ev->add("lookup " + r.number + " " + r.text2);
  }
  bool onUIThread() const { return std::this_thread::get_id() == uiThread; }

  std::atomic<uint32_t> posts{0};
  std::thread::id uiThread;

private:
  ASIO::Processor& m_ui;
  std::shared_ptr<Events> m_ev;
  bool m_withChannels;
};

class UIFixture : public ClientFixture {
protected:
  void SetUp() override {
    ClientFixture::SetUp();
    ui.start();
    ui.wait4Run();
    uiEvents = std::make_shared<Events>();
    uiThread = onUI([] { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    dropUI();
    ui.stop(true);
    ClientFixture::TearDown();
  }
  template <class Fn> auto onUI(Fn fn) -> decltype(fn()) { return testsupport::onLoop(ui, fn); }
  void makeUI(bool withChannels = true) {
    onUI([&] {
      uiClient.reset(new TestClient(loop.ioService(), ui, uiEvents, withChannels));
      uiClient->uiThread = uiThread;
      uiClient->reconnectScalePercent = 1;
      uiClient->init("key", false);
    });
  }
  void dropUI() {
    if (uiClient) onUI([&] { uiClient.reset(); });
  }
  UCC::ConnectionInfo as(uint64_t uid) const {
    UCC::ConnectionInfo i = info();
    i.login = std::to_string(uid);
    return i;
  }
  // Lines of the UI events that start with prefix, in order.
  std::vector<std::string> ui_with(const std::string& p) const { return uiEvents->with(p); }
  // Lets both loops run what is queued on them now, io first.
  void drain() {
    onIO([] { return 0; });
    onUI([] { return 0; });
    onIO([] { return 0; });
    onUI([] { return 0; });
  }

  ASIO::Processor ui{"ucc-ui"};
  std::thread::id uiThread;
  std::shared_ptr<Events> uiEvents;
  std::unique_ptr<TestClient> uiClient;
};

} // namespace uitest
