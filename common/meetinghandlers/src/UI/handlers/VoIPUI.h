#pragma once

// The meeting handler of the audio call: the scripts start and stop the
// call, toggle the local microphone, set the soft mute, send DTMF digits,
// toggle the meeting recording, record soft-phone calls and ask who speaks;
// the call notifications become "call." events, and the headset's in-call
// state follows the call (its call buttons start and stop it). The meeting
// window and the preferences window each own one. GTK main thread only.

#include "Events/Subscriber.h"
#include "UI/notifications/VoIPNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "VideoLib/HIDController.h"

class IUserInterfaceHost;

class CVoIPUI : private CAutoSubscriber<CVoIPNotifications, false>,
                private CAutoSubscriber<VideoLib::HIDNotifications, false> {
public:
  explicit CVoIPUI(IUserInterfaceHost* host);
  ~CVoIPUI() override;
  CVoIPUI(const CVoIPUI&) = delete;
  CVoIPUI& operator=(const CVoIPUI&) = delete;

  // The notifications, public so that tests and the event path reach them.
  void OnvoipStarted() override;
  void OnvoipStartFailed() override;
  void OnvoipStopped() override;
  void OnvoipStopFailed() override;
  void OnvoipMuted() override;
  void OnvoipUnmuted() override;
  void OnvoipMuteChangeFailed(int code) override;
  void OnvoipSpeechLevelsUpdated(unsigned input, unsigned output) override;
  void OnvoipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void OnvoipWelcomePlayed() override;
  void OnvoipAudioRingingTerminated(bool success) override;
  void onHIDInCall() override;
  void onHIDOffCall() override;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  sciter::value UIStartAudioCall(const sciter::value& systemDevice);
  sciter::value UIStopAudioCall();
  sciter::value UIToggleMute();
  sciter::value UIToggleRecording();
  sciter::value UISetSoftMute(const sciter::value& mode);
  sciter::value UIGetSoftMute();
  sciter::value UISendDTMFCommand(const sciter::value& command);
  sciter::value UIEnableSendVolume(const sciter::value& enable);
  sciter::value UIAnnounceActiveSpeaker(const sciter::value& enabled,
                                        const sciter::value& includeSelf);
  sciter::value UIGetActiveSpeaker();
  sciter::value UIGetActiveSpeakers(const sciter::value& count);
  sciter::value UIStartSpcRecording(const sciter::value& callId, const sciter::value& number,
                                    const sciter::value& name);
  sciter::value UIStopSpcRecording();

  // Leaves the local microphone unmuted: one toggle when it is muted.
  void ensureUnmuted();

  bool sendVolume() const { return m_sendVolume; }

private:
  void raise(const char16_t* name, const sciter::value& data);

  IUserInterfaceHost* m_host;
  bool m_sendVolume;
};
