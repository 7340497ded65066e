#pragma once

// A listener that writes every call it receives as one line of text, and
// each acknowledgement received as a line of its own: written on the
// session's thread, waited for from any.

#include "SPP/Misc.h"
#include "support/Transcript.h"

#include <string>
#include <vector>

namespace spptest {

inline std::string u(uint64_t v) {
  return std::to_string(v);
}

class Recorder : public SPP::FrameParserListener {
public:
  testsupport::Transcript calls;
  testsupport::Transcript acks;
  void add(const std::string& s) { calls.add(s); }

  void onACKReceived() override { acks.add("ack"); }
  void onHello(const SPP::HelloCmd& c) override {
    add("hello v=" + u(c.version) + " name=" + c.myName + " sub=" + c.subscriptionId +
        " tok=" + c.subscriptionToken + " app=" + c.app + " ua=" + c.ua);
  }
  void onWelcome(const SPP::WelcomeCmd& c) override {
    add("welcome v=" + u(c.version) + " sid=" + c.sid + " key=" + c.key + " url=" + c.myURL +
        " sbc=" + c.sbc + " did=" + c.confDID + " io=" + u(c.ioTimeout) +
        " wait=" + u(c.sessionWaitTime));
  }
  void onRefer(const std::string& url) override { add("refer " + url); }
  void onRegister(const std::string& p) override { add("register " + p); }
  void onRegistered(const std::string& p) override { add("registered " + p); }
  void onReady(const std::string& p) override { add("ready " + p); }
  void onSubscriptionChanged() override { add("subscription-changed"); }
  void onDevice(const SPP::DeviceInfo& d) override {
    add("device " + d.appId + " " + d.appUID + " " + d.stdToken + " " + d.voipToken);
  }
  void onHistoryLoad(uint64_t from, uint32_t limit) override {
    add("history-load " + u(from) + " " + u(limit));
  }
  void onHistoryItem(const SPP::HistoryItem& h) override {
    add("history-item " + u(h.id) + " " + u(h.mtime) + " new=" + u(h.isNew) + " dir=" + u(h.dir) +
        " st=" + std::to_string(h.status) + " start=" + u(h.startTime) +
        " ans=" + std::to_string(h.answerMS) + " stop=" + std::to_string(h.stopMS) + " " + h.local +
        " " + h.remote + " " + h.remoteName + " " + h.destination);
  }
  void onHistoryLoadStatus(uint32_t count, uint64_t last) override {
    add("history-load-status " + u(count) + " " + u(last));
  }
  void onCHIMarkOld(uint64_t id) override { add("chi-mark-old " + u(id)); }
  void onCHIDelete(uint64_t id) override { add("chi-delete " + u(id)); }
  void onCHIClear(uint64_t m) override { add("chi-clear " + u(m)); }
  void onVMailLoad() override { add("vmail-load"); }
  void onVoiceMail(const SPP::VoiceMail& v) override {
    add("voice-mail " + v.id + " new=" + u(v.isNew) + " " + v.caller + " " + v.callerName + " " +
        u(v.callId) + " " + u(v.callTime) + " " + u(v.duration) + " " + v.url +
        " ts=" + v.transcriptStatus + " tu=" + v.transcriptURL);
  }
  void onVoiceMailListEnd(uint32_t c, uint32_t m) override { add("vml-end " + u(c) + " " + u(m)); }
  void onVMMarkOld(const std::string& id) override { add("vm-mark-old " + id); }
  void onVMDelete(const std::string& id) override { add("vm-delete " + id); }
  void onVMDeleteAll() override { add("vm-delete-all"); }
  void onRecLoad() override { add("rec-load"); }
  void onRecording(const SPP::Recording& r) override {
    add("recording " + r.id + " " + u(r.callId) + " " + r.remote + " " + r.remoteName + " " +
        u(r.startTime) + " " + u(r.duration) + " " + r.url);
  }
  void onRecListEnd(uint32_t c, uint32_t m) override { add("rec-list-end " + u(c) + " " + u(m)); }
  void onRecDelete(const std::string& id) override { add("rec-delete " + id); }
  void onRecDeleteAll() override { add("rec-delete-all"); }
  void onLoadRecentChats() override { add("load-recent-chats"); }
  void onLoadChatHistory(const std::string& r, uint32_t limit) override {
    add("load-chat-history " + r + " " + u(limit));
  }
  void onChat(const std::string& r, uint32_t t) override { add("chat " + r + " " + u(t)); }
  void onChatListEnd(uint32_t c, uint32_t t) override { add("chat-list-end " + u(c) + " " + u(t)); }
  void onSMS(const SPP::SMSMessage& m) override {
    std::string s = "sms " + m.id + " " + m.local + " " + m.remote + " dir=" + u(m.dir) +
                    " st=" + std::to_string(m.status) + " " + u(m.startTime) + " " + u(m.stopTime) +
                    " text=" + m.text + " reason=" + m.reason + " live=" + u(m.live) +
                    " new=" + u(m.isNew) + " media=";
    for (const auto& x : m.media)
      s += "[" + x + "]";
    add(s);
  }
  void onChatHistoryEnd(const std::string& r, uint32_t c, uint32_t t) override {
    add("chat-history-end " + r + " " + u(c) + " " + u(t));
  }
  void onSendSMS(const std::string& r, const std::string& t, const std::string& url) override {
    add("send-sms " + r + " " + t + " " + url);
  }
  void onMarkSMS(const std::string& id, const std::string& r) override {
    add("mark-sms " + id + " " + r);
  }
  void onDeleteSMS(const std::string& id, const std::string& p) override {
    add("delete-sms [" + id + "] [" + p + "]");
  }
  void onCall(const SPP::CallInfo& c) override {
    add("call " + u(c.id) + " dir=" + u(c.dir) + " st=" + u(c.status) + " " + c.local + " " +
        c.remote + " " + c.remoteName + " " + c.remoteProfile + " " + c.destination + " " +
        c.reason);
  }
  void onStartCall(const SPP::StartCall& c) override {
    add("start-call " + c.phone + " " + c.to + " " + c.destination);
  }
  void onAcceptCall(uint64_t id, const std::string& d) override {
    add("accept-call " + u(id) + " " + d);
  }
  void onTransferCall(const SPP::TransferCall& c) override {
    add("transfer-call " + u(c.callId) + " " + u(c.toCall) + " " + c.toNumber);
  }
  void onDropCall(uint64_t id) override { add("drop-call " + u(id)); }
  void onDetachCall(uint64_t id) override { add("detach-call " + u(id)); }
  void onNumberLookupRequest(const SPP::LookupRequest& r) override {
    add("lookup-request " + r.id + " " + r.request + " " + r.status + " " + u(r.profile) + " " +
        u(r.price));
  }
  void onNumberLookupResponse(const SPP::LookupResponse& r) override {
    add("lookup-response " + r.id + " " + r.request + " " + r.response + " " + r.inCountry + " " +
        r.name + " " + r.profile + " call=" + r.callPrice + " sms=" + r.smsPrice + " " + r.status);
  }
  void onBye(const std::string& r) override { add("bye [" + r + "]"); }
};

} // namespace spptest
