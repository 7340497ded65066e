// The chat debug commands over the real console: list, select, the
// asynchronous info commands on the client's loop and the UI hop.

#include "ConsoleFixture.h"
#include "UCC/DbgPlugin.h"
#include "Utils/SOM.h"

#include <boost/asio/post.hpp>

#include <atomic>

namespace {

// A UI chat client's network side as the plug-in sees it.
class TestDbgClient : public UCC::UCCDbgClient {
public:
  TestDbgClient(uint32_t serial, boost::asio::io_context& io, ASIO::Processor* ui)
      : m_serial(serial), m_io(io), m_ui(ui) {
    // Registers through the plug-in's global instance, which must exist before a client is made;
    // the fixture's SetUp asserts that.
    UCC::UCCDbgPlugin::s_instance->addClient(this);
  }
  ~TestDbgClient() override { UCC::UCCDbgPlugin::s_instance->delClient(this); }
  uint32_t dbg_serialNo() const override { return m_serial; }
  boost::asio::io_context& dbg_ioContext() override { return m_io; }
  // The info methods append to the text, so the network part and the UI part can build up one
  // answer.
  void dbg_showInfo(std::string& text) override {
    text += "net " + std::to_string(m_serial) + "\r\n";
  }
  void dbg_dumpFullInfo(std::string& text) override { text += "resolver dump\r\n"; }
  void dbg_userInfo(std::string& text, uint64_t uid) override {
    text += "user " + std::to_string(uid) + "\r\n";
  }
  // False means there is no UI side and the function was not taken. True means only that it was
  // taken, not that it will run: with dropUICalls set it is destroyed without being called.
  bool dbg_postUICall(std::function<void()> fn) override {
    if (!m_ui) return false;
    if (dropUICalls) return true; // taken and dropped unrun
    // Queued on the UI processor's own loop, so the UI text is not produced inside this call.
    boost::asio::post(m_ui->ioService(), std::move(fn));
    return true;
  }
  void dbg_showUIInfo(std::string& text) override { text += "ui side\r\n"; }

  // Atomic because the test body sets it while the console commands read it from the loop's side.
  std::atomic<bool> dropUICalls{false};

private:
  uint32_t m_serial;
  boost::asio::io_context& m_io;
  ASIO::Processor* m_ui;
};

class UccDbgPlugin : public ConsoleTest::ConsoleFixture {
protected:
  static void SetUpTestSuite() { Utils::SOM::instance()->initAll(); }
  void SetUp() override {
    ConsoleFixture::SetUp();
    ui.start();
    ASSERT_NE(nullptr, UCC::UCCDbgPlugin::s_instance);
  }
  void TearDown() override {
    // The UI loop stops before the base fixture is torn down, the reverse of the order in SetUp.
    ui.stop(true);
    ConsoleFixture::TearDown();
  }
  RefObj::Ptr<TestDbgClient> make(uint32_t serial, bool withUI = true) {
    // Without a UI the client gets a null processor, which makes dbg_postUICall return false.
    return RefObj::Ptr<TestDbgClient>(new TestDbgClient(serial, ctx(), withUI ? &ui : nullptr),
                                      RefCounting::Adopt);
  }
  ASIO::Processor ui{"ucc-dbg-ui"};
};

TEST_F(UccDbgPlugin, HelpListAndSelection) {
  auto peer = connectClient();
  const std::string help = command(peer, "help");
  EXPECT_NE(help.find("--- UCC plugin commands ---\r\n"
                      "  ucc_list          - list active User Chat Clients\r\n"
                      "  ucc_select <id>   - select specific client for future commands.\r\n"
                      "                      '0' for \"unselect\".\r\n"),
            std::string::npos)
      << help;
  // With no clients registered the list is empty and only the prompt comes back.
  EXPECT_EQ("cmd> ", command(peer, "ucc_list"));
  auto a = make(3), b = make(4);
  char expect[128];
  // The list is ordered by object address, not by serial number. Client 4 may come before client
  // 3, so the expected text is built from the sorted pointers.
  TestDbgClient* lo = a.get() < b.get() ? a.get() : b.get();
  TestDbgClient* hi = a.get() < b.get() ? b.get() : a.get();
  snprintf(expect, sizeof(expect), "Client #%u %p\r\nClient #%u %p\r\ncmd> ", lo->dbg_serialNo(),
           static_cast<void*>(lo), hi->dbg_serialNo(), static_cast<void*>(hi));
  EXPECT_EQ(expect, command(peer, "ucc_list"));
  EXPECT_EQ("Client 7 not found\r\ncmd> ", command(peer, "ucc_select 7"));
  EXPECT_EQ("ERROR: UCC client not selected\r\ncmd> ", command(peer, "ucc_info"));
  EXPECT_EQ("Client 4 selected\r\ncmd> ", command(peer, "ucc_select 4"));
  // The network text comes first and the UI text follows, both ahead of a single prompt.
  EXPECT_EQ("net 4\r\nui side\r\ncmd> ", command(peer, "ucc_info"));
  EXPECT_EQ("resolver dump\r\ncmd> ", command(peer, "ucc_resolver_info"));
  // This user id does not fit in 32 bits, so the argument has to be parsed as a 64-bit number.
  EXPECT_EQ("user 123456789012\r\ncmd> ", command(peer, "ucc_resolver_user 123456789012"));
  // A missing argument becomes an error text followed by the prompt, and the console session goes
  // on.
  EXPECT_EQ("ERROR: Requested vector element 0 but size is 0\r\ncmd> ",
            command(peer, "ucc_resolver_user"));
  // 0 drops the selection, silently.
  EXPECT_EQ("cmd> ", command(peer, "ucc_select 0"));
  EXPECT_EQ("ERROR: UCC client not selected\r\ncmd> ", command(peer, "ucc_info"));
  EXPECT_EQ("Client 3 selected\r\ncmd> ", command(peer, "ucc_select 3"));
  // Client 3 was selected just before. The command fails for lack of an argument, yet the
  // selection is gone afterwards, as the next ucc_info shows.
  EXPECT_EQ("ERROR: Requested vector element 0 but size is 0\r\ncmd> ",
            command(peer, "ucc_select"));
  EXPECT_EQ("ERROR: UCC client not selected\r\ncmd> ", command(peer, "ucc_info"));
}

// A UI side that drops the call, or no UI client at all: the network-side
// text still answers and the console goes on.
TEST_F(UccDbgPlugin, InfoWithoutItsUIPartStillAnswers) {
  auto peer = connectClient();
  auto dropping = make(5);
  dropping->dropUICalls = true;
  auto headless = make(6, false);
  EXPECT_EQ("Client 5 selected\r\ncmd> ", command(peer, "ucc_select 5"));
  // The UI call was accepted but never ran, so the answer must not depend on that function being
  // executed.
  EXPECT_EQ("net 5\r\ncmd> ", command(peer, "ucc_info"));
  EXPECT_EQ("Client 6 selected\r\ncmd> ", command(peer, "ucc_select 6"));
  // Here the UI call is refused outright, and the answer again has the network part alone.
  EXPECT_EQ("net 6\r\ncmd> ", command(peer, "ucc_info"));
  // Clears the selection while both clients still exist; they unregister when they are destroyed.
  EXPECT_EQ("cmd> ", command(peer, "ucc_select 0"));
}

} // namespace
