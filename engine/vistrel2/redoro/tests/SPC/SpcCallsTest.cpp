// Calls end to end, checked as the commands the scripted server receives.

#include "SpcTestClient.h"

namespace {

using namespace spctest;

class SpcCalls : public SpcServerTest {
protected:
  SPC::ACall* call(uint64_t id) {
    return onUI([this, id] { return client->findCall(id); });
  }
  template <class Fn> void onCall(uint64_t id, Fn fn) {
    onUI([&] {
      SPC::ACall* c = client->findCall(id);
      EXPECT_NE(nullptr, c) << id;
      if (c) fn(c);
      return 0;
    });
  }
  void incoming(uint64_t id, const std::string& status = "ringing",
                const std::string& dest = "cconf:77") {
    send("<call id=\"" + std::to_string(id) + "\" dir=\"in\" status=\"" + status +
         "\" local=\"15551234567\" remote=\"1555000" + std::to_string(id) + "\" destination=\"" +
         dest + "\"/>");
    ASSERT_TRUE(waitFor([&] { return call(id) != nullptr; }));
  }
};

TEST_F(SpcCalls, OutgoingCallHeldUntilReadyThenConfirmedAndFinished) {
  startServer();
  makeClient();
  // Dialled right after connecting (in display form), before the number is
  // ready.
  const SPC::ConnectInfo i = info();
  onUI([this, &i] {
    client->connect(i, true);
    SPC::StartCallRequest r;
    r.to = "+1 (555) 777-8888";
    r.destinationType = SPC::DT_CCONF;
    r.destination = "12";
    client->startCall(r);
    return 0;
  });
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  const std::string start = waitCmd("start-call");
  ASSERT_FALSE(start.empty()) << server->log();
  EXPECT_NE(start.find("\"phone\":\"15551234567\""), std::string::npos);
  EXPECT_NE(start.find("\"destination\":\"cconf:12\""), std::string::npos);
  EXPECT_EQ(1u, count({"\"tag\":\"start-call\""}));
  // The service reports the number by its digits.
  send("<call id=\"31\" dir=\"out\" status=\"new\" local=\"15551234567\" remote=\"15557778888\"/>");
  ASSERT_TRUE(waitFor([&] { return call(31) != nullptr; }));
  EXPECT_EQ(0u, onUI([this] { return client->pendingCalls().empty() ? 0u : 1u; }));
  EXPECT_EQ(0u, count({"\"tag\":\"drop-call\""}));
  send("<call id=\"31\" status=\"ringing\"/>");
  send("<call id=\"31\" status=\"established\" remoteName=\"Bob\"/>");
  send("<call id=\"31\" status=\"finished\" reason=\"hangup\"/>");
  ASSERT_TRUE(waitEvent("call-finished 31 hangup"));
  const auto ev = events();
  std::vector<std::string> calls;
  for (const auto& e : ev)
    if (e.find("call") != std::string::npos) calls.push_back(e);
  EXPECT_EQ((std::vector<std::string>{"call-changed 31 1", "call-changed 31 3", "call-changed 31 4",
                                      "call-finished 31 hangup"}),
            calls);
}

TEST_F(SpcCalls, UnknownNewCallIsDroppedAndIgnored) {
  ready();
  send("<call id=\"41\" dir=\"out\" status=\"new\" remote=\"19999\"/>");
  const std::string drop = waitCmd("drop-call");
  ASSERT_FALSE(drop.empty());
  EXPECT_NE(drop.find("\"id\":\"41\""), std::string::npos);
  send("<call id=\"41\" status=\"ringing\"/><call id=\"41\" status=\"finished\"/>");
  send("<call id=\"41\" status=\"ringing\"/>"); // no longer ignored: a new call
  ASSERT_TRUE(waitEvent("new-call 41"));
  EXPECT_EQ(1u, onUI([this] { return client->events.count("new-call 41"); }));
}

TEST_F(SpcCalls, IncomingAcceptTransferMergeMeetingDrop) {
  ready();
  incoming(51);
  EXPECT_TRUE(hasEvent("new-call 51"));
  onCall(51, [](SPC::ACall* c) { c->accept(""); });
  std::string acc = waitCmd("accept-call");
  EXPECT_NE(acc.find("\"id\":\"51\""), std::string::npos);
  EXPECT_NE(acc.find("\"phone\":\"15551234567\""), std::string::npos);
  EXPECT_NE(acc.find("\"destination\":\"cconf:77\""), std::string::npos);

  size_t mark = server->eventCount();
  onCall(51, [](SPC::ACall* c) { c->blindTransfer("+1 555 000 9999"); });
  std::string t = waitCmd("transfer-call", mark);
  EXPECT_NE(t.find("\"callId\":\"51\""), std::string::npos);
  // The number goes out without the blanks it was typed with.
  EXPECT_NE(t.find("\"toNumber\":\"+15550009999\""), std::string::npos);
  EXPECT_EQ(t.find("toCall"), std::string::npos);

  mark = server->eventCount();
  onCall(51, [](SPC::ACall* c) { c->moveToMeeting("123", "4567"); });
  acc = waitCmd("accept-call", mark);
  EXPECT_NE(acc.find("\"destination\":\"meeting:123_4567\""), std::string::npos);

  // Merge two calls: the first becomes master with gcconf, both directed there.
  incoming(52, "established", "cconf:202");
  send("<call id=\"51\" status=\"established\"/>");
  ASSERT_TRUE(waitEvent("call-changed 51 4"));
  mark = server->eventCount();
  onUI([this] {
    SPC::ACall::mergeCalls(client->findCall(51), client->findCall(52));
    return 0;
  });
  ASSERT_TRUE(waitCount({"\"tag\":\"accept-call\""}, 2, mark));
  EXPECT_EQ(2u, count({"\"tag\":\"accept-call\"", "\"destination\":\"gcconf:77\""}, mark));
  // Established calls change destination with an empty phone.
  EXPECT_EQ(2u, count({"\"tag\":\"accept-call\"", "\"phone\":\"\""}, mark));
  onCall(52, [](SPC::ACall* c) {
    EXPECT_TRUE(c->is(SPC::ACall::Slave));
    EXPECT_EQ(51u, c->masterCallId);
  });

  // Dropping the master alone hands the conference over.
  mark = server->eventCount();
  onCall(51, [](SPC::ACall* c) {
    SPC::ACall* m = c->drop(false);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(52u, m->id);
    EXPECT_TRUE(m->is(SPC::ACall::Master));
  });
  std::string d = waitCmd("drop-call", mark);
  EXPECT_NE(d.find("\"id\":\"51\""), std::string::npos);
  mark = server->eventCount();
  onCall(52, [](SPC::ACall* c) { c->detach(true); });
  d = waitCmd("detach-call", mark);
  EXPECT_NE(d.find("\"id\":\"52\""), std::string::npos);
}

TEST_F(SpcCalls, WarmTransferLinksTheLegs) {
  ready();
  incoming(61, "established");
  onCall(61, [](SPC::ACall* c) {
    SPC::StartCallRequest r;
    r.to = "15550002222";
    r.destinationType = SPC::DT_CCONF;
    r.destination = "5";
    SPC::ACall* b = c->startWarmTransfer(r);
    EXPECT_TRUE(b->is(SPC::ACall::TransferLeg));
    EXPECT_EQ(61u, b->transferCallId);
  });
  ASSERT_FALSE(waitCmd("start-call").empty());
  send("<call id=\"62\" dir=\"out\" status=\"new\" remote=\"15550002222\"/>");
  ASSERT_TRUE(waitFor([&] { return call(62) != nullptr; }));
  onCall(61, [](SPC::ACall* c) { EXPECT_EQ(62u, c->transferCallId); });
  onCall(61, [](SPC::ACall* c) { c->completeWarmTransfer(); });
  const std::string t = waitCmd("transfer-call");
  EXPECT_NE(t.find("\"callId\":\"62\""), std::string::npos);
  EXPECT_NE(t.find("\"toCall\":\"61\""), std::string::npos);
  // A leg finished for another reason clears the other's mark.
  send("<call id=\"62\" status=\"finished\" reason=\"busy\"/>");
  ASSERT_TRUE(waitEvent("call-finished 62 busy"));
  onCall(61, [](SPC::ACall* c) {
    EXPECT_FALSE(c->is(SPC::ACall::TransferLeg));
    EXPECT_EQ(0u, c->transferCallId);
  });
}

// A new session after a loss: its "ready" finishes the calls the service did
// not report again, as "lost"; a call it reported survives.
TEST_F(SpcCalls, ReconnectFinishesUnconfirmedCallsAsLost) {
  ready();
  incoming(71, "established");
  incoming(72, "established");
  ASSERT_TRUE(server->commandOk(R"({"cmd":"forget"})"));
  // The new session's welcome is held back until the service reported 72.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"set","register":false})"));
  const size_t mark = server->eventCount();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  const std::string reg = waitCmd("register", mark);
  ASSERT_FALSE(reg.empty()) << server->log();
  send("<call id=\"72\" dir=\"in\" status=\"established\" remote=\"15550072\"/>"
       "<registered phone=\"15551234567\"/><ready phone=\"15551234567\"/>");
  ASSERT_TRUE(waitEvent("call-finished 71 lost"));
  EXPECT_FALSE(hasEvent("call-finished 72"));
  EXPECT_NE(nullptr, call(72));
  EXPECT_TRUE(hasEvent("error 4 404 Session not found"));
}

} // namespace
