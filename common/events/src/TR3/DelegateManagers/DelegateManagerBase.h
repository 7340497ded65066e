#pragma once

// The first steps of the event path. An SDK delegate calls a notify
// operation of its family's manager on the SDK thread that raised the event;
// the manager packs the event into a typed record on its stack and hands it,
// under a shared lock, to every registered observer before it returns.
//
// Several SDK threads may notify one manager at once. Adding or removing an
// observer takes the lock exclusively, so it waits for every notification in
// progress: once an observer has left, no thread is inside it any more. The
// lock is not re-entrant: an observer never adds or removes an observer of
// its own manager from inside its notification.

#include "TR3/DelegateManagers/EventTable.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <set>

// Base of every typed record. `type` is the event's number within its
// family; a number the receiving observer does not know is ignored.
class CBaseObserverData {
public:
  explicit CBaseObserverData(int32_t eventType = -1, tvrq::types::SessionId id = 0)
      : type(eventType), sessionId(id) {}
  virtual ~CBaseObserverData() = default;

  int32_t type;
  tvrq::types::SessionId sessionId;
};

class CBaseObserver;

class DelegateManagerBase {
public:
  DelegateManagerBase() = default;
  // Discards the set without calling anyone.
  virtual ~DelegateManagerBase() = default;

  // Delivers data to every registered observer, in address order, before it
  // returns. An observer's exception releases the lock and leaves here; the
  // observers after it are not called.
  virtual void NotifyObservers(CBaseObserverData* data);
  virtual void AddObserver(CBaseObserver* observer);
  virtual void RemoveObserver(CBaseObserver* observer);

  // For tests and diagnostics.
  bool hasObserver(CBaseObserver* observer) const;
  size_t observerCount() const;

protected:
  // What every notify operation does: a record of the family on the stack,
  // its event number (named by the family's table, never a bare integer),
  // the event's fields, one delivery.
  template <class Record, class Event, class Fill> void notifyRecord(Event event, Fill fill) {
    Record record;
    record.type = events::number(event);
    fill(record);
    NotifyObservers(&record);
  }
  template <class Record, class Event> void notifyRecord(Event event) {
    notifyRecord<Record>(event, [](Record&) {});
  }

private:
  DelegateManagerBase(const DelegateManagerBase&) = delete;
  DelegateManagerBase& operator=(const DelegateManagerBase&) = delete;

  std::set<CBaseObserver*> _observers VX_GUARDED_BY(_lock);
  mutable Utils::SharedMutex _lock;
};

// An observer of one manager. It enters the manager's set only through
// attach(), which the most-derived class calls as the last step of its
// constructor, and leaves through detach(), the first step of that class's
// destructor: a notification on another thread then never reaches an object
// that is partly built or partly torn down. The base destructor detaches
// again as a safety net (a no-op when already detached).
class CBaseObserver {
public:
  explicit CBaseObserver(DelegateManagerBase* manager) : _manager(manager) {}
  virtual ~CBaseObserver() { detach(); }

  virtual void Notification(CBaseObserverData* data) = 0;

  DelegateManagerBase* manager() const { return _manager; }

protected:
  void attach() {
    if (_manager) _manager->AddObserver(this);
  }
  void detach() {
    if (_manager) _manager->RemoveObserver(this);
  }

private:
  CBaseObserver(const CBaseObserver&) = delete;
  CBaseObserver& operator=(const CBaseObserver&) = delete;

  DelegateManagerBase* const _manager;
};
