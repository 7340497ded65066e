// The outbox of unsent messages in the chat model: a row per message of
// mine from before its action is queued until the server holds it, and a
// restarted client on the same outbox that sends again only what the server
// never stored.

#include "FileChatSupport.h"

#include "UCC/UI/AttachmentMessage.h"
#include "UCC/UI/Outbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A storage address that takes connections and never answers: an upload
// through it stays under way.
class SilentListener {
public:
  SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 8) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(m_fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  unsigned port() const { return m_port; }

private:
  int m_fd = -1;
  unsigned m_port = 0;
};

// Killed while its files went up, after the server stored the provisional
// message: the restarted client sends the files again and commits to the
// stamp the server gave, a file that is gone as failed; nothing new is
// posted in the chat.
TEST_F(OutboxModel, ARestartedClientResumesAnAttachmentTheServerHolds) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  onUI([&] { return c->sendMessage("opening"); });
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  ASSERT_TRUE(rowsBecome(0));
  SilentListener silent;
  ASSERT_NE(0u, silent.port());
  onUI([&] {
    uiClient->storageInfo.url = silent.url();
    return 0;
  });
  const std::string kept = dir.file("kept.txt"), gone = dir.file("gone.txt");
  StorageTest::writeFile(kept, "kept bytes");
  StorageTest::writeFile(gone, "gone bytes");
  onUI([&] { return c->sendFiles({kept, gone}, 1, ""); });
  // The provisional part's answer gives the row its stamp.
  uint64_t stamp = 0;
  ASSERT_TRUE(testsupport::waitFor([&] {
    stamp = onUI([&] {
      const auto r = uiClient->outbox->rows();
      return r.size() == 1 ? r[0].serverTs : uint64_t(0);
    });
    return stamp != 0;
  }));
  disconnectUI();
  dropUI();
  ASSERT_EQ(0, unlink(gone.c_str()));
  // Peer 22's greeting, the opening message and the provisional part.
  ASSERT_TRUE(waitServer("transaction", 1));
  ASSERT_TRUE(waitServer("stored", 3));
  const size_t marks = serverEvents("transaction").size();
  const size_t stored = serverEvents("stored").size();
  const size_t uploads = storage().count("uploads");
  uiEvents->clear();
  makeFileUI();
  EXPECT_EQ(1u, rows());
  connectUI(true);
  // The commit reaches peer 22 as the item at the same stamp.
  std::string meta;
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const std::string& l : items())
      if (l.find(" ts=" + hex64(stamp) + " ") != std::string::npos &&
          itemField(l, "meta").find("pending") == std::string::npos)
        meta = itemField(l, "meta");
    return !meta.empty();
  }));
  UCC::UI::AttachmentMessage done;
  done.read(meta, "", nullptr);
  ASSERT_EQ(2u, done.items.size());
  EXPECT_EQ(4u, done.items[0].status);
  EXPECT_FALSE(done.items[0].sid.empty());
  EXPECT_EQ("kept.txt", done.items[0].name);
  EXPECT_EQ(6u, done.items[1].status);
  EXPECT_EQ("gone.txt", done.items[1].name);
  EXPECT_TRUE(rowsBecome(0));
  EXPECT_EQ(uploads + 1, storage().count("uploads"));
  // Only to that stamp, the commit last; nothing stored anew. (The server's
  // events are read on a thread of their own: the relay may come first.)
  std::vector<std::string> tr;
  ASSERT_TRUE(testsupport::waitFor([&] {
    tr = serverEvents("transaction", 0);
    return tr.size() > marks && testsupport::DPServer::field(tr.back(), "commit") == "true";
  }));
  EXPECT_EQ(std::to_string(stamp), testsupport::DPServer::field(tr.back(), "ts"));
  for (size_t i = marks; i < tr.size(); ++i)
    EXPECT_EQ(std::to_string(stamp), testsupport::DPServer::field(tr[i], "ts")) << tr[i];
  EXPECT_EQ(stored, serverEvents("stored").size());
  // The restarted chat shows the message at its stamp, committed.
  EXPECT_EQ(meta, onUI([&] {
              UCC::UI::AChat* again = uiClient->chatsList->findByChatID(p16);
              UCC::UI::AMessage* m = again ? again->messages.history.findMessage(stamp) : nullptr;
              return m ? m->meta : std::string();
            }));
}

} // namespace
