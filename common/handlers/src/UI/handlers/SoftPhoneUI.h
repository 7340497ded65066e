#pragma once

// The tray document's soft phone: owns the application's one soft-phone
// client (replaced by a fresh one on "phoneDisconnect"), answers the phone
// scripts' calls by name and exact argument count, turns the phone's reports
// into "phone." events raised synchronously in the scripts, and plays the
// phone's tones, voicemail and recordings. GTK main thread only.
//
// Where the members are defined:
//   SoftPhoneUI.cpp       the phone, the script calls, the phone's reports, sounds
//   SoftPhoneRecords.cpp  calls, history items, voicemails and recordings as script values

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "softphone/Phone.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IUserInterfaceHost;
class RingingTonePlayer;
class DialpadTonesPlayer;

namespace playback {
class PlaybackController;
}

class CSoftPhoneUI : private softphone::PhoneNotificationsListener,
                     private CAutoSubscriber<CAttendeeNotifications, true>,
                     private CAutoSubscriber<CSessionNotifications, false> {
public:
  explicit CSoftPhoneUI(IUserInterfaceHost* host);
  ~CSoftPhoneUI() override;
  CSoftPhoneUI(const CSoftPhoneUI&) = delete;
  CSoftPhoneUI& operator=(const CSoftPhoneUI&) = delete;

  // True when the call is one of the handler's, with its answer in result.
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  // The records the phone scripts read: a call, and the history, voicemail
  // and recording items (whole, or their "id" alone when full is false).
  // Built anew from the library's object at every use.
  static sciter::value to_json(SPC::ACall* call);
  static sciter::value to_json(const SPP::HistoryItem* item, bool full);
  static sciter::value to_json(const SPP::VoiceMail* item, bool full);
  static sciter::value to_json(const SPP::Recording* item, bool full);

  // The script calls.
  sciter::value UIConnect(const sciter::value& params);
  sciter::value UIDisconnect();
  sciter::value UIForceReconnect();
  sciter::value UIStartCall(const sciter::value& number);
  sciter::value UIAcceptCall(const sciter::value& id);
  sciter::value UIDropCall(const sciter::value& id);
  sciter::value UIDetachCall(const sciter::value& id);
  sciter::value UIGetCall(const sciter::value& id);
  sciter::value UIMoveToMeeting(const sciter::value& id, const sciter::value& number,
                                const sciter::value& code);
  sciter::value UIDeleteCall(const sciter::value& id);
  sciter::value UIDeleteAllCalls();
  sciter::value UIDeleteVoiceMail(const sciter::value& id);
  sciter::value UIDeleteAllVoiceMails();
  sciter::value UIDeleteRecording(const sciter::value& id);
  sciter::value UIDeleteAllRecordings();
  sciter::value UIMarkAllCallsOld();
  sciter::value UIMarkAllVmOld();
  sciter::value UIPlayRingingTone(const sciter::value& name, const sciter::value& repeat);
  sciter::value UIStopPlayRingingTone();
  sciter::value UIPlayDialPadKeySound(const sciter::value& key);
  sciter::value UIPhonePanelLoaded();
  sciter::value UIPhoneAreDevicesReady();
  sciter::value UIPlaybackStart(const sciter::value& id, const sciter::value& url,
                                const sciter::value& time);

  // What tests look at: the current phone (never null while the handler
  // lives), the call tracked for the meeting, the audio attendees counted,
  // the current ringing tone and the phones let go but not yet deleted.
  softphone::Phone* phone() const { return m_pPhone; }
  uint64_t activeCallId() const { return m_nActiveCallId; }
  int audioAttendees() const { return m_nAudioAttendees; }
  const RingingTonePlayer* ringingTone() const { return m_pRingingTonePlayer; }
  DialpadTonesPlayer* dialpadTones() const { return m_pDialpadTonesPlayer; }
  size_t retiredPhones() const;

  // The phone's reports (public, so that the phone's list and tests reach
  // them through this class).
  void onStateChanged(SPC::AClient::State newState, SPC::AClient::State oldState) override;
  void onError(int kind, int code, const std::string& text) override;
  void onNewCall(SPC::ACall* call) override;
  void onCallChanged(SPC::ACall* call) override;
  void onCallFinished(SPC::ACall* call, const std::string& reason) override;
  void onSubscriptionChanged() override;
  void onHistoryItemAdded(const SPP::HistoryItem* item, unsigned index, bool isNew) override;
  void onHistoryItemRemoved(const SPP::HistoryItem* item, unsigned index) override;
  void onVoiceMailAdded(const SPP::VoiceMail* item, unsigned index, bool isNew) override;
  void onVoiceMailRemoved(const SPP::VoiceMail* item, unsigned index) override;
  void onVoiceMailChanged(const SPP::VoiceMail* item, unsigned index) override;
  void onRecordingAdded(const SPP::Recording* item, unsigned index, bool isNew) override;
  void onRecordingRemoved(const SPP::Recording* item, unsigned index) override;

  // The meeting's reports.
  void OnSessionStarted() override;
  void onAttendeeJoined(tvrq::types::SessionId sessionId) override;

private:
  // Lets the current phone go; with create, puts a fresh one in its place.
  void resetSoftPhone(bool create);
  void ensureSoundResourcesReady();
  SPC::ACall* findCall(const sciter::value& id, uint64_t* parsed = nullptr) const;
  void raise(const char16_t* name, const sciter::value& data);

  uint64_t m_nActiveCallId = 0;
  int m_nAudioAttendees = 0;
  IUserInterfaceHost* m_pHost;
  softphone::Phone* m_pPhone = nullptr;
  boost::shared_ptr<playback::PlaybackController> m_xPlaybackController;
  RingingTonePlayer* m_pRingingTonePlayer = nullptr;
  DialpadTonesPlayer* m_pDialpadTonesPlayer = nullptr;
  // Phones let go while one of them may still be raising a report (a script
  // listener disconnecting from inside a "phone." event): deleted by a
  // posted task, or at once by the destructor. Shared so that a task posted
  // before the handler went finds nothing to do.
  std::shared_ptr<std::vector<std::unique_ptr<softphone::Phone>>> m_retired;
};
