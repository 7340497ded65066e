// The presence handler's frame with a recording host: its call table by name
// and count, the connect and reset rules (the team client it makes, the
// record, the shared instance), the roster queue and its "compound" flush
// over a TLS login to the scripted chat server, and the error mapping.

#include "UI/handlers/PresenceUI.h"

#include "PresenceHandlerFixture.h"

#include "FileStorage/FileStorageClient.h"
#include "Team/TeamClientSharedInstance.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using sciter::value;
using namespace presencetest;

TEST_F(PresenceHandler, CallsAreHandledOnlyByExactNameAndCount) {
  const auto calls = CPresenceUI::scriptCalls();
  // Every call of the tray document's scripts, the two sends counted apart,
  // and the Retry of a line not sent.
  ASSERT_EQ(87u, calls.size());
  const std::set<std::pair<std::string, unsigned>> rows(calls.begin(), calls.end());
  EXPECT_EQ(calls.size(), rows.size()) << "one row per name and count";
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first + "/" + std::to_string(c.second));
    // One argument more or fewer, where no row takes that count: not this
    // handler's call, nothing written.
    for (unsigned argc : {c.second + 1, c.second ? c.second - 1 : c.second + 2}) {
      if (rows.count({c.first, argc})) continue;
      std::vector<value> args(argc);
      bool handled = true;
      EXPECT_EQ("\"untouched\"", json(callPresence(c.first.c_str(), args, &handled)));
      EXPECT_FALSE(handled);
    }
  }
  bool handled = true;
  std::vector<value> five(5);
  EXPECT_EQ("\"untouched\"", json(callPresence("presenceSendMessage", five, &handled)));
  EXPECT_FALSE(handled);
  // Names are case-sensitive and whole.
  for (const char* name : {"PresenceDisconnect", "presenceDisconnec", "presenceDisconnectX", ""}) {
    EXPECT_EQ("\"untouched\"", json(callPresence(name, {}, &handled))) << name;
    EXPECT_FALSE(handled) << name;
  }
  // Without a team client the calls that need one still answer true.
  EXPECT_EQ("true", json(callPresence("presenceDisconnect", {}, &handled)));
  EXPECT_TRUE(handled);
  EXPECT_EQ("true", json(callPresence("presenceSetOnlineStatus", {value(3), value("away")})));
  EXPECT_EQ("true", json(callPresence("presenceAddToFavorites", {value("12")})));
  EXPECT_EQ("true", json(callPresence("presenceSetChatTitle", {value("0011"), value("t")})));
  EXPECT_TRUE(host.events.empty()) << host.events.front();
  EXPECT_EQ(R"({"gigabytes":0,"megabytes":0,"kilobytes":1,"bytes":0})",
            json(callPresence("presenceGetFileSize", {value("1536")})));
  EXPECT_EQ(R"({"gigabytes":0,"megabytes":0,"kilobytes":0,"bytes":1000})",
            json(callPresence("presenceGetFileSize", {value(1000)})));
}

TEST_F(PresenceHandler, ConnectMakesOneClientPerCredentialsAndAlwaysAsksForTls) {
  // Empty login or password: nothing stored, made or sent.
  callPresence("presenceConnect", {value(""), value("pw"), value(false), value(false)});
  callPresence("presenceConnect", {value("al"), value(), value(false), value(false)});
  EXPECT_EQ(nullptr, presence->teamClient());
  EXPECT_TRUE(presence->connectionInfo().login.empty());

  callPresence("presenceConnect", {value("al"), value("pw"), value(false), value(false)});
  Team::TeamClient* first = presence->teamClient();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, Team::TeamClientSharedInstance::get());
  EXPECT_EQ(first, ChatMixer::instance()->tcClient);
  EXPECT_EQ(FileStorage::FileStorageClient::instance(), first->attachmentListener);
  EXPECT_EQ(FileStorage::FileStorageClient::instance()->storageInfo().url, first->storageInfo.url);
  const UCC::ConnectionInfo& rec = presence->connectionInfo();
  EXPECT_EQ("al", rec.login);
  EXPECT_EQ("pw", rec.password);
  EXPECT_FALSE(rec.loginFlag);
  EXPECT_EQ("127.0.0.1", rec.host);
  // An empty domain still asks for TLS: the transport checks the host.
  EXPECT_TRUE(rec.useTLS);
  EXPECT_EQ("", rec.tlsDomain);
  EXPECT_FALSE(rec.allowPlainLogin);
  EXPECT_TRUE(first->autoReconnect);
  EXPECT_EQ(rec.host, first->connectionInfo.host);

  // Same credentials: the same client, connected again with a fresh record.
  presenceServerPrefs("127.0.0.1", 0, "chat.example", false);
  callPresence("presenceConnect", {value("al"), value("pw"), value(1), value(false)});
  EXPECT_EQ(first, presence->teamClient());
  EXPECT_EQ(0u, presence->connectionInfo().port);
  EXPECT_EQ("chat.example", presence->connectionInfo().tlsDomain);
  EXPECT_TRUE(presence->connectionInfo().loginFlag);

  struct Case {
    const char* login;
    const char* password;
    value reset;
    bool replaced;
  };
  const Case cases[] = {
      {"al", "pw", value(false), false},   {"al", "other", value(false), true},
      {"bo", "other", value(false), true}, {"bo", "other", value(true), true},
      {"bo", "other", value(1), true},     {"bo", "other", value("1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.login) + "/" + c.password + " reset " + json(c.reset));
    Team::TeamClient* before = presence->teamClient();
    callPresence("presenceConnect", {value(c.login), value(c.password), value(false), c.reset});
    Team::TeamClient* after = presence->teamClient();
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(c.replaced, after != before);
    EXPECT_EQ(after, Team::TeamClientSharedInstance::get());
    EXPECT_EQ(after, ChatMixer::instance()->tcClient);
    EXPECT_EQ(c.login, presence->connectionInfo().login);
    EXPECT_EQ(0, presence->lastConnectionState());
  }

  // Plain only when the setting asks for it.
  presenceServerPrefs("127.0.0.1", presenceClosedPort(), "", true);
  callPresence("presenceConnect", {value("bo"), value("other"), value(false), value(false)});
  EXPECT_FALSE(presence->connectionInfo().useTLS);
  EXPECT_TRUE(presence->connectionInfo().allowPlainLogin);

  // The handler goes: nobody finds its client any more.
  presence.reset();
  EXPECT_EQ(nullptr, Team::TeamClientSharedInstance::get());
  EXPECT_EQ(nullptr, ChatMixer::instance()->tcClient);
}

TEST_F(PresenceHandler, QueuedEventsWaitForTheFlushAndSurviveAReset) {
  presence->FlushEvents();
  EXPECT_TRUE(host.events.empty());
  presence->SendEvent(u"presence.group.add", CPresenceUI::createGroup(0, ""), true);
  value d = value::make_map();
  d.set_item("n", value(1));
  presence->SendEvent(u"presence.contact.update", d, true);
  presence->SendEvent(u"presence.chat.delete", d, false);
  EXPECT_EQ((std::vector<std::string>{R"(presence.chat.delete {"n":1})"}), host.events);
  // The caller's object is not changed by queueing it.
  EXPECT_EQ(R"({"n":1})", json(d));
  callPresence("presenceConnect", {value("al"), value("pw"), value(false), value(false)});
  callPresence("presenceConnect", {value("al"), value("pw2"), value(false), value(false)});
  EXPECT_EQ(2u, presence->queuedEvents());
  presence->FlushEvents();
  ASSERT_EQ(2u, host.events.size());
  EXPECT_EQ(R"(compound {"events":[{"id":0,"name":"","number":0,"online":0,)"
            R"("eventId":"presence.group.add"},{"n":1,"eventId":"presence.contact.update"}]})",
            host.events[1]);
  EXPECT_EQ(0u, presence->queuedEvents());
  presence->FlushEvents();
  EXPECT_EQ(2u, host.events.size());
}

TEST_F(PresenceHandler, ErrorsCarryTheServerBitApart) {
  struct Case {
    uint32_t code;
    const char* expected;
  };
  const Case cases[] = {
      {0x10005, R"({"level":3,"opCode":2,"opInfo":"login","errCode":65541,"errInfo":"no",)"
                R"("serverSide":false,"serverSideCode":65541})"},
      {0x800000 | 403, R"({"level":3,"opCode":2,"opInfo":"login","errCode":8389011,)"
                       R"("errInfo":"no","serverSide":true,"serverSideCode":403})"},
  };
  for (const Case& c : cases) {
    host.events.clear();
    RefObj::Ptr<UCC::Error> e(new UCC::Error(3), RefCounting::Adopt);
    e->category = 2;
    e->message = "login";
    e->code = c.code;
    e->details = "no";
    presence->onTeamClientError(e.get());
    EXPECT_EQ((std::vector<std::string>{std::string("presence.error ") + c.expected}), host.events);
  }
  host.events.clear();
  presence->onTeamClientError(nullptr);
  EXPECT_TRUE(host.events.empty());
}

// A first login over TLS (the test CA's certificate, checked against the
// host since no domain is set): the states go out at once; the group and the
// users known between the accepted login and the established session wait
// and arrive in one "compound" event after state 5 and before
// "presence.roster.loaded"; a user after that goes out at once. The own
// status then goes out synchronously and the own contact at once.
TEST_F(PresenceHandler, FirstLoginDeliversTheRosterInOneCompoundEvent) {
  testsupport::TempDir pki;
  testsupport::TestCA root(pki.file("root"), "Presence Test Root");
  const testsupport::TestCA::Cert cert =
      root.issue("chat", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
  setenv("SSL_CERT_FILE", root.certFile().c_str(), 1);
  startServer({"--tls-cert", cert.chainFile, "--tls-key", cert.keyFile, "--login-mode", "accept"});
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"roster","uid":11,"contacts":[{"uid":22,"aid":40,"name":"Bob","group":5}]})"));
  presenceServerPrefs("localhost", server->port(), "", false);
  callPresence("presenceConnect", {value("11"), value("secret"), value(true), value(false)});
  ASSERT_TRUE(teamtest::pumpUntil([&] { return presence->lastConnectionState() == 4; }))
      << server->log();
  EXPECT_FALSE(server->waitEvent("\"ev\":\"tls\"").empty());
  // Held: the group waits for the session.
  EXPECT_EQ(1u, presence->queuedEvents());
  EXPECT_FALSE(host.has("compound"));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"login-final"})"));
  ASSERT_TRUE(teamtest::pumpUntil([&] { return host.has("presence.group.expand"); }))
      << server->log();
  const std::vector<std::string> names = host.names();
  const std::vector<std::string> expected = {"presence.state_changed",
                                             "presence.state_changed",
                                             "presence.state_changed",
                                             "presence.state_changed",
                                             "compound",
                                             "presence.roster.loaded",
                                             "presence.group.expand"};
  ASSERT_EQ(expected, names) << ::testing::PrintToString(host.events);
  std::vector<int> states;
  for (size_t i = 0; i < 4; ++i)
    states.push_back(std::stoi(host.events[i].substr(host.events[i].find("\"state\":") + 8)));
  EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), states);
  // My user exists only once the session is established.
  EXPECT_EQ(std::string::npos, host.events[2].find(R"("user":)"));
  EXPECT_NE(std::string::npos, host.events[3].find(R"("jid":"11","user":{"id":)"));
  // The group first, then the users in arrival order.
  const std::string& compound = host.events[4];
  EXPECT_EQ(0u, compound.find(R"(compound {"events":[{"id":0,"name":"","number":0,"online":0,)"
                              R"("eventId":"presence.group.add"},{"group_id":0,"items":[{"id":)"))
      << compound;
  EXPECT_NE(std::string::npos, compound.find(R"("jid":"11")")) << compound;
  EXPECT_EQ(0u, presence->queuedEvents());
  EXPECT_EQ(5, presence->lastConnectionState());
  // The roster's contact came after the session: at once.
  EXPECT_NE(std::string::npos, host.events[6].find(R"("jid":"22","name":"Bob")")) << host.events[6];

  host.events.clear();
  callPresence("presenceSetOnlineStatus", {value(3), value("lunch")});
  // My entry changes at once (the users list tells), then the status event
  // runs the scripts, then my contact follows.
  ASSERT_EQ(
      (std::vector<std::string>{"presence.contact.update", "sync presence.online_status.update",
                                "presence.contact.update"}),
      host.names())
      << ::testing::PrintToString(host.events);
  EXPECT_EQ(R"(sync presence.online_status.update {"code":3,"text":"lunch"})", host.events[1]);
  for (size_t i : {0, 2})
    EXPECT_NE(std::string::npos, host.events[i].find(R"("jid":"11")"));
  EXPECT_NE(std::string::npos, host.events[2].find(R"("online_status":3)")) << host.events[2];
  EXPECT_FALSE(server->waitEvent("\"text\":\"lunch\"").empty()) << server->log();
  callPresence("presenceDisconnect", {});
  ASSERT_TRUE(teamtest::pumpUntil([&] { return presence->lastConnectionState() == 0; }));

  // Connecting again with the same credentials keeps the client; with its
  // users known, no new group is added.
  Team::TeamClient* client = presence->teamClient();
  host.events.clear();
  callPresence("presenceConnect", {value("11"), value("secret"), value(true), value(false)});
  EXPECT_EQ(client, presence->teamClient());
  ASSERT_TRUE(teamtest::pumpUntil([&] { return presence->lastConnectionState() == 4; }))
      << server->log();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"login-final"})"));
  ASSERT_TRUE(teamtest::pumpUntil([&] { return host.has("presence.roster.loaded"); }))
      << ::testing::PrintToString(host.events);
  EXPECT_EQ(std::string::npos, ::testing::PrintToString(host.events).find("presence.group.add"))
      << ::testing::PrintToString(host.events);
  callPresence("presenceDisconnect", {});
  ASSERT_TRUE(teamtest::pumpUntil([&] { return presence->lastConnectionState() == 0; }));
}

} // namespace
