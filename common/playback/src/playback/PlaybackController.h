#pragma once

// The voicemail and recording playback of the soft-phone handler: one item
// at a time, downloaded on its first play into the voicemail folder and
// played from there, every change of state told to the scripts as
// "playback.status". All on the GTK main thread but the request container's
// completions, which post themselves there.

#include "HTTPRequest.h"
#include "Playback/AudioPlayer.h"
#include "playback/Playback.h"

#include <boost/enable_shared_from_this.hpp>

#include <map>
#include <memory>
#include <string>

class IUserInterfaceHost;

namespace playback {

class PlaybackController : private AudioPlayerEvents,
                           public boost::enable_shared_from_this<PlaybackController>,
                           private IDownloads,
                           private tvrq::HTTPRequestContainer {
public:
  explicit PlaybackController(boost::asio::io_context& io);
  ~PlaybackController() override;

  // A null host also cancels the running downloads and drops the playback.
  void connect(IUserInterfaceHost* host);
  bool startPlayback(const PlaybackInfo& info, float position);
  Playback* getPlayback() const { return m_playback.get(); }
  void sendPlaybackEvent(const std::string& id, PlaybackStatus status);

  size_t activeDownloadCount() const { return m_activeDownloads.size(); }

private:
  void playbackStatus(PlaybackStatus status) override;
  FileStatus getFileStatus(const PlaybackInfo& info) override;
  void startDownload(const PlaybackInfo& info) override;
  void onRequestSuccess(RefObj::Ptr<tvrq::HTTPRequest> request) override;
  void onRequestError(RefObj::Ptr<tvrq::HTTPRequest> request, const std::string& message,
                      unsigned code) override;
  void onRequestProgress(RefObj::Ptr<tvrq::HTTPRequest> request, unsigned long done,
                         unsigned long total) override;
  void postCompletion(const RefObj::Ptr<tvrq::HTTPRequest>& request, bool ok);
  void onUIRequestComplete(RefObj::Ptr<tvrq::HTTPRequest> request, bool ok);

  std::map<std::string, PlaybackInfo> m_activeDownloads;
  std::unique_ptr<Playback> m_playback;
  IUserInterfaceHost* m_host = nullptr;
};

} // namespace playback
