#pragma once

// The agent of the call line's audio facade: level and device-check reports
// go to the application's VoIP delegate, active speakers to the attendee
// registry and the attendee delegate. Runs on the meeting client's I/O
// thread, where the facade reports; no lock of its own.

#include "AudioEngine.h"
#include "MeetingControllerBase.h"

#include <boost/enable_shared_from_this.hpp>

#include <map>

namespace tvrq {

class IVoIPNotificationsDelegate;

class VoIPController : public MeetingControllerBase,
                       public kvx::AudioEngine::Agent,
                       public boost::enable_shared_from_this<VoIPController> {
public:
  explicit VoIPController(const boost::shared_ptr<MeetingClient>& client);
  ~VoIPController() override;

  void onActiveSpeakerUpdated(unsigned sessionId, unsigned level) override;
  void onActiveSpeakerUpdated(const std::map<unsigned, int>& speakers) override;
  void onAudioRingingTerminated(bool busy) override;
  void onRecordDeviceInitError(int code) override;
  void onSpeechLevelsUpdated(unsigned input, unsigned output) override;
  void onVolumeLevelsUpdated(int record, int playout) override;
  void onPlayoutDeviceChecked(int device, unsigned level, bool finished) override;
  void onRecordDeviceChecked(int device, unsigned level) override;

  // The meeting client's VoIP delegate, fetched anew for every event (a
  // delegate that does nothing when none is set).
  IVoIPNotificationsDelegate& delegate() const;
};

} // namespace tvrq
