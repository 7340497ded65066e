#pragma once

// Chat-model objects for the presence objects' suites: a chat client that is
// never connected (signed in as user 11), its network loop on a thread of the
// test, and users as the model makes them.

#include "UCC/ContactStatus.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/Users.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace presencemodel {

// The network side's loop (its close waits for that thread).
struct ChatLoop {
  ChatLoop() : guard(io.get_executor()), thread([this] { io.run(); }) {}
  ~ChatLoop() {
    guard.reset();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::thread thread;
};

class OfflineChatClient : public UCC::UI::AClient {
public:
  explicit OfflineChatClient(boost::asio::io_context& io) : AClient(io, 0) {}
  ~OfflineChatClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>&) override {}
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
};

class OfflineModel {
public:
  static const uint64_t kMe = 11;
  OfflineModel() : client(loop.io), net(client.netClient) { net->myUID = kMe; }
  RefObj::Ptr<UCC::UI::AUser> user(uint64_t uid, int status, std::vector<uint64_t> groups) {
    RefObj::Ptr<UCC::UI::AUserInfo> info(new UCC::UI::AUserInfo(uid, nullptr), RefCounting::Adopt);
    info->info.displayName = "Bo \xc3\xa9";
    info->info.firstName = "Bo";
    info->info.lastName = "E";
    info->info.email = "bo@example.com";
    info->info.groups = groups;
    UCC::ContactStatus* s = new UCC::ContactStatus();
    s->code = static_cast<UCC::ContactStatusCode>(status);
    info->status = RefObj::ConstPtr<UCC::ContactStatus>(s, RefCounting::Adopt);
    return RefObj::Ptr<UCC::UI::AUser>(new UCC::UI::AUser(info.get(), net.get()),
                                       RefCounting::Adopt);
  }

  ChatLoop loop;
  OfflineChatClient client;
  RefObj::Ptr<UCC::UI::NetClient> net;
};

} // namespace presencemodel
