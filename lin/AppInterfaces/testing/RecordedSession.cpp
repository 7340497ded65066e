// The application's meeting session and session-notification subscription
// as the platform layer's tests see them: recorded. Apart from the other
// stand-ins, so that a program holding the real facade and event wiring
// can take the rest.

#include "RecordedApp.h"

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "SDK/SdkAPI.h"

#include <mutex>

namespace {

// Guards the device set and the hook; it is held to read or replace them, not while the hook runs.
std::mutex& devicesLock() {
  static std::mutex m;
  return m;
}
recorded::AudioDevices& devicesSlot() {
  static recorded::AudioDevices d;
  return d;
}
std::function<void()>& voiceHook() {
  static std::function<void()> h;
  return h;
}

// The voice feature: the devices the test set, each query recorded.
class RecordedVoIP : public tvrq::meeting::MeetingVoIPFeature {
public:
  int getNumberOfPlayoutDevices() const override {
    return static_cast<int>(read("voip.playoutCount").playout.size());
  }
  std::string getPlayoutDeviceAtIndex(size_t index) const override {
    // The size test uses the same copy the answer comes from, so a set replaced meanwhile cannot
    // put the index out of range. With two devices, index 2 gives an empty string.
    recorded::AudioDevices d = read("voip.playoutAt " + std::to_string(index));
    return index < d.playout.size() ? d.playout[index] : std::string();
  }
  int getDefaultPlayoutDevice() const override {
    return read("voip.defaultPlayout").defaultPlayout;
  }
  int getNumberOfRecordDevices() const override {
    return static_cast<int>(read("voip.recordCount").record.size());
  }
  std::string getRecordDeviceAtIndex(size_t index) const override {
    recorded::AudioDevices d = read("voip.recordAt " + std::to_string(index));
    return index < d.record.size() ? d.record[index] : std::string();
  }
  int getDefaultRecordDevice() const override { return read("voip.defaultRecord").defaultRecord; }

private:
  // Each device query comes through here. The hook is copied under the lock and run without it, so
  // it may call setAudioDevices(), and this same query then answers from the new set. A hook that
  // throws leaves the query unrecorded, as record() comes after it.
  static recorded::AudioDevices read(const std::string& call) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(devicesLock());
      hook = voiceHook();
    }
    if (hook) hook();
    recorded::record(call);
    std::lock_guard<std::mutex> lock(devicesLock());
    return devicesSlot();
  }
};

// The meeting session as the platform layer uses it: close and the voice
// feature are asked.
class RecordedSession : public tvrq::meeting::MeetingSession {
public:
  tvrq::meeting::MeetingVoIPFeature* voip() override {
    std::lock_guard<std::mutex> lock(devicesLock());
    // The pointer is to a member of the session and lives no longer than it. The flag is read on
    // each call, so a test can take the voice feature away between two calls.
    return devicesSlot().voice ? &_voip : nullptr;
  }
  tvrq::meeting::MeetingScreenSharingFeature* screen() override { return nullptr; }
  tvrq::meeting::MeetingAttendeeFeature* attendees() override { return nullptr; }
  bool start(const tvrq::MeetingSessionParameters&) override { return false; }
  bool close() override {
    recorded::record("session.close");
    return true;
  }
  bool isActive() override { return true; }
  tvrq::types::SessionId getClientId() const override { return 0; }

private:
  RecordedVoIP _voip;
};

} // namespace

namespace recorded {

void setAudioDevices(const AudioDevices& devices) {
  std::lock_guard<std::mutex> lock(devicesLock());
  devicesSlot() = devices;
}

void setVoiceHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(devicesLock());
  voiceHook() = std::move(hook);
}

} // namespace recorded

boost::shared_ptr<tvrq::meeting::MeetingSession> SdkAPI::session() {
  recorded::record("SdkAPI::session");
  // The request is recorded before this test, so a refused one shows in the log too. One session
  // is made on the first granted request and shared by the later ones.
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

// The constructor and destructor are defined in this source file, so this line makes the code that
// other sources link against; a subscriber to another notification type needs its own
// instantiation.
template class CSubscriber<CSessionNotifications, false>;
