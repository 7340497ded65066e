#pragma once

// The facades' common frame: each implementation keeps a plain pointer to
// the session proxy that owns it (the proxy outlives its facades) and
// forwards to the proxy's meeting client session while that is alive.

#include "MeetingClientSession.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionProxy.h"

#include <boost/shared_ptr.hpp>

// The facades' forwarding bodies: `source` (the live session, or one of its
// engine proxies) is held for the length of the call; without it the body
// answers `fallback`, or false.
#define VX_FORWARD_VOID(source, call)                                                              \
  if (const auto target_ = (source)) target_->call
#define VX_FORWARD_RET(source, call, fallback)                                                     \
  if (const auto target_ = (source)) return target_->call;                                         \
  return fallback
#define VX_FORWARD_TRUE(source, call)                                                              \
  const auto target_ = (source);                                                                   \
  if (!target_) return false;                                                                      \
  target_->call;                                                                                   \
  return true

namespace tvrq {
namespace meeting {

// The side of a facade only the session proxy sees.
class MeetingFeaturePrivate {
public:
  // The proxy closes its session: drop what belongs to that meeting.
  virtual void onSessionClosed() = 0;

protected:
  ~MeetingFeaturePrivate() = default;
};

template <class Interface>
class MeetingFeatureImpl : public Interface, public MeetingFeaturePrivate {
public:
  explicit MeetingFeatureImpl(MeetingSessionProxy* owner) : m_pOwner(owner) {}

  MeetingSession* session() override { return m_pOwner; }
  MeetingConfiguration* configuration() override {
    MeetingClient* c = m_pOwner->owner();
    return c ? c->configuration().get() : nullptr;
  }
  void onSessionClosed() override {}

protected:
  // A strong reference for the length of one operation; empty when gone.
  boost::shared_ptr<MeetingClientSession> live() const {
    return m_pOwner->getClientSession().lock();
  }

  MeetingSessionProxy* const m_pOwner;
};

// The facade of the type over the owner, or empty for a type outside 0 to
// 10. The two halves live with their facades.
boost::shared_ptr<MeetingFeature> makeFeature(MeetingFeatureType type, MeetingSessionProxy* owner);
boost::shared_ptr<MeetingFeature> makeMediaFeature(MeetingFeatureType type,
                                                   MeetingSessionProxy* owner);

} // namespace meeting
} // namespace tvrq
