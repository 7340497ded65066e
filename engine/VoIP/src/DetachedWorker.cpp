#include "DetachedWorker.h"

#include "Log/Log.h"
#include "OLCManager.h"
#include "VoIPService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace kvx {

MediaEngineDetachedWorker::~MediaEngineDetachedWorker() = default;

void MediaEngineDetachedWorker::onDone() {
  VoIPService* service = VoIPService::current();
  boost::asio::io_context* io = service ? service->ioService() : nullptr;
  if (!io) {
    // Without the service loop the worker stays registered until
    // stopAllWorkers() joins it.
    VXLOG(Log::WRN, "MediaEngineDetachedWorker[%p] done, but no VoIP service loop to unregister",
          static_cast<void*>(this));
    return;
  }
  // Only the address travels: the registry compares it with its entries and
  // keeps the worker alive until then.
  MediaEngineDetachedWorker* self = this;
  boost::asio::post(*io,
                    [self] { OLCManager::instance()->unregisterMediaEngineDetachedWorker(self); });
}

} // namespace kvx
