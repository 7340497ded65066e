/*
 * Keeps one SMS conversation in step with the service. A message written here joins the list at
 * once as unposted and is sent by a posted command; records coming back through processSMSMessage
 * confirm it, update a known message, insert a new one or remove one. A disconnect marks messages
 * stale, and the next history load clears the mark on those it mentions and removes the rest.
 * Changes are reported through virtual hooks, several of which pass them to the chat list.
 */
#include "SPC/AChat.h"

#include "Log/Log.h"
#include "SPC/AChatList.h"
#include "SPC/AClient.h"
#include "SPC/Misc.h"
#include "SPC/NetClient.h"

namespace SPC {

namespace {
// Identity of message objects; used on the UI side only.
uint32_t s_messageSeq = 0;
// Start time of a message not yet posted; being the largest 32-bit value, it also keeps such
// messages behind those with real times.
const uint32_t Unposted = 0xFFFFFFFFu;
} // namespace

// --- message ------------------------------------------------------------------------

AChat::Message::Message(const SPP::SMSMessage& s)
    : prev(nullptr), next(nullptr), sms(s), stale(false) {
  timestamp.seq = ++s_messageSeq;
  timestamp.time = s.startTime;
  VXLOG(Log::MA1, "SPC::AChat::Message[%p]::Message()", static_cast<void*>(this));
}

AChat::Message::~Message() {
  VXLOG(Log::MA1, "SPC::AChat::Message[%p]::~Message()", static_cast<void*>(this));
}

// All four conditions must hold, so a message stops being unposted once processSMSMessage gives it
// a non-empty id.
bool AChat::Message::isUnposted() const {
  return sms.id.empty() && sms.dir == SPP::DirOut && sms.status == 1 && sms.startTime == Unposted;
}

// Zero status, zero stop time and empty media mean that the record says nothing about them. isNew
// can only go from true to false, so a late record can't make a read message unread again.
bool AChat::Message::syncInfo(const SPP::SMSMessage& r) {
  bool changed = false;
  if (r.status != 0 && r.status != sms.status) {
    sms.status = r.status;
    changed = true;
  }
  if (r.stopTime != 0 && r.stopTime != sms.stopTime) {
    sms.stopTime = r.stopTime;
    changed = true;
  }
  if (!r.isNew && sms.isNew) {
    sms.isNew = false;
    changed = true;
  }
  if (!r.media.empty() && r.media != sms.media) {
    sms.media = r.media;
    changed = true;
  }
  return changed;
}

// --- chat ------------------------------------------------------------------------------

AChat::AChat(NetClient* nc, const std::string& number, unsigned lastTime)
    : prev(nullptr), next(nullptr), m_netClient(nc), m_key(normalizePhoneNumber(number)),
      m_number(number), m_lastTime(lastTime), m_pendingRequest(false), m_up2date(false) {
  // The local formatter fills m_number when it succeeds; only when it fails too is a lookup
  // posted.
  if (isNumberFormatted(number) || tryFormatPhoneNumber(m_key, m_number)) return;
  LookupRequest req;
  req.number = m_key;
  const std::string id = "chat:" + m_key;
  m_netClient->post([id, req](NetClient* n) { n->io_requestNumberLookup(id, req); });
}

AChat::~AChat() {
  // delEntry returns the following entry, so the walk never reads a deleted message.
  for (Message* m = m_messages.first(); m;) {
    Message* n = m_messages.delEntry(m);
    delete m;
    m = n;
  }
}

AChat::Message* AChat::createMessage(const SPP::SMSMessage& sms) {
  return new Message(sms);
}
void AChat::onTitleChanged() {}
void AChat::onHistoryLoaded(unsigned) {}
void AChat::onNewMessage(Message* m) {
  if (AChatList* l = chatList()) l->onNewChatMessage(this, m);
}
// The old timestamp is ignored here, but an override can use it to find what it stored under that
// value, since posting changes the time part.
void AChat::onMessageSent(Message* m, Timestamp) {
  onMessageUpdated(m);
}
void AChat::onMessageUpdated(Message* m) {
  if (AChatList* l = chatList()) l->onChatMessageUpdated(this, m);
}
void AChat::onMessageRemoved(Message* m) {
  if (AChatList* l = chatList()) l->onChatMessageRemoved(this, m);
}
void AChat::destroyChat() {
  delete this;
}
// Moves the time only forward, so an older record can't set the chat back.
bool AChat::syncTS(unsigned time) {
  if (m_lastTime >= time) return false;
  m_lastTime = time;
  return true;
}

AChatList* AChat::chatList() const {
  AClient* c = m_netClient->client.load();
  return c ? c->chatList() : nullptr;
}

bool AChat::numberReady() const {
  AClient* c = m_netClient->client.load();
  return c && c->isNumberReady();
}

// The hook runs between unlinking and deletion: the message can still be read but is no longer in
// the list.
void AChat::removeMessage(Message* m) {
  m_messages.delEntry(m);
  onMessageRemoved(m);
  delete m;
}

void AChat::reloadHistory(unsigned limit) {
  if (m_pendingRequest || m_up2date) {
    VXLOG(Log::EVT, "SPC::AChat[%p:%s] ignore reloadHistory, pending request %i, up2date %i",
          static_cast<void*>(this), m_key.c_str(), m_pendingRequest, m_up2date);
    return;
  }
  // Set even when the client isn't ready; onClientReady sees the flag and posts the load held back
  // here.
  m_pendingRequest = true;
  if (numberReady()) {
    const std::string key = m_key;
    m_netClient->post([key, limit](NetClient* nc) { nc->io_loadChatHistory(key, limit); });
  }
}

AChat::Message* AChat::sendMessage(const std::string& text, const std::string& url) {
  SPP::SMSMessage r;
  AClient* c = m_netClient->client.load();
  r.local = c ? c->myNumber() : std::string();
  if (!isNumberFormatted(r.local)) tryFormatPhoneNumber(normalizePhoneNumber(r.local), r.local);
  r.remote = m_number;
  r.text = text;
  if (!url.empty()) r.media.push_back(url);
  r.dir = SPP::DirOut;
  r.status = 1;
  r.startTime = Unposted;
  Message* m = createMessage(r);
  // The entry is listed before anything is sent. If the client isn't ready, it simply waits as
  // unposted until onClientReady sends it.
  m_messages.addEntry(m);
  if (numberReady()) {
    const std::string key = m_key;
    m_netClient->post([key, text, url](NetClient* nc) { nc->io_sendSMS(key, text, url); });
  }
  return m;
}

void AChat::markAsReaded() {
  for (Message* m = m_messages.first(); m; m = m_messages.next(m)) {
    if (!m->sms.isNew) continue;
    m->sms.isNew = false;
    const std::string id = m->sms.id, key = m_key;
    m_netClient->post([id, key](NetClient* nc) { nc->io_markSMS(id, key); });
  }
}

// The list isn't touched here; a message leaves it when processSMSMessage gets a record with
// status 5 or 6 for its id.
void AChat::deleteMessage(const std::string& id) {
  const std::string key = m_key;
  m_netClient->post([id, key](NetClient* nc) { nc->io_deleteSMS(id, key); });
}

void AChat::dropChat() {
  const std::string key = m_key;
  m_netClient->post([key](NetClient* nc) { nc->io_dropSMSChat(key); });
}

// Searches by local timestamp rather than service id, so messages that have no id yet can be
// found. The value changes when a message is posted.
AChat::Message* AChat::findMessage(unsigned long ts) const {
  for (Message* m = m_messages.first(); m; m = m_messages.next(m))
    if (m->timestamp.value() == ts) return m;
  return nullptr;
}

bool AChat::isHaveUnreadMessages() const {
  return calcUnreadMessages() != 0;
}

unsigned AChat::calcUnreadMessages() const {
  unsigned n = 0;
  for (Message* m = m_messages.first(); m; m = m_messages.next(m))
    if (m->sms.isNew) ++n;
  return n;
}

// Walks from newest to oldest, looking for a known id, an unposted entry that the record confirms,
// and the place for a new message. It stops at the first entry older than the record.
void AChat::processSMSMessage(const SPP::SMSMessage& r) {
  // These two statuses remove the message; an unknown id is ignored.
  if (r.status == 5 || r.status == 6) {
    for (Message* m = m_messages.last(); m; m = m_messages.prev(m)) {
      if (m->sms.id != r.id) continue;
      removeMessage(m);
      return;
    }
    return;
  }
  // A record with neither text nor local number can update a known message but is too little to
  // create one.
  const bool full = !r.text.empty() || !r.local.empty();
  const std::string remote = normalizePhoneNumber(r.remote);
  Message* anchor = nullptr;
  Message* after = nullptr;
  bool stopped = false;
  for (Message* m = m_messages.last(); m; m = m_messages.prev(m)) {
    if (!r.id.empty() && r.id == m->sms.id) {
      m->stale = false;
      if (m->syncInfo(r)) {
        VXLOG(Log::DBG, "SPP:: SMS [%s] changed", r.id.c_str());
        onMessageUpdated(m);
      } else {
        VXLOG(Log::DBG, "SPP:: SMS [%s] is unchanged", r.id.c_str());
      }
      return;
    }
    if (r.dir == SPP::DirOut && m->isUnposted()) {
      // An unposted entry has no id to compare, so recipient and text identify it; normalizing
      // both numbers keeps their formatting from preventing a match.
      if (normalizePhoneNumber(m->sms.remote) == remote && m->sms.text == r.text) {
        const Timestamp previous = m->timestamp;
        m->sms.id = r.id;
        m->sms.status = r.status;
        m->sms.startTime = r.startTime;
        m->sms.stopTime = r.stopTime;
        m->sms.reason = r.reason;
        m->timestamp.time = r.startTime;
        VXLOG(Log::DBG, "SPC:: SMS message to [%s] posted with id [%s]", r.remote.c_str(),
              r.id.c_str());
        onMessageSent(m, previous);
        if (syncTS(r.startTime))
          if (AChatList* l = chatList()) l->onChatUpdated(this);
        return;
      }
      // Other unposted entries are passed over, as their start time is a marker and says nothing
      // about order.
      continue;
    }
    // Without an id a record can only confirm an unposted entry, so it takes no part in the search
    // for a place.
    if (r.id.empty()) continue;
    // The anchor is the last entry with the same start time, so a new message goes behind its
    // equals. With times 10, 20, 20, 30 and a record of 20, the second 20 becomes the anchor, the
    // walk stops at 10, and the message goes after the second 20.
    if (m->sms.startTime == r.startTime && !anchor) anchor = m;
    if (m->sms.startTime < r.startTime) {
      after = anchor ? anchor : m;
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    if (r.id.empty()) {
      VXLOG(Log::PNC, "SPC:: message with empty ID not found in history");
      return;
    }
    after = anchor;
  }
  if (!full) {
    VXLOG(Log::DBG, "SPC:: Ignore update not full message [%s]", r.id.c_str());
    return;
  }
  SPP::SMSMessage copy = r;
  tryFormatPhoneNumber(normalizePhoneNumber(copy.local), copy.local);
  copy.remote = m_number;
  Message* m = createMessage(copy);
  m_messages.insertAfter(after, m);
  onNewMessage(m);
}

void AChat::onChatHistoryEnd(unsigned count, unsigned) {
  m_pendingRequest = false;
  m_up2date = true;
  for (Message* m = m_messages.first(); m;) {
    // Taken first because removeMessage deletes the current entry.
    Message* n = m_messages.next(m);
    if (m->stale) {
      VXLOG(Log::DBG, "SPP::AChat[%p] remove SMS %s by history sync", static_cast<void*>(this),
            m->sms.id.c_str());
      removeMessage(m);
    }
    m = n;
  }
  onHistoryLoaded(count);
}

void AChat::onClientReady() {
  // The flag survives a disconnect, so a load that never finished is requested again.
  if (m_pendingRequest) {
    const std::string key = m_key;
    m_netClient->post([key](NetClient* nc) { nc->io_loadChatHistory(key, 50); });
  }
  for (Message* m = m_messages.first(); m; m = m_messages.next(m)) {
    if (!m->isUnposted()) continue;
    VXLOG(Log::EVT, "SPC:: retransmit (or delay send) SMS to [%s] ..", m->sms.remote.c_str());
    // The service's history can't mention a message it never got, so without this the end of the
    // history load would remove it as stale.
    m->stale = false;
    const std::string remote = m->sms.remote, text = m->sms.text;
    const std::string url = m->sms.media.empty() ? std::string() : m->sms.media.front();
    m_netClient->post([remote, text, url](NetClient* nc) { nc->io_sendSMS(remote, text, url); });
  }
}

// Messages are marked rather than deleted, so they stay readable while offline. Clearing m_up2date
// lets reloadHistory ask again.
void AChat::onClientDisconnected() {
  m_up2date = false;
  for (Message* m = m_messages.first(); m; m = m_messages.next(m))
    m->stale = true;
}

// Changes the display form in the chat and its messages but not m_key, so lookups by normalized
// number still work.
bool AChat::updateFormattedNumber(const std::string& n) {
  if (n == m_number) return false;
  m_number = n;
  for (Message* m = m_messages.first(); m; m = m_messages.next(m))
    m->sms.remote = n;
  return true;
}

} // namespace SPC
