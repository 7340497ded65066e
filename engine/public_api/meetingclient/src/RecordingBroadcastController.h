#pragma once

// The bridge's recording broadcaster: the bridge fetches a stored recording
// from a URL and plays it into the conference. The controller turns the
// application's requests into RT commands, keeps the broadcaster's state,
// resources and playback position as the bridge reports them, and tells the
// recording-broadcaster delegate of every change. Commands and notices run on
// the meeting client's I/O thread; the getters may be called from any thread.

#include "MeetingControllerBase.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tvrq {

class IBroadcasterRecordingNotificationsDelegate;

class RecordingBroadcastController
    : public MeetingControllerBase,
      public boost::enable_shared_from_this<RecordingBroadcastController> {
public:
  // Monotonic milliseconds.
  using Clock = std::function<uint64_t()>;

  explicit RecordingBroadcastController(const boost::shared_ptr<MeetingClient>& client);
  virtual ~RecordingBroadcastController();
  RecordingBroadcastController(const RecordingBroadcastController&) = delete;
  RecordingBroadcastController& operator=(const RecordingBroadcastController&) = delete;

  // Opens the recording at `url`. A password goes to the bridge only inside
  // an https URL; a URL that is not one token, or a password with another
  // scheme, is refused (WRN, state Failed, nothing sent).
  void start(const std::string& url, bool withEngineRecording, const std::string& password);
  void play();
  void pause();
  void stop();
  // The position is reported at once; the bridge's progress reports are
  // ignored for the first 5 s after the seek.
  void seek(uint32_t position);

  types::BroadcasterState getState() const;
  std::string getResourceAudioUrl() const;
  std::string getResourceVistrelUrl() const;
  uint32_t getDuration() const;
  uint32_t getProgress() const;

  IBroadcasterRecordingNotificationsDelegate* delegate() const;
  // Each reports only a change.
  void setState(types::BroadcasterState state);
  void setPlaybackResource(const std::string& audioUrl, const std::string& vistrelUrl);
  void setPlaybackParams(uint32_t duration, uint32_t progress);

  // The bridge's notices.
  void handleRpCreatedRtMessage(const std::string& audioUrl, const std::string& vistrelUrl);
  void handleRpReadyRtMessage(uint32_t duration, uint32_t progress);
  void handleRpProgressRtMessage(uint32_t progress);
  void handleRpFailedRtMessage();
  void handleRpFinishedRtMessage();
  void handleRpStoppedRtMessage();

  void sendRtMessage(const char* name, const std::string& arguments);

  // The seek guard's clock; the monotonic clock unless a test sets one.
  void setClock(Clock clock);

  // The RP_OPEN argument for `url`: false (with the reason, free of the
  // password) when the start must be refused.
  static bool makeOpenArgument(const std::string& url, bool withEngineRecording,
                               const std::string& password, std::string& argument,
                               std::string& refusal);

private:
  uint32_t now() const;

  // Guards the fields the getters read; never held while the delegate or
  // the RT layer is called.
  mutable Utils::Mutex m_xLock;
  uint32_t seekStartMs VX_GUARDED_BY(m_xLock) = 0;
  uint32_t seekMaxElapsedMs VX_GUARDED_BY(m_xLock) = 0;
  types::BroadcasterState state VX_GUARDED_BY(m_xLock) = types::BroadcasterState::Idle;
  std::string resourceAudioUrl VX_GUARDED_BY(m_xLock);
  std::string resourceVistrelUrl VX_GUARDED_BY(m_xLock);
  uint32_t duration VX_GUARDED_BY(m_xLock) = 0;
  uint32_t progress VX_GUARDED_BY(m_xLock) = 0;
  Clock m_xClock;
};

} // namespace tvrq
