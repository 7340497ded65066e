// The application's meeting session and session-notification subscription
// as the platform layer's tests see them: recorded. Apart from the other
// stand-ins, so that a program holding the real facade and event wiring
// can take the rest.

#include "RecordedApp.h"

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "SDK/SdkAPI.h"

namespace {

// The meeting session as the platform layer uses it: only close is asked.
class RecordedSession : public tvrq::meeting::MeetingSession {
public:
  tvrq::meeting::MeetingScreenSharingFeature* screen() override { return nullptr; }
  tvrq::meeting::MeetingAttendeeFeature* attendees() override { return nullptr; }
  bool start(const tvrq::MeetingSessionParameters&) override { return false; }
  bool close() override {
    recorded::record("session.close");
    return true;
  }
  bool isActive() override { return true; }
  tvrq::types::SessionId getClientId() const override { return 0; }
};

} // namespace

boost::shared_ptr<tvrq::meeting::MeetingSession> SdkAPI::session() {
  recorded::record("SdkAPI::session");
  if (!recorded::answers().hasSession) return nullptr;
  static boost::shared_ptr<tvrq::meeting::MeetingSession> s(new RecordedSession);
  return s;
}

template <class T, bool Flag>
CSubscriber<T, Flag>::CSubscriber(T* subscriber) : _subscriber(subscriber) {
  recorded::record("subscribe");
}

template <class T, bool Flag> CSubscriber<T, Flag>::~CSubscriber() {
  recorded::record("unsubscribe");
}

template class CSubscriber<CSessionNotifications, false>;
