#include "UCC/UI/RequestTracker.h"

#include "Log/Log.h"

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
  if (statusFn) statusFn(status);
}

void F2RequestTracker::onStatus(const ProgressStatus& status) {
  if (statusFn) statusFn(status);
}

bool F2RequestTracker::onMessage(const MessageInfo& info) {
  if (messageFn) messageFn(info);
  return true;
}

RequestTrackersMap::~RequestTrackersMap() {
  std::map<uint32_t, RequestTracker*> trackers;
  trackers.swap(m_trackers);
  for (auto& e : trackers)
    e.second->release();
}

void RequestTrackersMap::putRequestTracker(RequestTracker* tracker) {
  if (!tracker) return;
  // Cookies grow: a new one mostly belongs at the end.
  const size_t before = m_trackers.size();
  auto it = m_trackers.emplace_hint(m_trackers.end(), tracker->cookie, tracker);
  if (m_trackers.size() != before) return;
  RequestTracker* old = it->second;
  it->second = tracker;
  VXLOG(Log::PNC, "UCC::UI Request Tracker for cookie %u was replaced", tracker->cookie);
  // The caller handed over a reference either way: one stays with the map.
  old->release();
}

void RequestTrackersMap::onStatus(uint32_t cookie, const ProgressStatus& status) {
  auto it = m_trackers.find(cookie);
  if (it == m_trackers.end()) {
    VXLOG(Log::WRN, "UCC::UI RequestTracker for cookie %u not found", cookie);
    return;
  }
  // The tracker may reach this map again (a new request from its function):
  // hold it for the call and look it up again afterwards.
  RefObj::Ptr<RequestTracker> tracker(it->second);
  tracker->onStatus(status);
  if (status.state != 3 && status.state != 4) return;
  it = m_trackers.find(cookie);
  if (it != m_trackers.end() && it->second == tracker.get()) {
    m_trackers.erase(it);
    tracker->release();
  }
}

bool RequestTrackersMap::onMessage(uint32_t cookie, const MessageInfo& info) {
  auto it = m_trackers.find(cookie);
  if (it == m_trackers.end()) return false;
  RefObj::Ptr<RequestTracker> tracker(it->second);
  return tracker->onMessage(info);
}

void RequestTrackersMap::onClientDisconnected() {
  std::map<uint32_t, RequestTracker*> trackers;
  trackers.swap(m_trackers);
  for (auto& e : trackers)
    e.second->onClientDisconnected();
  for (auto& e : trackers)
    e.second->release();
}

} // namespace UI
} // namespace UCC
