#pragma once

// What the SMS-chat and mixer suites share: the soft-phone client's loops
// and the scripted SPP server (SMS conversations and look-ups kept there), a
// mixer base whose UI calls run on the UI loop, and a listener that records
// every SMS relay as a line.

#include "SMSChat.h"

#include "ChatsMixer/AChatsMixer.h"
#include "SpcTestClient.h"
#include "support/Transcript.h"

#include <boost/asio/post.hpp>

#include <string>
#include <vector>

namespace smstest {

using namespace spctest;

// Lines: "new <text> loaded|live", "sent <text> <pending stamp's high half>",
// "changed <id> <status>", "removed <id>", "history <key> <count>",
// "pulled <text>", "pulled-end <count> older|newer". Written on the UI loop,
// waited for from the test's thread.
class SmsRecorder : public softphone::SMSListener {
public:
  void onSMSNewMessage(softphone::SMSChat*, SPC::AChat::Message* m, bool loaded) override {
    lines.add("new " + m->sms.text + (loaded ? " loaded" : " live"));
  }
  void onSMSSent(softphone::SMSChat*, SPC::AChat::Message* m, uint64_t pending) override {
    lines.add("sent " + m->sms.text + " " + std::to_string(pending >> 32));
    pendingStamps.push_back(pending);
  }
  void onSMSChanged(softphone::SMSChat*, SPC::AChat::Message* m) override {
    lines.add("changed " + m->sms.id + " " + std::to_string(m->sms.status));
  }
  void onSMSRemoved(softphone::SMSChat*, SPC::AChat::Message* m) override {
    lines.add("removed " + m->sms.id);
  }
  void onSMSHistoryLoaded(softphone::SMSChat* c, uint32_t count) override {
    lines.add("history " + c->key() + " " + std::to_string(count));
  }
  void onSMSMessagePulled(softphone::SMSChat*, SPC::AChat::Message* m) override {
    lines.add("pulled " + m->sms.text);
  }
  void onSMSHistoryPulled(softphone::SMSChat*, uint32_t count, bool older) override {
    lines.add("pulled-end " + std::to_string(count) + (older ? " older" : " newer"));
  }
  testsupport::Transcript lines;
  std::vector<uint64_t> pendingStamps; // the UI loop's own
};

// The server's stored conversations as a command: chats of {remote,
// lastTime, messages (JSON text of the array)}.
struct StoredChat {
  std::string remote;
  unsigned lastTime;
  std::string messages; // a JSON array
};
inline std::string smsChatsCommand(const std::vector<StoredChat>& chats) {
  std::string out = R"({"cmd":"sms-chats","chats":[)";
  for (size_t i = 0; i < chats.size(); ++i) {
    if (i) out += ",";
    out += R"({"remote":")" + chats[i].remote + R"(","lastTime":)" +
           std::to_string(chats[i].lastTime) + R"(,"messages":)" +
           (chats[i].messages.empty() ? "[]" : chats[i].messages) + "}";
  }
  return out + "]}";
}
// n incoming messages "t<first>".."t<first+n-1>", one second apart from t0.
inline std::string numberedMessages(unsigned first, unsigned n, unsigned t0) {
  std::string out = "[";
  for (unsigned i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"id":"h)" + std::to_string(first + i) + R"(","text":"t)" +
           std::to_string(first + i) + R"(","startTime":)" + std::to_string(t0 + i) + "}";
  }
  return out + "]";
}

// A client of the mixer's SDK base on the scripted server. The derived
// fixture's mixer makes the chats.
class SmsServerTest : public SpcServerTest {
protected:
  // The mixer's soft-phone client, made and connected on the UI loop; the
  // chats come from `mixer`.
  void connectClient(ChatsMixer::AChatsMixer* mixer) {
    const SPC::ConnectInfo i = info();
    onUI([&] {
      spClient = new ChatsMixer::ASPClient(io.ioService(), mixer);
      mixer->replaceSoftPhoneClient(spClient, true);
      spClient->init();
      spClient->connect(i, false);
      return 0;
    });
  }
  // The chat of a number once the client has it, or null after the wait.
  SPC::AChat* waitChat(const std::string& number) {
    SPC::AChat* found = nullptr;
    waitFor([&] {
      found = onUI([&] {
        return spClient && spClient->chatList() ? spClient->chatList()->findChat(number) : nullptr;
      });
      return found != nullptr;
    });
    return found;
  }
  ChatsMixer::ASPClient* spClient = nullptr;
};

} // namespace smstest
