/*
 * Declares the data model behind the call, voicemail and recording screens: list nodes that each
 * wrap one service record, and AHistory, which keeps a list per kind. Connector posts the
 * service's notifications to the methods of the second group, such as addItem, delItem and
 * historyListEnd. The virtual methods are the extension points: the create methods return the node
 * to use, and the on methods carry the node and its index. Calls have extra state beside their
 * list, an id index and an entry count, which must change together with it.
 */
#pragma once

// The user's call history, voicemail box and call recordings as the service
// keeps them: three lists, newest first, built from the service's records and
// changed only by them; requests go to the service, whose notifications make
// the changes.

#include "Exception/RefObj.h"
#include "SPP/Misc.h"
#include "Utils/EDLL.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace SPC {

class NetClient;

// The links are part of the entry itself, so one entry can be in only one list at a time and can
// be unlinked without a search.
class AHistoryItem {
public:
  explicit AHistoryItem(const SPP::HistoryItem& item);
  virtual ~AHistoryItem();
  bool isMissedCall() const;

  AHistoryItem* prev;
  AHistoryItem* next;
  SPP::HistoryItem data;
};

class AVoiceMail {
public:
  explicit AVoiceMail(const SPP::VoiceMail& vm);
  virtual ~AVoiceMail();
  std::string mp3();
  std::string g722();
  std::string transcript();

  AVoiceMail* prev;
  AVoiceMail* next;
  SPP::VoiceMail data;
};

class ARecording {
public:
  explicit ARecording(const SPP::Recording& rec);
  virtual ~ARecording();
  std::string mp3();
  std::string g722();

  ARecording* prev;
  ARecording* next;
  SPP::Recording data;
};

class AHistory {
public:
  explicit AHistory(NetClient* netClient);

  // The create methods return a pointer to the base node, so a subclass can return its own derived
  // node with extra state; the virtual destructors of the nodes let it be deleted through the base
  // pointer.
  virtual AHistoryItem* createNewItem(const SPP::HistoryItem& item);
  virtual AVoiceMail* createVoiceMail(const SPP::VoiceMail& vm);
  virtual ARecording* createRecording(const SPP::Recording& rec);
  virtual void onItemAdded(AHistoryItem* item, unsigned index, bool loaded);
  virtual void onItemChanged(AHistoryItem* item, unsigned index);
  virtual void onItemRemoved(AHistoryItem* item, unsigned index);
  virtual void onItemsLoaded(unsigned count);
  virtual void onVoiceMailAdded(AVoiceMail* vm, unsigned index, bool loaded);
  virtual void onVoiceMailChanged(AVoiceMail* vm, unsigned index);
  virtual void onVoiceMailRemoved(AVoiceMail* vm, unsigned index);
  virtual void onRecordingAdded(ARecording* rec, unsigned index, bool loaded);
  virtual void onRecordingRemoved(ARecording* rec, unsigned index);
  virtual void destroyHistory();
  virtual ~AHistory();

  // Requests (none changes a list).
  void loadCalls(unsigned limit);
  void loadMoreCalls(unsigned limit);
  void loadVoiceMails(unsigned limit);
  void loadRecordings(unsigned limit);
  void markOldCall(unsigned long callId);
  void markOldAllCalls();
  void markVMOne(const std::string& id);
  void markVMAll();
  void deleteCall(unsigned long callId);
  void deleteAllCalls();
  void deleteVoiceMail(const std::string& id);
  void deleteAllVoiceMails();
  void deleteRecording(const std::string& id);
  void deleteAllRecordings();

  // From the client and the service.
  void onClientReady();
  void onClientDisconnected();
  void clear();
  void addItem(const SPP::HistoryItem& item);
  // Reached from Connector::onHistoryLoadStatus, which passes on the count and the 64-bit
  // modification time it was given. The voicemail and recording counterparts take a 32-bit time
  // instead.
  void historyListEnd(unsigned count, unsigned long lastMTime);
  void markOldItem(unsigned long callId);
  void delItem(unsigned long callId);
  void clearItems(unsigned long mtime);
  void addVoiceMail(const SPP::VoiceMail& vm);
  void voiceMailListEnd(unsigned count, unsigned mtime);
  void markOldVoiceMail(const std::string& id);
  void delVoiceMail(const std::string& id);
  void addRecording(const SPP::Recording& rec);
  void recListEnd(unsigned count, unsigned mtime);
  void delRecording(const std::string& id);

  // These accessors return the live list, not a copy: a reference kept by the caller sees later
  // additions and removals, and must not outlive this object.
  const Utils::EDLL<AHistoryItem>& items() const { return m_items; }
  const Utils::EDLL<AVoiceMail>& voiceMails() const { return m_voiceMails; }
  const Utils::EDLL<ARecording>& recordings() const { return m_recordings; }
  bool isClientReady() const { return m_clientReady; }
  unsigned long lastMTime() const { return m_lastMTime; }
  unsigned pendingLimit() const { return m_pendingLimit; }
  bool callsLoaded() const { return m_callsLoaded; }

private:
  void sendHistoryLoad(uint64_t from, uint32_t limit);
  // A linked entry does not know its position, so an index for the on methods has to be counted
  // out along the list.
  unsigned indexOf(const AHistoryItem* item) const;
  void unlinkItem(AHistoryItem* item);

  // A counted reference, so the network client stays alive at least as long as the history that
  // sends requests through it.
  RefObj::Ptr<NetClient> m_netClient;
  bool m_clientReady;
  unsigned long m_lastMTime;
  Utils::EDLL<AHistoryItem> m_items;
  // Call id to entry, and the number of entries: a page arrives newest
  // first, so most entries are appended without a walk.
  std::unordered_map<uint64_t, AHistoryItem*> m_itemIndex;
  // The one plain value with an initialiser here; the flags, m_lastMTime and m_pendingLimit have
  // none, so the constructor has to set them.
  unsigned m_itemCount = 0;
  bool m_callsLoaded;
  unsigned m_pendingLimit;
  Utils::EDLL<AVoiceMail> m_voiceMails;
  bool m_voiceMailsLoaded;
  Utils::EDLL<ARecording> m_recordings;
  bool m_recordingsLoaded;
  // Calls are known by number and need only membership here, while the voicemail and recording
  // maps below are keyed by their string ids and hold a number for each.
  std::set<unsigned long> m_unconfirmedCalls;
  std::map<std::string, unsigned> m_unconfirmedVoiceMails;
  std::map<std::string, unsigned> m_unconfirmedRecordings;
};

} // namespace SPC
