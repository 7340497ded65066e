/*
 * Drives screen capture from a timer and hands the images to listeners. Each tick asks the ready
 * listeners in turn, captures through the custom module if one is set or else through the front
 * end, and lets neighbours with the same configuration share an image. Adding or removing
 * listeners, setting the module and resetting the engine are posted to the capture thread, so they
 * run between ticks. The counters are shared by the whole process and reach the log and the debug
 * console through stats().
 */
#include "KVXDesktopCaptureThread.h"

#include "KVXDCTDbgPlugin.h"
#include "KVXDesktopCapture.h"
#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "SILConfig.h"
#include "Utils/HRClock.h"
#include "Utils/SOM.h"

#include <boost/bind/bind.hpp>

#include <cstdio>

namespace {

// Process-wide, shared by every capture thread. The atomics are updated from
// the capture thread and read by the debug console; the rest is written on
// the capture thread only and read without a lock (statistics).
std::atomic<int32_t> s_totalTicks{0};
std::atomic<int32_t> s_idleTicks{0};
std::atomic<int32_t> s_snapshotsSuccess{0};
std::atomic<int32_t> s_snapshotsFailed{0};
std::atomic<int32_t> s_balance{0};
std::atomic<uint32_t> s_minMs{0}, s_avgMs{0}, s_maxMs{0}, s_lastMs{0};
std::atomic<uint32_t> s_grabUs{0}, s_mapUs{0}, s_clipUs{0};
Utils::MMALVal<uint32_t> s_snapshotTime;
uint32_t s_lastStatTime = 0;

// Registered here, with the thread, so that linking the thread links the
// console plug-in too.
const unsigned kPluginPriority = 99;
[[maybe_unused]] const bool s_pluginRegistered = [] {
  Utils::SOM::instance()->addInitHandler(new Utils::StdSOMHandler<KVXDCT_DbgPlugin>(
      &KVXDCT_DbgPlugin::s_instance, kPluginPriority, kPluginPriority));
  return true;
}();

uint64_t defaultClock() {
  return Utils::HRClock::msec64();
}

// The console reads these atomic copies, because s_snapshotTime itself has no lock.
void addSnapshotTime(uint32_t ms) {
  s_snapshotTime.add(ms);
  s_minMs = s_snapshotTime.minimum();
  s_avgMs = s_snapshotTime.average();
  s_maxMs = s_snapshotTime.maximum();
  s_lastMs = s_snapshotTime.last();
}

} // namespace

std::atomic<KVXDesktopCaptureThread*> KVXDesktopCaptureThread::s_globalCaptureThread{nullptr};
uint64_t (*KVXDesktopCaptureThread::s_msecClock)() = defaultClock;

// The listener owns one reference to its configuration; null stands for the front end's main one.
KVXDesktopCaptureThread::Listener::~Listener() {
  if (config) config->release();
}

KVXDesktopCaptureThread::KVXDesktopCaptureThread(Listener* l) {
  frontEnd = new KVXDesktopCapture();
  if (l) listeners.insert(l);
}

KVXDesktopCaptureThread::~KVXDesktopCaptureThread() {
  if (frontEnd) frontEnd->release();
  frontEnd = nullptr;
  if (ccm) ccm->release();
  ccm = nullptr;
  listeners.clear();
}

void KVXDesktopCaptureThread::addListener(Listener* l) {
  postCall(boost::bind(&KVXDesktopCaptureThread::doAddListener, this, l));
}

// The listener must stay alive until onKVXDCLRemoved(), since ticks may still call it before the
// posted removal runs.
void KVXDesktopCaptureThread::removeListener(Listener* l) {
  postCall(boost::bind(&KVXDesktopCaptureThread::doRemoveListener, this, l));
}

void KVXDesktopCaptureThread::resetEngine() {
  postCall(boost::bind(&KVXDesktopCaptureThread::doResetEngine, this));
}

void KVXDesktopCaptureThread::setCCM(CustomCaptureModule* module) {
  postCall(boost::bind(&KVXDesktopCaptureThread::doSetCCM, this, module));
}

void KVXDesktopCaptureThread::doAddListener(Listener* l) {
  listeners.insert(l);
  l->onKVXDCLAdded();
}

void KVXDesktopCaptureThread::doRemoveListener(Listener* l) {
  listeners.erase(l);
  l->onKVXDCLRemoved();
}

void KVXDesktopCaptureThread::doResetEngine() {
  if (frontEnd) frontEnd->resetEngine();
}

// Takes over the caller's reference without adding one; null goes back to the front end.
void KVXDesktopCaptureThread::doSetCCM(CustomCaptureModule* module) {
  if (ccm) ccm->release();
  ccm = module;
}

void KVXDesktopCaptureThread::onTimerTick() {
  ++s_balance;
  ++s_totalTicks;
  KVXScreenImage* image = nullptr;
  uint32_t duration = 0;
  SILConfig* previous = nullptr;
  bool attempted = false;
  uint32_t lastStart = 0;

  // Listeners may go away only through posted removals, never during a tick.
  for (Listener* l : listeners) {
    if (!l->isReadyForDC()) continue;
    idleCount = 0;
    SILConfig* c = l->config;
    bool capture = false;
    // With no image yet, or after a failed capture, every listener is told before the screen is
    // read.
    if (!image) {
      for (Listener* other : listeners)
        other->onKVXDCTImageWillCpature();
      capture = true;
    } else if (c == previous) {
      // Only the last configuration is remembered: with A, A, B, A the second listener shares the
      // first image, while the last one captures again. A shared image counts as a success too.
      ++s_snapshotsSuccess;
    } else {
      capture = true;
    }
    if (capture) {
      const uint64_t t0 = s_msecClock();
      lastStart = static_cast<uint32_t>(t0);
      if (ccm)
        image = ccm->capture(c);
      else
        image = frontEnd ? frontEnd->captureScreen(c) : nullptr;
      duration = static_cast<uint32_t>(s_msecClock() - t0);
      attempted = true;
      if (image) {
        addSnapshotTime(duration);
        ++s_snapshotsSuccess;
      } else {
        ++s_snapshotsFailed;
      }
    }
    // Called before the next capture, which may free or overwrite this image; a null image reports
    // the failure.
    l->onKVXDCTImageCaptured(image, duration);
    previous = c;
  }

  if (!image) {
    // Counted here: ticks that ended without an image.
    ++s_idleTicks;
    // Idle ticks raise the count from 0 to 400; the 401st in a row with no ready listener releases
    // the engine, and the next capture builds a new one.
    if (idleCount <= 399) {
      ++idleCount;
    } else {
      VXLOG(Log::DBG, "KVXDCT reset capture engine by idle ...");
      if (frontEnd) frontEnd->resetEngine();
      idleCount = 0;
    }
  }

  // At most one report per 30 seconds, and only after a capture was tried. The unsigned 32-bit
  // difference stays right when the clock value wraps: from 4294967000 to 5 it is 301 ms.
  if (attempted && static_cast<uint32_t>(lastStart - s_lastStatTime) >= 30000) {
    s_lastStatTime = lastStart;
    // The totals are averaged per capture and then cleared, so the next report starts from
    // nothing; an image without phases reports zeros.
    KVXCapturePhases* p = image ? image->phases : nullptr;
    if (p && p->captures) {
      s_grabUs = static_cast<uint32_t>(p->grabUs / p->captures);
      s_mapUs = static_cast<uint32_t>(p->mapUs / p->captures);
      s_clipUs = static_cast<uint32_t>(p->clipUs / p->captures);
      *p = KVXCapturePhases();
    } else {
      s_grabUs = s_mapUs = s_clipUs = 0;
    }
    if (Log::Logger::isEnabled(Log::EVT)) {
      const Stats s = stats();
      VXLOG(Log::EVT,
            "KVX capture stats: \r\n"
            "    Vistrel DCT total ticks                         : %i\r\n"
            "    Vistrel DCT idle  ticks                         : %i\r\n"
            "    Vistrel DCT snapshots success                   : %i\r\n"
            "    Vistrel DCT snapshots failed                    : %i\r\n"
            "    Vistrel DCT balance valued                      : %i\r\n"
            "    Vistrel DCT snapshot time [min/avg/max, last] ms: %u/%u/%u, %u\r\n"
            "    Vistrel DCT snapshot parts (grab, map, clip)  us: %u,%u,%u",
            s.totalTicks, s.idleTicks, s.snapshotsSuccess, s.snapshotsFailed, s.balance, s.minMs,
            s.avgMs, s.maxMs, s.lastMs, s.grabUs, s.mapUs, s.clipUs);
    }
  }
  // Pairs with the increment at the top: with one capture thread, a reader sees 1 during a tick
  // and 0 between ticks.
  --s_balance;
}

// Stores a plain pointer and takes no reference, so it must be replaced or cleared before the
// thread object goes.
void KVXDesktopCaptureThread::setGlobalCaptureThread(KVXDesktopCaptureThread* t) {
  s_globalCaptureThread = t;
}

void KVXDesktopCaptureThread::destroyInstance(KVXDesktopCaptureThread* t) {
  if (!t) return;
  // Gives up the front end here even if others still hold the thread; the null keeps the
  // destructor from releasing it again.
  if (t->frontEnd) t->frontEnd->release();
  t->frontEnd = nullptr;
  t->release();
}

KVXDesktopCaptureThread::Stats KVXDesktopCaptureThread::stats() {
  Stats s;
  s.totalTicks = s_totalTicks;
  s.idleTicks = s_idleTicks;
  s.snapshotsSuccess = s_snapshotsSuccess;
  s.snapshotsFailed = s_snapshotsFailed;
  s.balance = s_balance;
  s.minMs = s_minMs;
  s.avgMs = s_avgMs;
  s.maxMs = s_maxMs;
  s.lastMs = s_lastMs;
  s.grabUs = s_grabUs;
  s.mapUs = s_mapUs;
  s.clipUs = s_clipUs;
  return s;
}

std::string KVXDesktopCaptureThread::statsText() {
  const Stats s = stats();
  char buf[1024];
  std::snprintf(buf, sizeof(buf),
                "Vistrel DCT total ticks                        : %i\r\n"
                "Vistrel DCT idle  ticks                        : %i\r\n"
                "Vistrel DCT snapshots success                  : %i\r\n"
                "Vistrel DCT snapshots failed                   : %i\r\n"
                "Vistrel DCT balance valued                     : %i\r\n"
                "Vistrel DCT snapshot time [min/avg/max | last] : %u/%u/%u | %u\r\n"
                "Vistrel DCT snapshot parts (grab, map, clip) us: %u,%u,%u\r\n",
                s.totalTicks, s.idleTicks, s.snapshotsSuccess, s.snapshotsFailed, s.balance,
                s.minMs, s.avgMs, s.maxMs, s.lastMs, s.grabUs, s.mapUs, s.clipUs);
  return buf;
}

void KVXDesktopCaptureThread::resetStats() {
  s_totalTicks = s_idleTicks = s_snapshotsSuccess = s_snapshotsFailed = s_balance = 0;
  s_minMs = s_avgMs = s_maxMs = s_lastMs = 0;
  s_grabUs = s_mapUs = s_clipUs = 0;
  s_snapshotTime = Utils::MMALVal<uint32_t>();
  // With 0 here, the next capture that starts at 30000 ms or later on the clock reports at once.
  s_lastStatTime = 0;
}
