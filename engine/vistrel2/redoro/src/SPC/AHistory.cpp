/*
 * Holds the user's call history, voice mails and recordings as three lists sorted newest first,
 * and reports changes to them with the index of the entry concerned. Requests are posted to the
 * NetClient; records come back one by one through the add... methods, and a list-end call closes
 * the batch. Before a full reload the known ids are noted as unconfirmed, each record received
 * strikes its id off, and the end call removes what is left. Requests to mark or delete do not
 * touch the lists: the markOld..., del... and clearItems() methods do that. Calls also have an id
 * map and a count, which must change together with their list.
 */
#include "SPC/AHistory.h"

#include "Log/Log.h"
#include "SPC/AClient.h"
#include "SPC/Misc.h"
#include "SPC/NetClient.h"

namespace SPC {

namespace {

// The entry for which `match` holds, searched over the whole list, with its
// index; null when absent.
template <class E, class Match>
E* findEntry(const Utils::EDLL<E>& list, Match match, unsigned& index) {
  // When nothing matches, index ends up as the length of the list.
  index = 0;
  for (E* e = list.first(); e; e = list.next(e), ++index)
    if (match(e)) return e;
  return nullptr;
}

// Where a new entry with `key` goes in a list sorted newest first: before
// the first entry with a smaller key (after the equal ones); null = append.
template <class E, class Key, class KeyOf>
E* insertionPoint(const Utils::EDLL<E>& list, Key key, KeyOf keyOf, unsigned& index) {
  // With keys 9, 7, 7, 4 a new 7 goes before the 4 at index 3, and a new 2 gives null with index
  // 4, which is the position an append will have.
  index = 0;
  for (E* e = list.first(); e; e = list.next(e), ++index)
    if (keyOf(e) < key) return e;
  return nullptr;
}

// The URL split before its query or fragment.
void splitQuery(const std::string& url, std::string& base, std::string& tail) {
  const size_t q = url.find_first_of("?#");
  // With neither mark present q is npos and the whole URL becomes the base. "/a.mp3?k=1#t" splits
  // into "/a.mp3" and "?k=1#t".
  base = url.substr(0, q);
  tail = q == std::string::npos ? std::string() : url.substr(q);
}

// Where the last path segment of `base` starts (after the authority when the
// URL has one).
size_t lastSegment(const std::string& base) {
  size_t from = 0;
  const size_t scheme = base.find("://");
  if (scheme != std::string::npos) {
    const size_t path = base.find('/', scheme + 3);
    if (path == std::string::npos) return std::string::npos; // no path at all
    from = path;
  }
  const size_t slash = base.rfind('/');
  return slash == std::string::npos || slash < from ? from : slash + 1;
}

} // namespace

// --- entries ------------------------------------------------------------------------

AHistoryItem::AHistoryItem(const SPP::HistoryItem& item)
    : prev(nullptr), next(nullptr), data(item) {}
AHistoryItem::~AHistoryItem() = default;

bool AHistoryItem::isMissedCall() const {
  // An incoming call counts as missed either by its status or because it ended up at a destination
  // that begins with the voice mail word.
  return data.dir == SPP::DirIn &&
         (data.status == 2 ||
          data.destination.compare(0, DTN_VMAIL.length(), DTN_VMAIL.str()) == 0);
}

AVoiceMail::AVoiceMail(const SPP::VoiceMail& vm) : prev(nullptr), next(nullptr), data(vm) {}
AVoiceMail::~AVoiceMail() = default;

std::string AVoiceMail::mp3() {
  return data.url;
}

std::string AVoiceMail::g722() {
  // The extension of the last path segment is swapped (or added): a dot in
  // the host or in the query is not an extension.
  std::string base, tail;
  splitQuery(data.url, base, tail);
  const size_t seg = lastSegment(base);
  if (seg != std::string::npos) {
    const size_t dot = base.rfind('.');
    // The dot has to lie in the last segment: "/a.b/msg.mp3?k=1" becomes "/a.b/msg.g722?k=1",
    // while "/a.b/msg" keeps its directory and gets the extension appended.
    if (dot != std::string::npos && dot >= seg) base.erase(dot);
  }
  return base + ".g722" + tail;
}

std::string AVoiceMail::transcript() {
  return data.transcriptURL;
}

ARecording::ARecording(const SPP::Recording& rec) : prev(nullptr), next(nullptr), data(rec) {}
ARecording::~ARecording() = default;

std::string ARecording::mp3() {
  std::string base, tail;
  splitQuery(data.url, base, tail);
  // Unlike AVoiceMail::g722(), nothing is stripped; the extension is put in front of the query, so
  // "/r/7?k=1" gives "/r/7.mp3?k=1".
  return base + ".mp3" + tail;
}

std::string ARecording::g722() {
  std::string base, tail;
  splitQuery(data.url, base, tail);
  return base + ".g722" + tail;
}

// --- history --------------------------------------------------------------------------

AHistory::AHistory(NetClient* nc)
    : m_netClient(nc), m_clientReady(false), m_lastMTime(0), m_callsLoaded(false),
      m_pendingLimit(0), m_voiceMailsLoaded(false), m_recordingsLoaded(false) {}

AHistory::~AHistory() {
  clear();
}

// Objects from this factory and the two below are owned by the history and freed with delete, so
// an override has to return them from new.
AHistoryItem* AHistory::createNewItem(const SPP::HistoryItem& item) {
  return new AHistoryItem(item);
}
AVoiceMail* AHistory::createVoiceMail(const SPP::VoiceMail& vm) {
  return new AVoiceMail(vm);
}
ARecording* AHistory::createRecording(const SPP::Recording& rec) {
  return new ARecording(rec);
}
void AHistory::onItemAdded(AHistoryItem*, unsigned, bool) {}
void AHistory::onItemChanged(AHistoryItem*, unsigned) {}
void AHistory::onItemRemoved(AHistoryItem*, unsigned) {}
void AHistory::onItemsLoaded(unsigned) {}
void AHistory::onVoiceMailAdded(AVoiceMail*, unsigned, bool) {}
void AHistory::onVoiceMailChanged(AVoiceMail*, unsigned) {}
void AHistory::onVoiceMailRemoved(AVoiceMail*, unsigned) {}
void AHistory::onRecordingAdded(ARecording*, unsigned, bool) {}
void AHistory::onRecordingRemoved(ARecording*, unsigned) {}
void AHistory::destroyHistory() {
  // The history frees itself, so the caller's pointer is dead after this call.
  delete this;
}

// Frees everything without any removed events; the destructor relies on it.
void AHistory::clear() {
  for (AHistoryItem* e = m_items.first(); e;) {
    AHistoryItem* n = m_items.delEntry(e);
    delete e;
    e = n;
  }
  m_itemIndex.clear();
  m_itemCount = 0;
  for (AVoiceMail* e = m_voiceMails.first(); e;) {
    AVoiceMail* n = m_voiceMails.delEntry(e);
    delete e;
    e = n;
  }
  for (ARecording* e = m_recordings.first(); e;) {
    ARecording* n = m_recordings.delEntry(e);
    delete e;
    e = n;
  }
}

void AHistory::sendHistoryLoad(uint64_t from, uint32_t limit) {
  // A from of 0 asks for the newest calls; otherwise it is the modification time where the
  // previous batch stopped.
  m_netClient->post([from, limit](NetClient* nc) { nc->io_loadHistory(from, limit); });
}

// --- requests ---------------------------------------------------------------------------

void AHistory::loadCalls(unsigned limit) {
  // A pending limit means a request under way only while the client is ready. Offline it is just a
  // wish waiting for onClientReady(), and may still be raised.
  if (m_pendingLimit && m_clientReady) {
    VXLOG(Log::PNC, "SPC:: try call History::loadCalls with pending request");
    return;
  }
  m_unconfirmedCalls.clear();
  // Every known call is under suspicion until addItem() sees it again; historyListEnd() deletes
  // those that did not come back.
  for (AHistoryItem* e = m_items.first(); e; e = m_items.next(e))
    m_unconfirmedCalls.insert(e->data.id);
  m_lastMTime = 0;
  // Offline requests merge into the largest: 50 followed by 20 stays 50.
  if (m_pendingLimit < limit) m_pendingLimit = limit;
  if (m_clientReady) sendHistoryLoad(0, limit);
}

void AHistory::loadMoreCalls(unsigned limit) {
  if (m_pendingLimit) {
    if (m_clientReady) {
      VXLOG(Log::WRN, "SPC:: ignore History::loadMoreCalls - have pending request");
      return;
    }
    // Merged with the waiting request, which keeps its own starting point; no second one is
    // queued.
    if (m_pendingLimit < limit) m_pendingLimit = limit;
    return;
  }
  if (limit) m_pendingLimit = limit;
  // Continues from where the last batch ended. No ids are noted as unconfirmed, because a batch of
  // older calls says nothing about the newer ones.
  if (m_clientReady) sendHistoryLoad(m_lastMTime, limit);
}

void AHistory::loadVoiceMails(unsigned limit) {
  m_unconfirmedVoiceMails.clear();
  // The keys alone matter; they play the same part as m_unconfirmedCalls. Unlike calls, voice
  // mails and recordings are requested at once, with no pending limit.
  for (AVoiceMail* e = m_voiceMails.first(); e; e = m_voiceMails.next(e))
    m_unconfirmedVoiceMails[e->data.id] = 0;
  m_netClient->post([limit](NetClient* nc) { nc->io_loadVoiceMails(limit); });
}

void AHistory::loadRecordings(unsigned limit) {
  m_unconfirmedRecordings.clear();
  for (ARecording* e = m_recordings.first(); e; e = m_recordings.next(e))
    m_unconfirmedRecordings[e->data.id] = 0;
  m_netClient->post([limit](NetClient* nc) { nc->io_loadRecordings(limit); });
}

void AHistory::markOldCall(unsigned long callId) {
  // The local entry keeps its new flag for now; markOldItem() is what clears it and tells the
  // application.
  std::vector<uint64_t> ids{callId};
  m_netClient->post([ids](NetClient* nc) { nc->io_markOldCalls(ids); });
}

void AHistory::markOldAllCalls() {
  std::vector<uint64_t> ids;
  // Just the ids still marked new are sent, and an empty set sends nothing.
  for (AHistoryItem* e = m_items.first(); e; e = m_items.next(e))
    if (e->data.isNew) ids.push_back(e->data.id);
  if (ids.empty()) {
    VXLOG(Log::EVT, "SPC::AHistory::markOldAllCalls() new calls not found, ignore call");
    return;
  }
  m_netClient->post([ids](NetClient* nc) { nc->io_markOldCalls(ids); });
}

void AHistory::markVMOne(const std::string& id) {
  std::vector<std::string> ids{id};
  m_netClient->post([ids](NetClient* nc) { nc->io_markOldVMs(ids); });
}

void AHistory::markVMAll() {
  std::vector<std::string> ids;
  for (AVoiceMail* e = m_voiceMails.first(); e; e = m_voiceMails.next(e))
    if (e->data.isNew) ids.push_back(e->data.id);
  if (ids.empty()) {
    VXLOG(Log::EVT, "SPC::AHistory::markVMAll() new VM not found, ignore call");
    return;
  }
  m_netClient->post([ids](NetClient* nc) { nc->io_markOldVMs(ids); });
}

void AHistory::deleteCall(unsigned long callId) {
  const uint64_t id = callId;
  m_netClient->post([id](NetClient* nc) { nc->io_deleteCall(id); });
}

void AHistory::deleteAllCalls() {
  if (m_items.empty()) {
    VXLOG(Log::FLT, "SPC::AHistory::deleteAllCalls - call history is empty");
    return;
  }
  // The list is sorted newest first, so this is the highest time known here. Sent as the limit, it
  // leaves out calls that arrive after the user's decision; clearItems() applies such a limit
  // locally.
  const uint64_t mtime = m_items.first()->data.mtime;
  m_netClient->post([mtime](NetClient* nc) { nc->io_deleteAllCalls(mtime); });
}

void AHistory::deleteVoiceMail(const std::string& id) {
  m_netClient->post([id](NetClient* nc) { nc->io_deleteVoiceMail(id); });
}

void AHistory::deleteAllVoiceMails() {
  m_netClient->post([](NetClient* nc) { nc->io_deleteAllVoiceMails(); });
}

void AHistory::deleteRecording(const std::string& id) {
  m_netClient->post([id](NetClient* nc) { nc->io_deleteRecording(id); });
}

void AHistory::deleteAllRecordings() {
  m_netClient->post([](NetClient* nc) { nc->io_deleteAllRecordings(); });
}

// --- ready and disconnect ---------------------------------------------------------------

void AHistory::onClientReady() {
  // The client pointer is read once into a local, so the null test and the use see the same value.
  AClient* c = m_netClient->client.load();
  if (c && c->loadHistoryOnReady) {
    loadCalls(50);
    loadVoiceMails(50);
    loadRecordings(50);
  }
  // Set after loadCalls(), which while this is false merely records its limit; the line below then
  // sends one request. Set earlier, the same request would go out twice.
  m_clientReady = true;
  // Also repeats a request whose answer was cut off by a disconnect, since m_pendingLimit is
  // cleared by historyListEnd() alone. m_lastMTime is 0 after loadCalls(), or the old stopping
  // point for a waiting loadMoreCalls().
  if (m_pendingLimit) sendHistoryLoad(m_lastMTime, m_pendingLimit);
}

void AHistory::onClientDisconnected() {
  m_clientReady = false;
}

// --- call history ------------------------------------------------------------------------

unsigned AHistory::indexOf(const AHistoryItem* item) const {
  // Walks the list, so the cost grows with the position; an item that is not in it yields the
  // list's length.
  unsigned index = 0;
  for (AHistoryItem* e = m_items.first(); e && e != item; e = m_items.next(e))
    ++index;
  return index;
}

// Keeps the list, the map and the count in step. It neither notifies nor deletes, and must run
// before the delete because it reads the item's id.
void AHistory::unlinkItem(AHistoryItem* item) {
  m_items.delEntry(item);
  m_itemIndex.erase(item->data.id);
  --m_itemCount;
}

void AHistory::addItem(const SPP::HistoryItem& r) {
  // The server still has this call, so historyListEnd() must not remove it.
  m_unconfirmedCalls.erase(r.id);
  auto found = m_itemIndex.find(r.id);
  if (found != m_itemIndex.end()) {
    AHistoryItem* same = found->second;
    // With an unchanged time the entry stays where it is, and just its new flag is refreshed.
    if (same->data.mtime == r.mtime) {
      VXLOG(Log::DBG, "SPC:: history item %lu already present", static_cast<unsigned long>(r.id));
      if (same->data.isNew != r.isNew) {
        same->data.isNew = r.isNew;
        onItemChanged(same, indexOf(same));
      }
      return;
    }
    // A new sort key moves the call's one entry: the old one goes.
    const unsigned index = indexOf(same);
    unlinkItem(same);
    // The index is the one the entry had before unlinking. The object still exists during the
    // event and is deleted directly after it.
    onItemRemoved(same, index);
    delete same;
  }
  unsigned index = 0;
  AHistoryItem* before = nullptr;
  AHistoryItem* last = m_items.last();
  // Shortcut for batches that arrive newest first: a record no newer than the last entry is
  // appended, with the count as its index and no walk. With times 90, 70, 70 another 70 is
  // appended at index 3, while an 80 goes through the search and lands at index 1.
  if (!last || last->data.mtime >= r.mtime)
    index = m_itemCount;
  else
    before = insertionPoint(
        m_items, r.mtime, [](AHistoryItem* e) { return e->data.mtime; }, index);
  AHistoryItem* e = createNewItem(r);
  m_items.insertBefore(before, e);
  m_itemIndex[e->data.id] = e;
  ++m_itemCount;
  // The last argument is false until the first batch has ended, so the application can tell the
  // initial filling from later arrivals.
  onItemAdded(e, index, m_callsLoaded);
}

void AHistory::historyListEnd(unsigned count, unsigned long lastMTime) {
  VXLOG(Log::DBG, "SPC:: History::historyListEnd(%u, %lu)", count, lastMTime);
  // delItem() changes the list, the map and the count but not this set, so the loop's iterator
  // stays valid.
  for (unsigned long id : m_unconfirmedCalls) {
    VXLOG(Log::WRN, "Remove History Item %lu as lost", id);
    delItem(id);
  }
  m_unconfirmedCalls.clear();
  m_callsLoaded = true;
  m_lastMTime = lastMTime;
  // Cleared before the event, so that onItemsLoaded() can ask for more calls straight away without
  // being turned down as a second request.
  m_pendingLimit = 0;
  onItemsLoaded(count);
}

void AHistory::markOldItem(unsigned long callId) {
  unsigned index = 0;
  // Searches the list and not the id map, because the event needs the index as well.
  AHistoryItem* e = findEntry(
      m_items, [callId](AHistoryItem* x) { return x->data.id == callId; }, index);
  if (!e) {
    VXLOG(Log::DBG, "SPC:: History item for call %lu not found", callId);
    return;
  }
  if (!e->data.isNew) {
    VXLOG(Log::DBG, "SPC:: History item for call %lu is not new", callId);
    return;
  }
  e->data.isNew = false;
  onItemChanged(e, index);
}

void AHistory::delItem(unsigned long callId) {
  auto found = m_itemIndex.find(callId);
  if (found == m_itemIndex.end()) {
    VXLOG(Log::DBG, "SPC:: History item for call %lu not found", callId);
    return;
  }
  AHistoryItem* e = found->second;
  const unsigned index = indexOf(e);
  unlinkItem(e);
  onItemRemoved(e, index);
  delete e;
}

void AHistory::clearItems(unsigned long mtime) {
  unsigned index = 0;
  for (AHistoryItem* e = m_items.first(); e;) {
    // Entries newer than the limit stay. The index does not advance after a removal, since the
    // following entry moves up: with times 90, 70, 60 and a limit of 70, both removals are
    // reported at index 1.
    if (e->data.mtime > mtime) {
      e = m_items.next(e);
      ++index;
      continue;
    }
    AHistoryItem* n = m_items.next(e);
    unlinkItem(e);
    onItemRemoved(e, index);
    delete e;
    e = n;
  }
}

// --- voicemail ------------------------------------------------------------------------------

void AHistory::addVoiceMail(const SPP::VoiceMail& r) {
  m_unconfirmedVoiceMails.erase(r.id);
  unsigned index = 0;
  AVoiceMail* same = findEntry(
      m_voiceMails, [&r](AVoiceMail* e) { return e->data.id == r.id; }, index);
  if (same) {
    // The call time is the sort key. While it is unchanged the entry is updated in place, and
    // several changed fields give one event; with a new time it is removed and inserted again
    // below.
    if (same->data.callTime == r.callTime) {
      VXLOG(Log::DBG, "SPC:: voice mail [%s] already present", r.id.c_str());
      bool changed = false;
      if (same->data.isNew != r.isNew) {
        same->data.isNew = r.isNew;
        changed = true;
      }
      if (same->data.transcriptStatus != r.transcriptStatus) {
        same->data.transcriptStatus = r.transcriptStatus;
        changed = true;
      }
      if (same->data.transcriptURL != r.transcriptURL) {
        same->data.transcriptURL = r.transcriptURL;
        changed = true;
      }
      if (changed) onVoiceMailChanged(same, index);
      return;
    }
    m_voiceMails.delEntry(same);
    onVoiceMailRemoved(same, index);
    delete same;
  }
  // Starts counting from zero again, so the index left by the search above does not carry over.
  AVoiceMail* before = insertionPoint(
      m_voiceMails, r.callTime, [](AVoiceMail* e) { return e->data.callTime; }, index);
  AVoiceMail* e = createVoiceMail(r);
  m_voiceMails.insertBefore(before, e);
  onVoiceMailAdded(e, index, m_voiceMailsLoaded);
}

void AHistory::voiceMailListEnd(unsigned, unsigned) {
  // Voice mails that the reload did not bring back. Erasing them from the list leaves this map as
  // it is, so the key passed by reference stays valid.
  for (const auto& id : m_unconfirmedVoiceMails) {
    VXLOG(Log::WRN, "Remove Voice Mail [%s] as lost", id.first.c_str());
    delVoiceMail(id.first);
  }
  m_unconfirmedVoiceMails.clear();
  m_voiceMailsLoaded = true;
}

void AHistory::markOldVoiceMail(const std::string& id) {
  unsigned index = 0;
  for (AVoiceMail* e = m_voiceMails.first(); e; e = m_voiceMails.next(e), ++index) {
    if (e->data.id != id) continue;
    if (e->data.isNew) {
      e->data.isNew = false;
      onVoiceMailChanged(e, index);
    } else {
      VXLOG(Log::EVT, "SPC voice mail [%s] is not new", id.c_str());
    }
  }
}

void AHistory::delVoiceMail(const std::string& id) {
  unsigned index = 0;
  AVoiceMail* e = findEntry(
      m_voiceMails, [&id](AVoiceMail* x) { return x->data.id == id; }, index);
  // An unknown id is ignored without a log line or an event.
  if (!e) return;
  m_voiceMails.delEntry(e);
  onVoiceMailRemoved(e, index);
  delete e;
}

// --- recordings -------------------------------------------------------------------------------

void AHistory::addRecording(const SPP::Recording& r) {
  m_unconfirmedRecordings.erase(r.id);
  unsigned index = 0;
  ARecording* same = findEntry(
      m_recordings, [&r](ARecording* e) { return e->data.id == r.id; }, index);
  if (same) {
    // A recording has no changed event: a repeat with the same start time is dropped whole, and a
    // different time replaces the entry.
    if (same->data.startTime == r.startTime) {
      VXLOG(Log::DBG, "SPC:: recording [%s] already present", r.id.c_str());
      return;
    }
    m_recordings.delEntry(same);
    onRecordingRemoved(same, index);
    delete same;
  }
  ARecording* before = insertionPoint(
      m_recordings, r.startTime, [](ARecording* e) { return e->data.startTime; }, index);
  ARecording* e = createRecording(r);
  m_recordings.insertBefore(before, e);
  onRecordingAdded(e, index, m_recordingsLoaded);
}

void AHistory::recListEnd(unsigned, unsigned) {
  for (const auto& id : m_unconfirmedRecordings) {
    VXLOG(Log::WRN, "Remove Recording [%s] as lost", id.first.c_str());
    delRecording(id.first);
  }
  m_unconfirmedRecordings.clear();
  // Stays true from the first completed batch on, so recordings added later are reported as fresh
  // arrivals, even during a reload.
  m_recordingsLoaded = true;
}

void AHistory::delRecording(const std::string& id) {
  unsigned index = 0;
  ARecording* e = findEntry(
      m_recordings, [&id](ARecording* x) { return x->data.id == id; }, index);
  if (!e) return;
  m_recordings.delEntry(e);
  // The pointer is good for the length of this event; an override must not keep it.
  onRecordingRemoved(e, index);
  delete e;
}

} // namespace SPC
