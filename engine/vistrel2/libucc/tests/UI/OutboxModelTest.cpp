// The outbox of unsent messages in the chat model: a row per message of
// mine from before its action is queued until the server holds it, and a
// restarted client on the same outbox that sends again only what the server
// never stored.

#include "FileChatSupport.h"

#include "UCC/UI/Outbox.h"

namespace {

using namespace filetest;
using UCC::UI::AMessage;

class OutboxModel : public FileChatFixture {
protected:
  void SetUp() override {
    FileChatFixture::SetUp();
    outboxPath = dir.file("me.outbox");
  }
  size_t rows() {
    return onUI([&] { return uiClient->outbox ? uiClient->outbox->size() : size_t(0); });
  }
  bool rowsBecome(size_t n) {
    return testsupport::waitFor([&] { return rows() == n; });
  }
  // How many items with this text peer 22 received.
  size_t received(const std::string& text) const {
    size_t n = 0;
    for (const std::string& l : items())
      if (itemField(l, "text") == text) ++n;
    return n;
  }
};

TEST_F(OutboxModel, ARowLivesFromBeforeTheSendUntilTheServerHoldsTheMessage) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  onUI([&] {
    AMessage* m = c->sendMessage("kept until approved");
    EXPECT_NE(0, m->outboxId);
    const auto r = uiClient->outbox->rows();
    EXPECT_EQ(1u, r.size());
    if (!r.empty()) {
      EXPECT_EQ("kept until approved", r[0].text);
      EXPECT_EQ(p16, r[0].chat);
      EXPECT_NE(0u, r[0].queuedAt);
    }
    return 0;
  });
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  EXPECT_TRUE(rowsBecome(0));
  // A message with files: its row carries them and goes with the commit.
  const std::string file = dir.file("f.txt");
  StorageTest::writeFile(file, "file bytes");
  onUI([&] {
    c->sendFiles({file}, 1, "");
    const auto r = uiClient->outbox->rows();
    EXPECT_EQ(1u, r.size());
    if (!r.empty()) {
      EXPECT_EQ(1u, r[0].files.size());
      EXPECT_EQ(file, r[0].files[0].path);
      EXPECT_EQ("f.txt", r[0].files[0].name);
    }
    return 0;
  });
  ASSERT_TRUE(waitUI("up-finished "));
  EXPECT_TRUE(rowsBecome(0));
  // Offline: written, then gone with the message's deletion; an edit of a
  // pending message changes its row.
  disconnectUI();
  onUI([&] {
    AMessage* gone = c->sendMessage("deleted before it went");
    AMessage* edited = c->sendMessage("first words");
    EXPECT_EQ(2u, uiClient->outbox->size());
    c->deleteMessage(gone);
    c->editMessage(edited, "second words");
    const auto r = uiClient->outbox->rows();
    EXPECT_EQ(1u, r.size());
    if (!r.empty()) EXPECT_EQ("second words", r[0].text);
    return 0;
  });
}

TEST_F(OutboxModel, ARestartedClientSendsAgainOnlyWhatTheServerNeverStored) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  // The chat is open on this connection; then the server stores what comes
  // and answers nothing.
  onUI([&] { return c->sendMessage("opening"); });
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  ASSERT_TRUE(rowsBecome(0));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute"})"));
  const size_t stored = serverEvents("stored").size();
  onUI([&] {
    c->sendMessage("stored 1");
    c->sendMessage("stored 2");
    return 0;
  });
  ASSERT_TRUE(waitServer("stored", stored + 2));
  EXPECT_EQ(2u, rows());
  disconnectUI();
  // Queued while offline: never reached the server.
  onUI([&] {
    c->sendMessage("offline 1");
    return 0;
  });
  EXPECT_EQ(3u, rows());
  dropUI();
  // The same account again, on the same outbox.
  uiEvents->clear();
  makeFileUI();
  EXPECT_EQ(3u, rows());
  connectUI(true);
  ASSERT_TRUE(testsupport::waitFor([&] { return received("offline 1") == 1; }));
  EXPECT_TRUE(rowsBecome(0));
  drain();
  EXPECT_EQ(1u, received("stored 1"));
  EXPECT_EQ(1u, received("stored 2"));
  EXPECT_EQ(1u, received("offline 1"));
  EXPECT_TRUE(waitServer("stored", stored + 3));
  EXPECT_EQ(stored + 3, serverEvents("stored").size());
  // The restored message is the chat's own again, and confirmed.
  EXPECT_TRUE(waitUI("slot P:B:16 sent "));
}

} // namespace
