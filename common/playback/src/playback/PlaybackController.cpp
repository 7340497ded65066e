#include "playback/PlaybackController.h"

#include "ASIO/HTTPLogMask.h"
#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "UI/IUserInterfaceHost.h"
#include "UIValue/TextConvert.h"

#include <boost/bind/bind.hpp>

#include <sys/stat.h>

namespace playback {

namespace {
// URLs of the phone service carry their signature in the query: logged
// masked only.
std::string logged(const std::string& url) {
  return ASIO::HTTPLogMask::maskURL(url);
}
} // namespace

PlaybackController::PlaybackController(boost::asio::io_context& io)
    : tvrq::HTTPRequestContainer(io) {
  VXLOG(Log::EVT, "[playback] Controller created");
}

PlaybackController::~PlaybackController() {
  cancelAll();
  m_playback.reset();
  VXLOG(Log::EVT, "[playback] Controller deleted");
  m_activeDownloads.clear();
}

void PlaybackController::connect(IUserInterfaceHost* host) {
  m_host = host;
  if (host) return;
  cancelAll();
  m_playback.reset();
}

bool PlaybackController::startPlayback(const PlaybackInfo& info, float position) {
  if (!m_playback || !m_playback->sameUrl(info.url)) {
    // The old item stays current while it stops, so its last status goes
    // out under its own id.
    if (m_playback) m_playback->stop();
    std::unique_ptr<Playback> next(new Playback(info, *this, *this));
    m_playback.swap(next);
  }
  // The playback may go while it plays (a listener of its status may start
  // another): hold on to the one asked.
  Playback* p = m_playback.get();
  p->play();
  if (p == m_playback.get() && static_cast<double>(position) > 0.01) p->setCurrentTime(position);
  return true;
}

void PlaybackController::playbackStatus(PlaybackStatus status) {
  if (m_playback) sendPlaybackEvent(m_playback->info.id, status);
}

void PlaybackController::sendPlaybackEvent(const std::string& id, PlaybackStatus status) {
  if (!m_host) {
    VXLOG(Log::WRN, "[playback] Disconnected controller");
    return;
  }
  sciter::value data = sciter::value::make_map();
  data.set_item("id", sciter::value::symbol(aux::utf2w(id.c_str(), id.size())));
  data.set_item("status", sciter::value(static_cast<int>(status)));
  m_host->SendEvent(u"playback.status", data);
}

// Only a regular file is a finished download: anything else at the path
// (a folder, a device) is no sound to play.
FileStatus PlaybackController::getFileStatus(const PlaybackInfo& info) {
  if (m_activeDownloads.count(info.url)) return Downloading;
  struct stat st;
  if (::stat(info.localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return NotDownloaded;
  return Available;
}

void PlaybackController::startDownload(const PlaybackInfo& info) {
  tvrq::HTTPRequest::RequestParams params;
  params.url = info.url;
  params.outputPath = info.localPath;
  RefObj::Ptr<tvrq::HTTPRequest> r = request(params);
  if (r) {
    VXLOG(Log::EVT, "[playback] Download request to: %s", logged(info.url).c_str());
    m_activeDownloads.emplace(info.url, info);
    return;
  }
  VXLOG(Log::WRN, "[playback] Download request failed: %s", logged(info.url).c_str());
  if (m_playback && m_playback->sameUrl(info.url)) m_playback->downloadComplete(false);
}

// The request's thread: the completion holds the controller until the main
// thread has run it. A controller already going (its last owner let go while
// the request ended) takes nothing more. The strong reference is taken while
// the request is still listed: a destructor running meanwhile on the main
// thread then waits in its cancellation for this delivery to end, whereas
// once the request left the list nothing would keep the controller's memory
// until the reference was taken.
void PlaybackController::postCompletion(const RefObj::Ptr<tvrq::HTTPRequest>& request, bool ok) {
  boost::shared_ptr<PlaybackController> self = weak_from_this().lock();
  if (!self) return;
  handleCompleted(request.get());
  os::post_to_main_thread(boost::bind(&PlaybackController::onUIRequestComplete, self, request, ok));
}

void PlaybackController::onRequestSuccess(RefObj::Ptr<tvrq::HTTPRequest> request) {
  postCompletion(request, true);
}

void PlaybackController::onRequestError(RefObj::Ptr<tvrq::HTTPRequest> request, const std::string&,
                                        unsigned) {
  postCompletion(request, false);
}

void PlaybackController::onRequestProgress(RefObj::Ptr<tvrq::HTTPRequest>, unsigned long,
                                           unsigned long) {}

void PlaybackController::onUIRequestComplete(RefObj::Ptr<tvrq::HTTPRequest> request, bool ok) {
  const std::string url = request->requestParams.url;
  std::string id;
  auto found = m_activeDownloads.find(url);
  if (found != m_activeDownloads.end()) {
    id = found->second.id;
    m_activeDownloads.erase(found);
  }
  boost::shared_ptr<tvrq::HTTPRequest::Response> response =
      request->getResponse(tvrq::HTTPRequest::Response::Auto);
  if (response && response->kind == tvrq::HTTPRequest::Response::Error) {
    VXLOG(Log::WRN, "[playback] Error: %s", response->text.c_str());
    ok = false;
  }
  if (m_playback && m_playback->sameUrl(url))
    m_playback->downloadComplete(ok);
  else
    sendPlaybackEvent(id, ok ? PS_COMPLETE : PS_ERROR);
}

} // namespace playback
