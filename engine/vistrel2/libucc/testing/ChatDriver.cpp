// One chat account as a process of its own, for the tests that kill and
// restart a client: the chat model of one user (its chat loop and a UI loop)
// in a private chat with one peer, on an outbox file, driven by JSON-line
// commands on stdin; its events go to stdout as JSON lines.
//
// vx_ucc_chat_driver --port N --uid U --peer P --outbox FILE --storage URL
//
// Commands ("cmd"):
//   send {text}          a message; "accepted" once its outbox row is written
//   file {path}          a message with that one file; "accepted" with its name
//   react {text, code}   a reaction on the newest message with that text
//   offline              disconnects and stays so
//   history              pages the whole history in, then one "item" a message
//                        (oldest first) and "history-end"
//   quit                 disconnects and exits
// Events ("ev"): ready, accepted {text}, sent {text}, received {text},
// reacted {text, ok}, up-finished, item {ts, text, mine, meta, emoji:
// "uid:code,..."}, history-end {count}, history-fail.

#include "ASIO/Processor.h"
#include "UCC/Client.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/NetClient.h"
#include "Utils/SOM.h"
#include "JSON/Entry.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex g_out;

std::string quoted(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// One event line; `fields` is the rest of the object (",\"k\":v...").
void emit(const char* ev, const std::string& fields = std::string()) {
  const std::string line = std::string("{\"ev\":\"") + ev + "\"" + fields + "}\n";
  std::lock_guard<std::mutex> g(g_out);
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

// The first item's name of an attachment meta (how the tests name a file
// message), read by pattern.
std::string fileName(const std::string& meta) {
  const size_t at = meta.find("\"name\":\"");
  if (at == std::string::npos) return std::string();
  const size_t from = at + 8, end = meta.find('"', from);
  return end == std::string::npos ? std::string() : meta.substr(from, end - from);
}

std::string labelOf(const UCC::UI::AMessage* m) {
  return m->text.empty() && !m->meta.empty() ? fileName(m->meta) : m->text;
}

class DriverChat : public UCC::UI::AChat {
public:
  using AChat::AChat;
  void onNewMessage(UCC::UI::AMessage* m, bool history) override {
    if (!history && !(m->flags & UCC::UI::AMessage::MF_MINE))
      emit("received", ",\"text\":" + quoted(labelOf(m)));
  }
  void onMessageSent(UCC::UI::AMessage* m, uint64_t previous) override {
    emit("sent", ",\"text\":" + quoted(labelOf(m)));
    AChat::onMessageSent(m, previous);
  }
  void onHistoryLoaded(uint32_t) override {
    if (!paging) return;
    if (!messages.historyComplete) {
      messages.loadHistory(500);
      return;
    }
    paging = false;
    uint32_t n = 0;
    for (UCC::UI::AMessage* m = messages.history.head; m; m = m->newer) {
      if (m->type != 3) continue;
      std::string emoji;
      for (const UCC::MsgEmoji& e : m->emoji)
        emoji += (emoji.empty() ? "" : ",") + std::to_string(e.uid) + ":" + std::to_string(e.code);
      emit("item", ",\"ts\":\"" + std::to_string(m->ts) + "\",\"text\":" + quoted(labelOf(m)) +
                       ",\"mine\":" + ((m->flags & UCC::UI::AMessage::MF_MINE) ? "true" : "false") +
                       ",\"meta\":" + quoted(m->meta) + ",\"emoji\":" + quoted(emoji));
      ++n;
    }
    emit("history-end", ",\"count\":" + std::to_string(n));
  }
  void onLoadHistoryFailed(uint32_t, const std::string&) override { emit("history-fail"); }
  bool paging = false;
};

class DriverList : public UCC::UI::AChatsList {
public:
  DriverList(UCC::UI::NetClient* nc, uint64_t peer) : AChatsList(nc), m_peer(peer) {}
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    return new DriverChat(info, nc);
  }
  void onClientReady() override {
    AChatsList::onClientReady();
    if (!chat) {
      chat = static_cast<DriverChat*>(startPrivateChat(m_peer));
      emit("ready");
    }
  }
  DriverChat* chat = nullptr;

private:
  const uint64_t m_peer;
};

class DriverClient : public UCC::UI::AClient {
public:
  DriverClient(ASIO::Processor& chatLoop, ASIO::Processor& ui, uint64_t peer)
      : AClient(chatLoop.ioService(), 1), m_ui(ui), m_peer(peer) {}
  ~DriverClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new DriverList(nc, m_peer);
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>& fn) override {
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
  void onUploadFinished(UCC::UI::AttachmentUploader*) override { emit("up-finished"); }
  DriverChat* chat() const { return static_cast<DriverList*>(chatsList)->chat; }

private:
  ASIO::Processor& m_ui;
  const uint64_t m_peer;
};

template <class Fn> auto onLoop(ASIO::Processor& loop, Fn fn) -> decltype(fn()) {
  std::promise<decltype(fn())> p;
  boost::asio::post(loop.ioService(), [&] { p.set_value(fn()); });
  return p.get_future().get();
}

const char* arg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  std::fprintf(stderr, "missing %s\n", name);
  std::exit(2);
}

// Runs one command on the UI loop; false for "quit".
bool run(DriverClient& c, const JSON::Object& d) {
  const std::string cmd = d.string("cmd");
  if (cmd == "quit") return false;
  DriverChat* chat = c.chat();
  if (cmd == "send") {
    const std::string text = d.string("text");
    chat->sendMessage(text);
    emit("accepted", ",\"text\":" + quoted(text));
  } else if (cmd == "file") {
    const std::string path = d.string("path");
    chat->sendFiles({path}, 1, "");
    emit("accepted", ",\"text\":" + quoted(path.substr(path.find_last_of('/') + 1)));
  } else if (cmd == "react") {
    const std::string text = d.string("text");
    UCC::UI::AMessage* m = chat->messages.history.tail;
    while (m && labelOf(m) != text)
      m = m->older;
    if (m && !m->isPending()) chat->setMsgEmoji(m, d.u32("code"));
    emit("reacted",
         ",\"text\":" + quoted(text) + ",\"ok\":" + (m && !m->isPending() ? "true" : "false"));
  } else if (cmd == "offline") {
    c.disconnect();
  } else if (cmd == "history") {
    chat->paging = true;
    if (chat->messages.historyComplete)
      chat->onHistoryLoaded(0);
    else
      chat->messages.loadHistory(500);
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  const unsigned port = static_cast<unsigned>(std::atoi(arg(argc, argv, "--port")));
  const uint64_t uid = std::strtoull(arg(argc, argv, "--uid"), nullptr, 10);
  const uint64_t peer = std::strtoull(arg(argc, argv, "--peer"), nullptr, 10);
  const std::string outbox = arg(argc, argv, "--outbox");
  const std::string storage = arg(argc, argv, "--storage");
  Utils::SOM::instance()->initAll();
  ASIO::Processor chatLoop("driver-chat"), ui("driver-ui");
  for (ASIO::Processor* p : {&chatLoop, &ui}) {
    p->start();
    p->wait4Run();
  }
  std::unique_ptr<DriverClient> client;
  onLoop(ui, [&] {
    client.reset(new DriverClient(chatLoop, ui, peer));
    client->init("driver-" + std::to_string(uid), false);
    client->reconnectScalePercent = 1;
    client->storageInfo.url = storage;
    client->storageInfo.containerSid = "chat-files";
    if (!client->openOutbox(outbox)) std::exit(3);
    UCC::ConnectionInfo i;
    i.host = "127.0.0.1";
    i.port = port;
    i.login = std::to_string(uid);
    i.password = "secret";
    client->connect(i, true);
    return 0;
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    JSON::Object d;
    bool ok = false;
    try {
      ok = d.parse(Utils::EString(line)) && !d.string("cmd").empty();
    } catch (const std::exception&) {
    }
    if (!ok) {
      emit("bad-command", ",\"line\":" + quoted(line));
      continue;
    }
    if (!onLoop(ui, [&] { return run(*client, d); })) break;
  }
  onLoop(ui, [&] {
    client->disconnect();
    return 0;
  });
  // The disconnection's last steps run on both loops before the client goes.
  for (int i = 0; i < 3; ++i) {
    onLoop(chatLoop, [] { return 0; });
    onLoop(ui, [] { return 0; });
  }
  onLoop(ui, [&] {
    client.reset();
    return 0;
  });
  chatLoop.stop(true);
  ui.stop(true);
  return 0;
}
