// The chats mixer over soft-phone chats: placement and ties, re-placement,
// paging, removal posted, client replacement and a detached client.

#include "ASIO/Processor.h"
#include "ChatsMixer/AChatsMixer.h"
#include "ChatsMixer/SPAdapters.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ChatsMixer;

// Queues user-interface calls; the test runs them with drain().
class TestMixer : public AChatsMixer {
public:
  void io_postUICall(const boost::function<void()>& fn) override {
    std::lock_guard<std::mutex> g(mutex);
    queued.push_back(fn);
  }
  size_t drain() {
    std::vector<boost::function<void()>> now;
    {
      std::lock_guard<std::mutex> g(mutex);
      now.swap(queued);
    }
    for (auto& fn : now)
      fn();
    return now.size();
  }
  void onChatAdded(AChatProxy* c, uint32_t position) override {
    log.push_back("added " + name(c) + " " + std::to_string(position));
  }
  void onChatMoved(AChatProxy* c, uint32_t position) override {
    log.push_back("moved " + name(c) + " " + std::to_string(position));
  }
  void onChatUpdated(AChatProxy* c) override { log.push_back("updated " + name(c)); }
  void onChatRemoved(AChatProxy* c) override {
    log.push_back("removed " + name(c) + (c->spChat ? " with chat" : " without chat"));
  }
  void onRecentLoaded(uint32_t count) override { log.push_back("loaded " + std::to_string(count)); }
  static std::string name(AChatProxy* c) { return c->spChat ? c->spChat->number() : "?"; }
  // Keys from head to tail, in Unix seconds.
  std::vector<unsigned> keys() const {
    std::vector<unsigned> out;
    for (AChatProxy* c = head; c; c = c->next)
      out.push_back(static_cast<unsigned>(c->laTime() >> 32));
    return out;
  }

  std::mutex mutex;
  std::vector<boost::function<void()>> queued;
  std::vector<std::string> log;
};

class ChatsMixerTest : public ::testing::Test {
protected:
  void SetUp() override {
    loop.start();
    loop.wait4Run();
    mixer.reset(new TestMixer);
    client = new ASPClient(io, mixer.get());
    mixer->replaceSoftPhoneClient(client, true);
    client->init();
  }
  void TearDown() override {
    mixer.reset();
    chats.clear();
    loop.stop(true);
  }
  // A chat of the client's list kind, kept by the test.
  ASPChat* chat(const std::string& number, unsigned lastTime) {
    chats.emplace_back(mixer->createSPChat(number, lastTime));
    return chats.back().get();
  }
  AChatProxy* add(const std::string& number, unsigned lastTime) {
    AChatProxy* p = mixer->createChatProxy(chat(number, lastTime), nullptr);
    mixer->addNewChat(p);
    return p;
  }
  ASPChatsList* list() const { return dynamic_cast<ASPChatsList*>(client->chatList()); }

  // The soft-phone client's event loop.
  ASIO::Processor loop{"spc-mixer"};
  boost::asio::io_context& io = loop.ioService();
  // Chats outlive the mixer's entries (declared before the mixer).
  std::vector<std::unique_ptr<ASPChat>> chats;
  std::unique_ptr<TestMixer> mixer;
  ASPClient* client = nullptr;
};

TEST_F(ChatsMixerTest, PlacementBehindEqualKeys) {
  ASSERT_NE(nullptr, list());
  add("30", 30);
  EXPECT_EQ(mixer->head, mixer->tail);
  add("10", 10);
  add("20a", 20);
  add("20b", 20);
  EXPECT_EQ((std::vector<unsigned>{30, 20, 20, 10}), mixer->keys());
  AChatProxy* p = add("20c", 20);
  EXPECT_EQ((std::vector<std::string>{"added 30 0", "added 10 1", "added 20a 1", "added 20b 2",
                                      "added 20c 3"}),
            mixer->log);
  EXPECT_EQ(p, mixer->findByObjectId(p->objectId));
  EXPECT_EQ(5u, mixer->chatsById.size());
}

TEST_F(ChatsMixerTest, RePlacement) {
  AChatProxy* lone = add("lone", 5);
  mixer->fixUpChatPosition(lone);
  EXPECT_EQ((std::vector<std::string>{"added lone 0"}), mixer->log);
  // The head ties with the second entry: they swap, reported as a move to 1.
  AChatProxy* second = add("tie", 5);
  mixer->log.clear();
  mixer->fixUpChatPosition(lone);
  EXPECT_EQ((std::vector<std::string>{"moved lone 1"}), mixer->log);
  EXPECT_EQ(second, mixer->head);
  EXPECT_EQ(lone, mixer->tail);
  // A newer activity moves an entry to the front.
  AChatProxy* old = add("old", 1);
  ASSERT_TRUE(old->spChat->syncTS(9));
  mixer->log.clear();
  list()->onChatUpdated(old->spChat);
  EXPECT_EQ((std::vector<std::string>{"moved old 0"}), mixer->log);
  EXPECT_EQ((std::vector<unsigned>{9, 5, 5}), mixer->keys());
}

TEST_F(ChatsMixerTest, RemovalIsReportedThenTheEntryGoesLater) {
  ASPChat* c = chat("15550001", 7);
  list()->onNewChatAdded(c);
  ASSERT_NE(nullptr, c->proxy);
  AChatProxy* entry = c->proxy;
  const uint32_t id = entry->objectId;
  list()->onChatRemoved(c);
  // The application saw the chat still attached; the entry is gone from the
  // list and map but deleted only by the posted call.
  EXPECT_EQ((std::vector<std::string>{"added 15550001 0", "removed 15550001 with chat"}),
            mixer->log);
  EXPECT_EQ(nullptr, mixer->findByObjectId(id));
  EXPECT_EQ(nullptr, mixer->head);
  EXPECT_EQ(nullptr, c->proxy);
  EXPECT_EQ(1u, mixer->drain());
}

TEST_F(ChatsMixerTest, PagingWithoutWaitingPostsTheEnd) {
  // Not started: nothing to wait for; the end is posted, never inline.
  mixer->loadMore(20);
  EXPECT_TRUE(mixer->log.empty());
  EXPECT_EQ(1u, mixer->drain());
  EXPECT_EQ((std::vector<std::string>{"loaded 0"}), mixer->log);
  EXPECT_TRUE(mixer->isAllChatsLoaded());
}

TEST_F(ChatsMixerTest, PagingWaitsForTheSoftPhoneList) {
  client->connect(SPC::ConnectInfo(), false);
  mixer->loadMore(20);
  EXPECT_EQ(AChatsMixer::PL_SOFT_PHONE, mixer->pendingLoads);
  EXPECT_FALSE(mixer->isAllChatsLoaded());
  mixer->loadMore(20); // refused while the page is open
  list()->onRecentLoaded(7);
  EXPECT_EQ((std::vector<std::string>{"loaded 7"}), mixer->log);
  list()->onRecentLoaded(3); // late: ignored
  EXPECT_EQ(1u, mixer->log.size());
  // Replacing the client by none closes an open page.
  mixer->loadMore(20);
  EXPECT_EQ(AChatsMixer::PL_SOFT_PHONE, mixer->pendingLoads);
  mixer->replaceSoftPhoneClient(nullptr, true);
  client = nullptr;
  EXPECT_EQ(0u, mixer->pendingLoads);
  mixer->drain();
  EXPECT_EQ((std::vector<std::string>{"loaded 7", "loaded 0"}), mixer->log);
  mixer->loadMore(5);
  mixer->drain();
  EXPECT_EQ("loaded 0", mixer->log.back());
}

TEST_F(ChatsMixerTest, ReplacementRemovesEntriesAndDetachedClientPostsNothing) {
  add("a", 3);
  add("b", 2);
  mixer->log.clear();
  ASPClient* old = client;
  std::unique_ptr<ASPClient> keep(old);
  ASPClient* next = new ASPClient(io, mixer.get());
  mixer->replaceSoftPhoneClient(next, false);
  client = next;
  EXPECT_EQ((std::vector<std::string>{"removed a with chat", "removed b with chat"}), mixer->log);
  EXPECT_EQ(nullptr, mixer->head);
  EXPECT_TRUE(mixer->chatsById.empty());
  // The detached client's user-interface calls go nowhere.
  bool ran = false;
  old->io_postUICall([&ran] { ran = true; });
  EXPECT_EQ(0u, mixer->drain());
  EXPECT_FALSE(ran);
  // Its list no longer reports to the mixer.
  EXPECT_EQ(nullptr, dynamic_cast<ASPChatsList*>(old->chatList())->mixer);
  old->destroy();
}

} // namespace

namespace {

// The list against the rule it keeps, on many ties: a new entry goes behind
// every entry of an equal or greater key; an updated one stays only strictly
// between its neighbours' keys, else goes behind its equals again (reported
// as a move with its new position, also when that is the same); removals
// close the gap. Positions and the order from head to tail are compared
// after every step.
TEST_F(ChatsMixerTest, OrderTiesAndMovesAgainstTheRuleOnRandomSteps) {
  std::mt19937 rng(11);
  std::vector<AChatProxy*> model;
  auto key = [](AChatProxy* p) { return p->laTime(); };
  auto placeInModel = [&](AChatProxy* p) {
    size_t j = 0;
    while (j < model.size() && key(model[j]) >= key(p))
      ++j;
    model.insert(model.begin() + static_cast<long>(j), p);
    return static_cast<uint32_t>(j);
  };
  auto order = [&] {
    std::vector<AChatProxy*> out;
    for (AChatProxy* c = mixer->head; c; c = c->next)
      out.push_back(c);
    return out;
  };
  for (int i = 0; i < 300; ++i) {
    mixer->log.clear();
    AChatProxy* p = add("c" + std::to_string(i), rng() % 40);
    const uint32_t expected = placeInModel(p);
    ASSERT_EQ(
        (std::vector<std::string>{"added c" + std::to_string(i) + " " + std::to_string(expected)}),
        mixer->log);
  }
  ASSERT_EQ(model, order());
  for (int step = 0; step < 2000; ++step) {
    mixer->log.clear();
    const size_t i = rng() % model.size();
    AChatProxy* p = model[i];
    if (step % 7 == 6) {
      // A removal.
      mixer->removeChat(p);
      model.erase(model.begin() + static_cast<long>(i));
      p->destroyChatProxy();
      AChatProxy* q = add("n" + std::to_string(step), rng() % 40);
      placeInModel(q);
    } else {
      // A newer activity (or the same: a re-placement without a change).
      const unsigned now = p->spChat->lastTime();
      if (step % 3) ASSERT_TRUE(p->spChat->syncTS(now + rng() % 5 + 1));
      const uint64_t t = key(p);
      const bool stays =
          (i == 0 || t < key(model[i - 1])) && (i + 1 == model.size() || t > key(model[i + 1]));
      mixer->fixUpChatPosition(p);
      if (stays) {
        EXPECT_TRUE(mixer->log.empty()) << step;
      } else {
        model.erase(model.begin() + static_cast<long>(i));
        const uint32_t j = placeInModel(p);
        ASSERT_EQ(
            (std::vector<std::string>{"moved " + p->spChat->number() + " " + std::to_string(j)}),
            mixer->log)
            << step;
      }
    }
    ASSERT_EQ(model, order()) << step;
    ASSERT_EQ(mixer->head, model.front());
    ASSERT_EQ(mixer->tail, model.back());
  }
}

} // namespace
