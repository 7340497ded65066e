/*
 * Walks one SMS conversation's messages, newest first for look-ups and older pages, and passes
 * each step on to the single listener. Older pages may run past the known messages and then ask
 * the service for more, while newer pages use only what is already held. Message and history
 * events go to the base class first and then to the listener, if one is set.
 */
#include "SMSChat.h"

#include "Log/Log.h"

namespace softphone {

namespace {
// What a service page asks for when the known messages run out.
const unsigned HistoryPage = 50;
} // namespace

SMSChat::SMSChat(SPC::NetClient* netClient, const std::string& number, uint32_t lastActivity)
    : ChatsMixer::ASPChat(netClient, number, lastActivity) {
  VXLOG(Log::MA1, "softphone::SMSChat[%p]::SMSChat(%s)", static_cast<void*>(this), key().c_str());
}

SMSChat::~SMSChat() {
  VXLOG(Log::MA1, "softphone::SMSChat[%p]::~SMSChat()", static_cast<void*>(this));
}

std::string SMSChat::fromNumber(const SPC::AChat::Message* m) {
  if (!m) return std::string();
  if (m->sms.dir == SPP::DirOut) return m->sms.local;
  if (m->sms.dir == SPP::DirIn) return m->sms.remote;
  return std::string();
}

std::string SMSChat::toNumber(const SPC::AChat::Message* m) {
  if (!m) return std::string();
  if (m->sms.dir == SPP::DirOut) return m->sms.remote;
  if (m->sms.dir == SPP::DirIn) return m->sms.local;
  return std::string();
}

// With statuses 2, 3, 4 from oldest to newest, the walk skips 4 and 3 and returns the message with
// 2.
SPC::AChat::Message* SMSChat::recentMessage() const {
  for (Message* m = messages().last(); m; m = messages().prev(m))
    if (m->sms.status != 3 && m->sms.status != 4) return m;
  return nullptr;
}

SPC::AChat::Message* SMSChat::findByLocalId(uint64_t id) const {
  for (Message* m = messages().last(); m; m = messages().prev(m))
    if (m->timestamp.seq == id) return m;
  return nullptr;
}

// An unknown id is no error here: paging then starts at the newest message, which is how a first
// page can be asked for.
bool SMSChat::pullHistoryTo(uint64_t id, uint32_t count) {
  if (pendingRequest()) return false;
  Message* at = findByLocalId(id);
  Message* start = at ? messages().prev(at) : messages().last();
  if (count == 0) return false;
  // No known message is older than the anchor, so nothing is reported now; true means only that a
  // load was requested.
  if (!start) {
    if (up2date()) return false;
    reloadHistory(HistoryPage);
    return true;
  }
  uint32_t reported = 0;
  for (Message* m = start; m && reported < count; m = messages().prev(m)) {
    onMessagePulled(m);
    ++reported;
  }
  // With count 5 and three older messages known, the end is reported as 3 only if up2date() holds;
  // otherwise the three stand without an end and a load follows.
  if (reported == count || up2date()) {
    onHistoryPulled(reported, true);
    return true;
  }
  // The reported ones stay reported; what the page brings arrives as new
  // messages and the history's end.
  reloadHistory(HistoryPage);
  return true;
}

// Unlike pullHistoryTo, an unknown id yields false, and a short page still ends at once, with the
// number actually reported.
bool SMSChat::pullHistoryFrom(uint64_t id, uint32_t count) {
  Message* at = findByLocalId(id);
  if (!at || !messages().next(at) || count == 0) return false;
  uint32_t reported = 0;
  for (Message* m = messages().next(at); m && reported < count; m = messages().next(m)) {
    onMessagePulled(m);
    ++reported;
  }
  onHistoryPulled(reported, false);
  return true;
}

void SMSChat::onHistoryLoaded(unsigned count) {
  ChatsMixer::ASPChat::onHistoryLoaded(count);
  if (m_listener) m_listener->onSMSHistoryLoaded(this, count);
}

void SMSChat::onNewMessage(Message* m) {
  ChatsMixer::ASPChat::onNewMessage(m);
  // The listener's flag is the inverse of live: a live message arrives as not loaded.
  if (m_listener) m_listener->onSMSNewMessage(this, m, !m->sms.live);
}

void SMSChat::onMessageSent(Message* m, SPC::Timestamp previous) {
  // The chat list still hears of the change, but the listener only of the
  // sending (not also as a change).
  ChatsMixer::ASPChat::onMessageUpdated(m);
  if (m_listener) m_listener->onSMSSent(this, m, previous.value());
}

void SMSChat::onMessageUpdated(Message* m) {
  ChatsMixer::ASPChat::onMessageUpdated(m);
  if (m_listener) m_listener->onSMSChanged(this, m);
}

void SMSChat::onMessageRemoved(Message* m) {
  ChatsMixer::ASPChat::onMessageRemoved(m);
  if (m_listener) m_listener->onSMSRemoved(this, m);
}

void SMSChat::onMessagePulled(SPC::AChat::Message* m) {
  if (m_listener) m_listener->onSMSMessagePulled(this, m);
}

void SMSChat::onHistoryPulled(uint32_t count, bool older) {
  if (m_listener) m_listener->onSMSHistoryPulled(this, count, older);
}

} // namespace softphone
