#pragma once

// What to do with the answers of one request the UI chat model sent: the
// final status and, for history and search requests, the messages that carry
// the request's cookie. The trackers map of the UI client finds the tracker
// by cookie and forgets it after the final status. UI thread only.

#include "Exception/RefObj.h"
#include "UCC/ProgressStatus.h"
#include "UCC/UI/RefBind.h"
#include "Utils/PoolAllocated.h"

#include <boost/function.hpp>

#include <cstdint>
#include <deque>
#include <utility>

namespace UCC {
namespace UI {

struct MessageInfo;

class RequestTracker : public RefObj, public Utils::PoolAllocated {
public:
  explicit RequestTracker(uint32_t cookie);
  ~RequestTracker() override;

  virtual void onStatus(const ProgressStatus& status) = 0;
  // True when the tracker took the message.
  virtual bool onMessage(const MessageInfo& info);
  virtual void onClientDisconnected();

  const uint32_t cookie;
};

typedef boost::function<void(const ProgressStatus&)> StatusFn;
typedef boost::function<void(const MessageInfo&)> MessageFn;

// Binds the final status to a function (history requests: their messages go
// the normal way into the chat's history).
class F1RequestTracker : public RequestTracker {
public:
  F1RequestTracker(uint32_t cookie, const StatusFn& fn) : RequestTracker(cookie), statusFn(fn) {}
  void onStatus(const ProgressStatus& status) override;

  StatusFn statusFn;
};

// Takes the messages too (search requests).
class F2RequestTracker : public RequestTracker {
public:
  F2RequestTracker(uint32_t cookie, const StatusFn& sfn, const MessageFn& mfn)
      : RequestTracker(cookie), statusFn(sfn), messageFn(mfn) {}
  void onStatus(const ProgressStatus& status) override;
  bool onMessage(const MessageInfo& info) override;

  StatusFn statusFn;
  MessageFn messageFn;
};

class RequestTrackersMap {
public:
  RequestTrackersMap() = default;
  RequestTrackersMap(const RequestTrackersMap&) = delete;
  RequestTrackersMap& operator=(const RequestTrackersMap&) = delete;
  // Releases every tracker without calling it.
  ~RequestTrackersMap();

  // Takes over the caller's reference; a tracker already stored under the
  // same cookie is released uncalled.
  void putRequestTracker(RequestTracker* tracker);
  void onStatus(uint32_t cookie, const ProgressStatus& status);
  bool onMessage(uint32_t cookie, const MessageInfo& info);
  // Tells every tracker in cookie order, then drops them all uncalled.
  void onClientDisconnected();

  size_t size() const { return m_trackers.size(); }
  bool has(uint32_t cookie) const;

private:
  typedef std::deque<std::pair<uint32_t, RequestTracker*>> Trackers;
  Trackers::iterator find(uint32_t cookie);
  // Sorted by cookie. Cookies grow and answers mostly come in the order the
  // requests went, so a new tracker goes to the end and the one answered is
  // at the front: no node to allocate and free, nothing to move, for each
  // request.
  Trackers m_trackers;
};

} // namespace UI
} // namespace UCC
