#include "KVXDesktopCaptureThread.h"
#include "Vistrel/TaskThread.h"
#include "lin/X11Client.h"

#include <stdexcept>

namespace Vistrel {

DCTaskThread::DCTaskThread() = default;
DCTaskThread::~DCTaskThread() = default;

void DCTaskThread::locked_onFirstTaskAdded() {
  KVXDesktopCaptureThread* dct = KVXDesktopCaptureThread::s_globalCaptureThread.load();
  if (!dct) throw std::runtime_error("KVXDesktopCaptureThread is not initialized");
  RefObj::Ptr<DCTaskThread> self(this);
  dct->postCall([self] { self->unlocked_processAllTasks(); });
}

bool DCTaskThread::willProcess() {
  KVXDesktopCaptureThread* dct = KVXDesktopCaptureThread::s_globalCaptureThread.load();
  if (!dct) return false;
  // The X11 thread runs posted calls from its start until stop(), also after
  // its server died; other capture threads give no such signal.
  if (X11Client* x = dynamic_cast<X11Client*>(dct)) return x->running.load() && !x->isFinished();
  return true;
}

} // namespace Vistrel
