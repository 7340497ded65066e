/*
 * Routes statuses and messages to the tracker stored under their request's cookie. The map owns
 * one reference to each tracker and keeps the entries sorted, so lookup is a binary search with a
 * shortcut for the front. Trackers run caller-supplied functions that may come back into the map,
 * so references are held and positions looked up again around those calls. A final status or a
 * disconnect ends a tracker's stay.
 */
#include "UCC/UI/RequestTracker.h"

#include "Log/Log.h"

#include <algorithm>

namespace UCC {
namespace UI {

RequestTracker::RequestTracker(uint32_t c) : cookie(c) {
  VXLOG(Log::MA1, "UCC::UI::RequestTracker[%p]::RequestTracker(%u)", static_cast<void*>(this),
        cookie);
}

RequestTracker::~RequestTracker() {
  VXLOG(Log::MA1, "UCC::UI::RequestTracker[%p]::~RequestTracker(%u)", static_cast<void*>(this),
        cookie);
}

bool RequestTracker::onMessage(const MessageInfo&) {
  return false;
}

void RequestTracker::onClientDisconnected() {}

void F1RequestTracker::onStatus(const ProgressStatus& status) {
  // Calling an empty boost::function throws, so a tracker without a function just ignores the
  // status.
  if (statusFn) statusFn(status);
}

void F2RequestTracker::onStatus(const ProgressStatus& status) {
  if (statusFn) statusFn(status);
}

// Takes the message even when no function is set.
bool F2RequestTracker::onMessage(const MessageInfo& info) {
  if (messageFn) messageFn(info);
  return true;
}

RequestTrackersMap::~RequestTrackersMap() {
  // The entries are moved out first, so the map is already empty while trackers are being
  // destroyed.
  Trackers trackers;
  trackers.swap(m_trackers);
  for (auto& e : trackers)
    e.second->release();
}

namespace {
bool cookieBelow(const std::pair<uint32_t, RequestTracker*>& e, uint32_t cookie) {
  return e.first < cookie;
}
} // namespace

RequestTrackersMap::Trackers::iterator RequestTrackersMap::find(uint32_t cookie) {
  if (!m_trackers.empty() && m_trackers.front().first == cookie) return m_trackers.begin();
  // lower_bound gives the first cookie not below the wanted one, so equality must still be
  // checked: with 5, 7 and 9 stored, 8 lands on 9 and counts as not found.
  auto it = std::lower_bound(m_trackers.begin(), m_trackers.end(), cookie, cookieBelow);
  return it != m_trackers.end() && it->first == cookie ? it : m_trackers.end();
}

bool RequestTrackersMap::has(uint32_t cookie) const {
  auto it = std::lower_bound(m_trackers.begin(), m_trackers.end(), cookie, cookieBelow);
  return it != m_trackers.end() && it->first == cookie;
}

void RequestTrackersMap::putRequestTracker(RequestTracker* tracker) {
  if (!tracker) return;
  const uint32_t cookie = tracker->cookie;
  // Cookies grow: a new one mostly belongs at the end.
  if (m_trackers.empty() || m_trackers.back().first < cookie) {
    m_trackers.emplace_back(cookie, tracker);
    return;
  }
  auto it = std::lower_bound(m_trackers.begin(), m_trackers.end(), cookie, cookieBelow);
  if (it == m_trackers.end() || it->first != cookie) {
    // Inserting at the lower bound keeps the order the searches rely on: 7 goes between 5 and 9.
    m_trackers.emplace(it, cookie, tracker);
    return;
  }
  RequestTracker* old = it->second;
  it->second = tracker;
  VXLOG(Log::PNC, "UCC::UI Request Tracker for cookie %u was replaced", cookie);
  // The caller handed over a reference either way: one stays with the map.
  old->release();
}

void RequestTrackersMap::onStatus(uint32_t cookie, const ProgressStatus& status) {
  auto it = find(cookie);
  if (it == m_trackers.end()) {
    VXLOG(Log::WRN, "UCC::UI RequestTracker for cookie %u not found", cookie);
    return;
  }
  // The tracker may reach this map again (a new request from its function):
  // hold it for the call and look it up again afterwards.
  RefObj::Ptr<RequestTracker> tracker(it->second);
  tracker->onStatus(status);
  // States 3 and 4 end the request; after any other state the tracker stays for further answers.
  if (status.state != 3 && status.state != 4) return;
  it = find(cookie);
  // The function may have put another tracker under this cookie. That one must stay, and the old
  // one was released when it was replaced.
  if (it != m_trackers.end() && it->second == tracker.get()) {
    m_trackers.erase(it);
    tracker->release();
  }
}

bool RequestTrackersMap::onMessage(uint32_t cookie, const MessageInfo& info) {
  auto it = find(cookie);
  if (it == m_trackers.end()) return false;
  RefObj::Ptr<RequestTracker> tracker(it->second);
  return tracker->onMessage(info);
}

void RequestTrackersMap::onClientDisconnected() {
  // A request added from one of these callbacks goes into the emptied map and is not dropped with
  // the old ones.
  Trackers trackers;
  trackers.swap(m_trackers);
  for (auto& e : trackers)
    e.second->onClientDisconnected();
  for (auto& e : trackers)
    e.second->release();
}

} // namespace UI
} // namespace UCC
