/*
 * Pages through the messages of a chat that match a text, and through the history around a single
 * hit. In a request, search() or loadMore() sets pending, send() registers a tracker whose
 * callbacks lead to onMessage() and onStatus(), and a finished status moves fromTS to where the
 * next page starts. getResultFor() turns a found message into a result object, which repeats this
 * scheme separately for each direction with its own LoadState. While the client is not ready,
 * pending simply stays set, and onClientReady() sends what is waiting.
 */
#include "UCC/UI/Search.h"

#include "Log/Log.h"
#include "UCC/Client.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/RequestTracker.h"

namespace UCC {
namespace UI {

namespace {

// Together with searchLo() splits a stamp for the "%u.%u" log format: 0x0000000500000007 prints as
// 5.7.
unsigned searchHi(uint64_t ts) {
  return static_cast<unsigned>(ts >> 32);
}
unsigned searchLo(uint64_t ts) {
  return static_cast<unsigned>(ts);
}

// Puts a found message in place; false (logged, released) for a stamp the
// list holds already.
bool putFound(MessagesHistory& h, AMessage* m, const char* who) {
  // A page asked for twice, or one that includes the hit a result starts with, can bring a stamp
  // already listed.
  if (h.findMessage(m->ts)) {
    VXLOG(Log::PNC, "%s duplicated message %u.%u found", who, searchHi(m->ts), searchLo(m->ts));
    m->release();
    return false;
  }
  h.putMessage(m, h.findPosition(m->ts), true);
  return true;
}

} // namespace

// ---------------------------------------------------------------- request

std::atomic<int32_t> ASearchRequest::s_objectsCount{0};

ASearchRequest::ASearchRequest(NetClient* nc, const UCP::ChatID& id) : client(nc), chatID(id) {
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::ASearchRequest[%p]::ASearchRequest()", static_cast<void*>(this));
  nc->ui_addSearchRequest(this);
}

ASearchRequest::~ASearchRequest() {
  VXLOG(Log::MA1, "UCC::UI::ASearchRequest[%p]::~ASearchRequest()", static_cast<void*>(this));
  reset();
  s_objectsCount.fetch_sub(1);
}

const char* ASearchRequest::typeText(uint32_t type) {
  switch (type) {
  case SCT_MESSAGE:
    return "message";
  case SCT_FILE:
    return "file";
  case SCT_URL:
    return "url";
  default:
    return "";
  }
}

// An override may build its own message class. putFound() takes over the returned reference,
// either for the list or to release it.
AMessage* ASearchRequest::createMessage(const MessageInfo& info) {
  return new AMessage(info);
}

ASearchResult* ASearchRequest::createResult(const AMessage& m) {
  return new ASearchResult(client.get(), chatID, m);
}

void ASearchRequest::onNewMessage(AMessage*) {}
void ASearchRequest::onSearchFinished(uint32_t) {}

void ASearchRequest::onSearchFailed(uint32_t code, const std::string& t) {
  VXLOG(Log::PNC, "UCC::UI::ASearchRequest::onSearchFailed(%u, %s)", code, t.c_str());
}

// Leaves pending and locked alone, since a request already sent may still be answered. Pointers
// obtained from getResultFor() outlive this call only if their holder took a reference.
void ASearchRequest::reset() {
  while (AMessage* m = history.head) {
    history.unlink(m);
    m->release();
  }
  history.count = 0;
  history.firstTS = 0;
  for (auto& r : results)
    r.second->release();
  results.clear();
}

void ASearchRequest::search(const std::string& t, SearchContentType type, uint32_t count,
                            const std::string& e) {
  reset();
  // With 20 pending and a new count of 50, pending becomes 50 and the object is locked: the first
  // request's messages are ignored, and its status unlocks the object and sends the second.
  if (pending) {
    locked = true;
    VXLOG(Log::DBG, "UCC::UI::ASearchRequest have pending request, lock this object");
  }
  fromTS = 0;
  contentType = type;
  text = t;
  ext = e;
  pending = count;
  endReached = false;
  if (client->ui_isReady() && !locked) send();
}

void ASearchRequest::send() {
  if (!pending) {
    VXLOG(Log::PNC, "UCC::UI::ASearchRequest try found zero items");
    return;
  }
  VXLOG(Log::DBG, "UCC::UI send search request [%s], ext [%s] from %u.%u", text.c_str(),
        ext.c_str(), searchHi(fromTS), searchLo(fromTS));
  RequestTrackersMap* rtm = client->ui_rtm();
  // pending stays set here, so onClientReady() can try again.
  if (!rtm || !client->uccClient) return;
  const uint32_t id =
      client->uccClient->searchMessage(chatID, text, ext, typeText(contentType), fromTS, pending);
  // The callbacks hold a reference, so the request lives as long as its tracker does.
  RefObj::Ptr<ASearchRequest> self(this);
  rtm->putRequestTracker(new F2RequestTracker(
      id, [self](const ProgressStatus& s) { self->onStatus(s); },
      [self](const MessageInfo& i) { self->onMessage(i); }));
}

void ASearchRequest::onMessage(const MessageInfo& info) {
  if (closed) {
    VXLOG(Log::DBG, "Ignore message for closed search request");
    return;
  }
  if (locked) {
    VXLOG(Log::DBG, "UCC::UI::ASearchRequest ignore message, request is locked");
    return;
  }
  AMessage* m = createMessage(info);
  // After a false return m has been released and must not be touched.
  if (!putFound(history, m, "UCC::UI::ASearchRequest")) return;
  onNewMessage(m);
}

void ASearchRequest::onStatus(const ProgressStatus& s) {
  RefObj::Ptr<ASearchRequest> hold(this);
  if (closed) {
    VXLOG(Log::DBG, "Ignore status for closed search request");
    return;
  }
  // This status, done or failed, ends the replaced request. pending already holds the new count,
  // so it is kept and sent rather than cleared.
  if (locked) {
    VXLOG(Log::DBG, "UCC::UI::ASearchRequest ignore status, request is locked");
    locked = false;
    if (client->ui_isReady()) send();
    return;
  }
  if (s.state == PS_DONE) {
    const uint32_t received = static_cast<uint32_t>(s.value);
    VXLOG(Log::DBG, "UCC::UI::ASearchRequest::completed(%u, %u.%u)", received,
          searchHi(s.timestamp), searchLo(s.timestamp));
    // Must come before pending is cleared. With 20 asked, 13 received means the end; 20 received
    // leaves it open, so the end may show only through a further, empty page.
    endReached = received < pending;
    // Cleared before the notification, so that an override can call loadMore() from inside it
    // without being turned away.
    pending = 0;
    if (s.timestamp) fromTS = s.timestamp;
    onSearchFinished(received);
  } else {
    // fromTS does not move on failure, so a following loadMore() asks for the same page again.
    pending = 0;
    onSearchFailed(s.errorCode, s.errorText);
  }
}

void ASearchRequest::loadMore(uint32_t count) {
  if (pending) {
    VXLOG(Log::PNC, "UCC::UI::ASearchRequest::loadMore(%u) - ignored, already have pending request",
          count);
    return;
  }
  pending = count;
  if (client->ui_isReady()) send();
}

// Does not recall a request already sent; its late replies are dropped by the closed checks in
// onMessage() and onStatus().
void ASearchRequest::close() {
  if (closed) return;
  closed = true;
  client->ui_delSearchRequest(this);
}

// Results are created on first demand and kept by stamp, so a second call returns the same object
// with the pages it has loaded. The map owns the reference, not the caller.
ASearchResult* ASearchRequest::getResultFor(uint64_t ts) {
  auto it = results.find(ts);
  if (it != results.end()) return it->second;
  AMessage* m = history.findMessage(ts);
  if (!m) {
    VXLOG(Log::PNC, "UCC::UI::ASearchRequest result and message not found for %lu",
          static_cast<unsigned long>(ts));
    return nullptr;
  }
  ASearchResult* r = createResult(*m);
  results[ts] = r;
  return r;
}

void ASearchRequest::onClientReady() {
  RefObj::Ptr<ASearchRequest> hold(this);
  // The replaced request's status is no longer waited for. fromTS moves only with a finished page,
  // so an interrupted page is asked for in full and putFound() drops what had already arrived.
  locked = false;
  if (pending) send();
  for (auto& r : results)
    r.second->onClientReady();
}

// ---------------------------------------------------------------- result

std::atomic<int32_t> ASearchResult::s_objectsCount{0};

ASearchResult::ASearchResult(NetClient* nc, const UCP::ChatID& id, const AMessage& hit)
    : client(nc), chatID(id) {
  s_objectsCount.fetch_add(1);
  // The hit is cloned because the original stays linked in the request's list, which releases it
  // on its own.
  AMessage* copy = hit.clone();
  history.putMessage(copy, nullptr, true);
  prev.backward = true;
  // Both directions start at the hit; next keeps the default backward = false.
  prev.anchorTS = next.anchorTS = hit.ts;
  VXLOG(Log::MA1, "UCC::UI::ASearchResult[%p]::ASearchResult()", static_cast<void*>(this));
}

ASearchResult::~ASearchResult() {
  VXLOG(Log::MA1, "UCC::UI::ASearchResult[%p]::~ASearchResult()", static_cast<void*>(this));
  while (AMessage* m = history.head) {
    history.unlink(m);
    m->release();
  }
  s_objectsCount.fetch_sub(1);
}

AMessage* ASearchResult::createMessage(const MessageInfo& info) {
  return new AMessage(info);
}

void ASearchResult::onNewMessage(AMessage*) {}
void ASearchResult::onLoadFinished(bool, uint32_t) {}

void ASearchResult::onLoadFailed(bool backward, uint32_t code, const std::string& t) {
  VXLOG(Log::FLT, "UCC::UI::ASearchResult::onSearchFailed(%i, %u, %s)", backward ? 1 : 0, code,
        t.c_str());
}

void ASearchResult::loadMorePrev(uint32_t count) {
  loadMore(prev, count);
}

void ASearchResult::loadMoreNext(uint32_t count) {
  loadMore(next, count);
}

// Each direction allows one request at a time, but an older and a newer page may be pending
// together.
void ASearchResult::loadMore(LoadState& s, uint32_t count) {
  if (s.pending) {
    VXLOG(Log::PNC, "UCC::ASearchResult::loadMore(%i) ignored, have pending request",
          s.backward ? 1 : 0);
    return;
  }
  s.pending = count;
  if (client->ui_isReady()) send(s);
}

void ASearchResult::send(LoadState& s) {
  if (!s.pending) {
    VXLOG(Log::PNC, "UCC::UI::ASearchResult zero reuquest for %i", s.backward ? 1 : 0);
    return;
  }
  RequestTrackersMap* rtm = client->ui_rtm();
  if (!rtm || !client->uccClient) return;
  const uint32_t id =
      client->uccClient->loadHistoryForChat(chatID, s.anchorTS, s.pending, s.backward ? -1 : 1);
  RefObj::Ptr<ASearchResult> self(this);
  const bool backward = s.backward;
  rtm->putRequestTracker(new F2RequestTracker(
      id, [self, backward](const ProgressStatus& st) { self->onStatus(backward, st); },
      [self](const MessageInfo& i) { self->onMessage(i); }));
}

// Messages of both directions arrive here alike; the stamp alone decides their place in the list.
void ASearchResult::onMessage(const MessageInfo& info) {
  AMessage* m = createMessage(info);
  if (!putFound(history, m, "UCC::UI::ASearchResult")) return;
  // Both references keep the messages alive through the notifications, even if the first override
  // removes them from the list.
  RefObj::Ptr<AMessage> keep(m);
  AMessage* marker = info.chat ? history.fixMessage(m, info.chat) : nullptr;
  RefObj::Ptr<AMessage> keepMarker(marker);
  onNewMessage(m);
  if (marker) onNewMessage(marker);
}

void ASearchResult::onStatus(bool backward, const ProgressStatus& st) {
  RefObj::Ptr<ASearchResult> hold(this);
  LoadState& s = backward ? prev : next;
  if (st.state == PS_DONE) {
    const uint32_t received = static_cast<uint32_t>(st.value);
    VXLOG(Log::DBG, "UCC::UI::ASearchResult::onLoadStatus(%i, %u, %u.%u)", backward ? 1 : 0,
          received, searchHi(st.timestamp), searchLo(st.timestamp));
    // Needs the old pending: 30 asked and 30 received keeps hasMore true, 12 received makes it
    // false.
    s.hasMore = received >= s.pending;
    s.pending = 0;
    if (st.timestamp) s.anchorTS = st.timestamp;
    onLoadFinished(backward, received);
  } else {
    s.pending = 0;
    onLoadFailed(backward, st.errorCode, st.errorText);
  }
}

void ASearchResult::onClientReady() {
  RefObj::Ptr<ASearchResult> hold(this);
  if (prev.pending) send(prev);
  if (next.pending) send(next);
}

} // namespace UI
} // namespace UCC
