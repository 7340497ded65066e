// The presence handler's script calls for chats, messages and files: every
// call's not-found answer without a team client, a private chat with a peer
// of the scripted chat server (send, receive, react, find, mute, title,
// delete, the pending stamp of a sent message), the upload size limit on a
// sparse file, and the path rules of downloads and local renames.

#include "PresenceHandlerFixture.h"

#include "FileStorage/FileStorageClient.h"
#include "UCP/Types.h"
#include "support/SilentServer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace presencetest;

// These tests call the presence handler as a script would, through callPresence, and compare the
// JSON text of each answer with an expected string. What the handler raises towards the scripts
// collects in host.events as a name, a space and a JSON payload, so a test either clears that list
// before a step or counts on from what is already there. Results that come over the network are
// awaited with pumpUntil before they are read. The chat tests need the scripted server started and
// the connection made first, while the file tests run on a storage client that their own fixture
// starts and stops.
class PresenceCall : public PresenceHandler {};

TEST_F(PresenceCall, WithoutAClientEveryCallGivesItsNotFoundAnswer) {
  const std::string chat(32, 'a');
  value quote = value::make_map();
  quote.set_item("timestamp", value("5"));
  struct Case {
    const char* name;
    std::vector<value> args;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"presenceRecentChatsLoaded", {}, "false"},
      {"presenceOldestChat", {}, "undefined"},
      {"presenceChatsWithCall", {}, "[]"},
      {"presenceGetUserInfo", {value("11")}, "undefined"},
      {"presenceGetChatInfo", {value(chat.c_str())}, "undefined"},
      {"presenceMarkChatRead", {value(chat.c_str())}, "false"},
      {"presenceMuteChat", {value(chat.c_str())}, "false"},
      {"presenceUnmuteChat", {value(chat.c_str())}, "false"},
      {"presenceIsChatMuted", {value(chat.c_str())}, "false"},
      {"presenceSetChatVisible", {value(chat.c_str()), value(true)}, "false"},
      {"presenceMeTyping", {value(chat.c_str()), value()}, "false"},
      {"presenceSetMySessionIdForChat", {value(chat.c_str()), value("s")}, "false"},
      {"presenceCreateGroupChat", {value::make_array(), value("t")}, "undefined"},
      {"presenceCreateGroupChat", {value("12"), value("t")}, "undefined"},
      {"presenceUpgradeToGroupChat",
       {value(chat.c_str()), value::make_array(), value("t")},
       "undefined"},
      {"presenceFindPrivateChatByUID", {value("22")}, "undefined"},
      {"presenceAddToChat", {value(chat.c_str()), value("22")}, "false"},
      {"presenceKickFromChat", {value(chat.c_str()), value("22")}, "false"},
      {"presenceFindChatMember", {value(chat.c_str()), value("22")}, "undefined"},
      {"presenceLeaveChat", {value(chat.c_str())}, "false"},
      {"presenceDeleteChat", {value(chat.c_str())}, "false"},
      {"presenceStartCall", {value(chat.c_str())}, "undefined"},
      {"presenceJoinCall", {value(chat.c_str())}, "false"},
      {"presenceLeaveCall", {value(chat.c_str())}, "false"},
      {"presenceDeclineCall", {value(chat.c_str())}, "false"},
      {"presenceStopCall", {value(chat.c_str()), value(0)}, "false"},
      {"presenceAcceptInvitation", {value("inv")}, "undefined"},
      {"presenceDeclineInvitation", {value("inv")}, "undefined"},
      {"presenceSendMessage", {value(chat.c_str()), value("hi"), quote}, "undefined"},
      {"presenceSendMessage", {value("+15550100"), value("hi"), value(), value()}, "undefined"},
      {"presenceSendMemberPrivateMessage",
       {value(chat.c_str()), value("22"), value("x"), value()},
       "undefined"},
      {"presenceSendGuestPrivateMessage",
       {value(chat.c_str()), value("g"), value("x"), value()},
       "undefined"},
      {"presenceEditMessage", {value(chat.c_str()), value("x"), value("5")}, "false"},
      {"presenceDeleteMessage", {value("+15550100"), value("5")}, "false"},
      {"presenceReactToMessage", {value(chat.c_str()), value("5"), value("")}, "undefined"},
      {"presenceFindMessage", {value(chat.c_str()), value("5")}, "undefined"},
      {"presenceRetryMessage", {value(chat.c_str()), value("5")}, "undefined"},
      {"presenceRecentChatMessage", {value("+15550100")}, "undefined"},
      {"presenceChatHistoryLoaded", {value("+15550100")}, "false"},
      {"presencePullChatHistoryFrom",
       {value(chat.c_str()), value("5"), value(5), value(), value()},
       "false"},
      {"presencePullChatHistoryTo",
       {value(chat.c_str()), value("5"), value(5), value(), value()},
       "false"},
      {"presenceSendNotification", {value("r5"), value("x")}, "false"},
      {"presenceSendChatFileNotification", {value(chat.c_str()), value()}, "false"},
      {"presenceSendChatFileMessage", {value(chat.c_str()), value()}, "true"},
      {"presenceUnreadChatsCount", {}, "0"},
      {"presenceSetChatTitle", {value(chat.c_str()), value("t")}, "true"},
      {"presenceAddToFavorites", {value(chat.c_str())}, "true"},
  };
  for (const Case& c : cases) {
    bool handled = false;
    std::vector<value> args = c.args;
    EXPECT_EQ(c.answer, json(callPresence(c.name, args, &handled))) << c.name;
    EXPECT_TRUE(handled) << c.name;
  }
  // None of them raised anything.
  EXPECT_TRUE(host.events.empty()) << host.events.front();
  // The history deletion is announced by the call itself.
  EXPECT_EQ("true", json(callPresence("presenceDeleteHistory", {value("sub-1"), value(7)})));
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(presence.history.deleted {"subscription_id":"sub-1","timestamp":"00000000000000000007"})"}),
      host.events);
  const value now = callPresence("presenceGetTimestamp", {});
  const std::string ts = aux::w2utf(now.get_item("timestamp").to_string());
  ASSERT_EQ(20u, ts.size());
  EXPECT_EQ(CPresenceUI::ID2STR(CPresenceUI::STR2ID(ts) >> 32),
            aux::w2utf(now.get_item("seconds").to_string()));
}

// A private chat with user 22 over the scripted server: what the scripts see
// of it and of the messages in it.
TEST_F(PresenceCall, PrivateChatWithAPeer) {
  startServer();
  addPeer(22);
  say(22, "hello");
  presenceServerPrefs("127.0.0.1", server->port(), "", true);
  callPresence("presenceConnect", {value("11"), value("secret"), value(true), value(false)});
  ASSERT_TRUE(teamtest::pumpUntil([&] { return host.has("presence.roster.loaded"); }))
      << server->log();
  const std::string jid = CPresenceUI::CID_2_STR(UCP::ChatID(11, 22));
  EXPECT_EQ("true", json(callPresence("presenceLoadRecent", {value(10)})));
  ASSERT_TRUE(teamtest::pumpUntil([&] { return presence->chatByJID(jid) != nullptr; }))
      << server->log();
  const value info = callPresence("presenceGetChatInfo", {value(jid.c_str())});
  EXPECT_EQ(jid, aux::w2utf(info.get_item("jid").to_string())) << json(info);
  EXPECT_EQ("false", json(callPresence("presenceIsChatMuted", {value(jid.c_str())})));
  // Sending: the pending message at once, the server's stamp later with the
  // pending one beside it.
  host.events.clear();
  const value sent =
      callPresence("presenceSendMessage", {value(jid.c_str()), value("hi"), value()});
  ASSERT_TRUE(sent.has_keys()) << json(sent);
  const std::string pending = aux::w2utf(sent.get_item("timestamp").to_string());
  ASSERT_TRUE(teamtest::pumpUntil([&] { return host.has("presence.chat.message.sent"); }))
      << server->log();
  std::string sentEvent;
  for (const std::string& e : host.events)
    if (e.rfind("presence.chat.message.sent ", 0) == 0) sentEvent = e;
  EXPECT_NE(std::string::npos, sentEvent.find("\"pending_timestamp\":\"" + pending + "\""))
      << sentEvent;
  // Sent: nothing is left to retry.
  EXPECT_EQ("undefined", json(callPresence("presenceRetryMessage",
                                           {value(jid.c_str()), value(pending.c_str())})));
  // Refused, then retried: the same pending message goes again, and is the
  // one the server stores and confirms.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"message-error","code":503,"text":"later"})"));
  const size_t refusedAt = server->eventCount();
  host.events.clear();
  const value again =
      callPresence("presenceSendMessage", {value(jid.c_str()), value("again"), value()});
  const std::string againTs = aux::w2utf(again.get_item("timestamp").to_string());
  ASSERT_TRUE(teamtest::pumpUntil(
      [&] { return !server->findEvents({"\"ev\":\"message-refused\""}, refusedAt).empty(); }));
  const value retried =
      callPresence("presenceRetryMessage", {value(jid.c_str()), value(againTs.c_str())});
  EXPECT_EQ(againTs, aux::w2utf(retried.get_item("timestamp").to_string())) << json(retried);
  ASSERT_TRUE(teamtest::pumpUntil([&] { return host.has("presence.chat.message.sent"); }))
      << server->log();
  for (const std::string& e : host.events)
    if (e.rfind("presence.chat.message.sent ", 0) == 0)
      EXPECT_NE(std::string::npos, e.find("\"pending_timestamp\":\"" + againTs + "\"")) << e;
  ASSERT_TRUE(teamtest::pumpUntil(
      [&] { return !server->findEvents({"\"ev\":\"stored\""}, refusedAt).empty(); }));
  EXPECT_EQ(1u, server->findEvents({"\"ev\":\"stored\""}, refusedAt).size());
  // The peer answers: received once.
  host.events.clear();
  say(22, "back");
  ASSERT_TRUE(teamtest::pumpUntil([&] { return host.has("presence.chat.message.received"); }));
  std::string received;
  for (const std::string& e : host.events)
    if (e.rfind("presence.chat.message.received ", 0) == 0) received = e;
  const value back = CPresenceUI::serializeMetaMessage(received.substr(received.find(' ') + 1));
  const std::string backTs = aux::w2utf(back.get_item("timestamp").to_string());
  ASSERT_EQ(20u, backTs.size()) << received;
  EXPECT_EQ("\"back\"",
            json(callPresence("presenceFindMessage", {value(jid.c_str()), value(backTs.c_str())})
                     .get_item("message")));
  // A reaction: answered by the event, not by the call.
  host.events.clear();
  EXPECT_EQ("undefined",
            json(callPresence("presenceReactToMessage",
                              {value(jid.c_str()), value(backTs.c_str()), value("1f44d")})));
  ASSERT_EQ(1u, host.events.size());
  EXPECT_EQ(0u, host.events[0].rfind("presence.chat.message.changed ", 0));
  EXPECT_NE(std::string::npos, host.events[0].find(R"("my_reaction":"1f44d")")) << host.events[0];
  EXPECT_EQ("undefined",
            json(callPresence("presenceReactToMessage",
                              {value(jid.c_str()), value(backTs.c_str()), value("zz")})));
  EXPECT_EQ(1u, host.events.size()) << "no hexadecimal number: nothing changes";
  // Muting goes to the server as the chat's configuration.
  EXPECT_EQ("true", json(callPresence("presenceMuteChat", {value(jid.c_str())})));
  EXPECT_EQ("true", json(callPresence("presenceIsChatMuted", {value(jid.c_str())})));
  // Title: raised at once, synchronously, by the call itself.
  host.events.clear();
  EXPECT_EQ("true", json(callPresence("presenceSetChatTitle", {value(jid.c_str()), value("T")})));
  ASSERT_FALSE(host.events.empty());
  EXPECT_EQ(0u, host.events[0].rfind("sync presence.chat.title.updated {\"jid\":\"" + jid, 0))
      << host.events[0];
  EXPECT_EQ("undefined", json(callPresence("presenceGetUserInfo", {value("0")})));
  const value me = callPresence("presenceGetUserInfo", {value("11")});
  EXPECT_EQ("\"11\"", json(me.get_item("jid")));
  // Deleting echoes the script's own argument.
  host.events.clear();
  EXPECT_EQ("true", json(callPresence("presenceDeleteChat", {value(jid.c_str())})));
  EXPECT_EQ((std::vector<std::string>{"presence.chat.delete {\"jid\":\"" + jid + "\"}"}),
            host.events);
  callPresence("presenceDisconnect", {});
  ASSERT_TRUE(teamtest::pumpUntil([&] { return presence->lastConnectionState() == 0; }));
}

// Adds a running storage client and a temporary folder to the handler fixture. The members are
// destroyed only after TearDown, so the silent server and the folder outlast the client that uses
// them.
class PresenceFiles : public PresenceHandler {
protected:
  void SetUp() override {
    // The base fixture comes up first and goes down last, so the handler is there for as long as
    // the storage client runs.
    PresenceHandler::SetUp();
    storage = FileStorage::FileStorageClient::instance();
    storage->initialize(silent.url().c_str(), "tok", "team-files");
    storage->start();
    storage->wait4Run();
  }
  void TearDown() override {
    // Stopped before it is released; the storage pointer must not be used after the release.
    storage->stop(true);
    FileStorage::FileStorageClient::release();
    PresenceHandler::TearDown();
  }
  // A file of that size that takes no disk.
  std::string sparse(const std::string& name, off_t size) {
    const std::string path = files.file(name);
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // ftruncate stretches the empty file to the wanted size without writing data. If open failed,
    // fd is -1 and this check fails too, so it covers both calls.
    EXPECT_EQ(0, ::ftruncate(fd, size));
    ::close(fd);
    return path;
  }
  // Takes the upload and never answers: it stays under way until stopped.
  testsupport::SilentServer silent;
  FileStorage::FileStorageClient* storage = nullptr;
  testsupport::TempDir files;
};

TEST_F(PresenceFiles, UploadsUpToThreeHundredMebibytes) {
  // 300 * 1024 * 1024 is 314572800, the largest size accepted; the second file is one byte over.
  const std::string limit = sparse("limit.bin", 314572800);
  const std::string over = sparse("over.bin", 314572801);
  // Exactly the limit: sent (the "file://" form names the same file).
  const value up = callPresence(
      "presenceUploadFile", {value(("file://" + limit).c_str()), value(""), value(1), value("x")});
  EXPECT_EQ("\"pending\"", json(up.get_item("error_code"))) << json(up);
  const std::string id = aux::w2utf(up.get_item("id").to_string());
  EXPECT_EQ(36u, id.size());
  EXPECT_EQ("\"limit.bin\"", json(up.get_item("name")));
  EXPECT_EQ("\"" + files.path() + "\"", json(up.get_item("directory")));
  EXPECT_EQ("\"file://" + limit + "\"", json(up.get_item("path")));
  EXPECT_TRUE(up.get_item("message").is_undefined()) << "no chat: no file message";
  ASSERT_EQ(1u, host.events.size());
  // The event carries the same object as the answer, so the two texts must match exactly.
  EXPECT_EQ("presence.file.upload " + json(up), host.events[0]);
  // Stopped while under way.
  const value stop = callPresence("presenceStopLoader", {value(id.c_str())});
  // Success depends on the upload still being under way, which holds because the server never
  // answers it.
  EXPECT_EQ("{\"id\":\"" + id + "\",\"success\":true}", json(stop));
  ASSERT_EQ(2u, host.events.size());
  EXPECT_EQ("presence.file.loading.stop " + json(stop), host.events[1]);
  // One byte more, a missing file, a relative path: nothing starts or is
  // announced.
  struct Case {
    std::string path;
    const char* code;
  };
  const Case cases[] = {{over, "\"too_large\""},
                        {files.file("missing.bin"), "\"failed\""},
                        {"limit.bin", "\"failed\""},
                        {files.path() + "/../" + files.path() + "/limit.bin", "\"failed\""}};
  for (const Case& c : cases) {
    const value r =
        callPresence("presenceUploadFile", {value(c.path.c_str()), value(""), value(), value()});
    EXPECT_EQ(c.code, json(r.get_item("error_code"))) << c.path;
    // A refused upload gets an empty id, so there is nothing that could later be stopped.
    EXPECT_EQ("\"\"", json(r.get_item("id"))) << c.path;
  }
  // Still the two events from the first upload and its stop.
  EXPECT_EQ(2u, host.events.size()) << host.events.back();
}

TEST_F(PresenceFiles, DownloadsAndRenamesTakeOnlyAbsolutePathsWithoutDotComponents) {
  for (const std::string& path : {std::string("a/b.txt"), std::string("file://./b.txt"),
                                  files.path() + "/../x/b.txt", files.path() + "/./b.txt"}) {
    value p = value::make_map();
    p.set_item("path", value(path.c_str()));
    p.set_item("sid", value("sid-1"));
    const value r = callPresence("presenceDownloadFile", {p});
    EXPECT_EQ("\"\"", json(r.get_item("id"))) << path;
  }
  EXPECT_TRUE(host.events.empty()) << host.events.front();
  // A good path is queued under a fresh id and announced.
  value p = value::make_map();
  p.set_item("path", value(("file://" + files.file("sid-1") + "/b.txt").c_str()));
  p.set_item("sid", value("sid-1"));
  p.set_item("jid", value(""));
  const value r = callPresence("presenceDownloadFile", {p});
  EXPECT_EQ(36u, aux::w2utf(r.get_item("id").to_string()).size()) << json(r);
  EXPECT_EQ("\"" + files.file("sid-1") + "/b.txt\"", json(r.get_item("path")));
  EXPECT_EQ("\"" + files.file("sid-1") + "\"", json(r.get_item("directory")));
  ASSERT_EQ(1u, host.events.size());
  EXPECT_EQ("presence.file.download " + json(r), host.events[0]);
  // Stops the queued download directly in the storage client, so it does not run on through the
  // rename checks.
  storage->stopLoader(aux::w2utf(r.get_item("id").to_string()));

  // Local renames into the download folder / sid / name layout.
  const std::string old = files.file("old.txt");
  std::ofstream(old) << "x";
  const std::string moved = files.file("sid-2") + "/old.txt";
  struct Case {
    std::string from, to;
    const char* answer;
  };
  // The order matters: the successful rename comes last because it takes old.txt away, and the
  // refused rows before it need that file in place.
  const Case cases[] = {
      {old, old, R"({"isOk":false,"reason":"Source and destination folders are equal"})"},
      {files.file("none.txt"), moved, R"({"isOk":false,"reason":"Source is not found"})"},
      {old, files.path() + "/../escape.txt", R"({"isOk":false,"reason":"Invalid path"})"},
      {"old.txt", moved, R"({"isOk":false,"reason":"Invalid path"})"},
      {old, moved, R"({"isOk":true,"reason":""})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.answer, json(callPresence("presenceRenameFileLocal",
                                          {value(c.from.c_str()), value(c.to.c_str())})))
        << c.from << " -> " << c.to;
  struct stat st;
  ASSERT_EQ(0, ::stat(moved.c_str(), &st));
  ASSERT_EQ(0, ::stat(files.file("sid-2").c_str(), &st));
  // The rename made the sid-2 folder, and its mode must be exactly 0764. A plain mkdir with that
  // mode under a umask of 022 would give 0744. The mask 0777 drops the file type bits from
  // st_mode.
  EXPECT_EQ(0764u, st.st_mode & 0777);
  // The source must be gone, which tells a move from a copy.
  EXPECT_NE(0, ::stat(old.c_str(), &st));
}

} // namespace
