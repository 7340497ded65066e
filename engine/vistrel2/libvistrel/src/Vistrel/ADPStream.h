#pragma once

// A stream object: one shared screen or whiteboard of a conference on the
// side of one client. Bound to the DP screen-data stream that carries it,
// it moves incoming data and all heavy work to an application task thread
// (the "app side": every operation named app_), owns the stream's
// whiteboard painter and flushes its drawing changes every 40 ms.
//
// Client side: the client's event loop (binding, data signals, flush timer,
// removal). App side: the task thread, or the client side when none is set.
// The last release hands the object to its client, which deletes it on its
// loop when nothing there needs it any more.

#include "Exception/RefObj.h"
#include "Utils/AnnotatedMutex.h"
#include "WhiteBoard/Painter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace ASIO {
class Timer;
}

namespace DP {
class Data;
class KVXStream;
} // namespace DP

namespace Vistrel {

class AClient;
class ATaskThread;

class ADPStream : public CustomRefObj {
public:
  static constexpr unsigned kFlushMs = 40;
  static constexpr unsigned kUnboundDelay = 1000000;

  explicit ADPStream(AClient* client);
  void onLastRefReleased() override;
  ~ADPStream() override;

  // App side.
  virtual void app_processData();
  virtual void app_processRData();
  virtual void app_fixUpPainter() = 0;
  virtual void app_requestPainter(uint32_t id) = 0;
  virtual void app_attachKVXStream(DP::KVXStream* kvx);
  virtual void app_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill);
  virtual void app_flushPaint();
  virtual void app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info);
  virtual void app_onDataFrom(uint32_t sessionId, const char* data, uint32_t size);

  // Client side.
  virtual void attachKVXStream(DP::KVXStream* kvx);
  virtual void onData();
  virtual void onRData();
  void setAppThread(ATaskThread* thread);
  unsigned delay();
  void flushPaint();
  // Any thread: run the app_ twin on the app side.
  void post_createPainter(uint32_t id, int32_t width, int32_t height, uint32_t fill);
  void post_requestPainter(uint32_t id);
  void post_onDataFrom(uint32_t sessionId, const char* data, uint32_t size);

  // Runs fn on the app side: posted with a counted reference when a task
  // thread is set, at once otherwise.
  void runOnApp(const std::function<void()>& fn);

  AClient* client() const { return m_client.get(); }
  ATaskThread* appThread() const { return m_appThread.get(); }
  DP::KVXStream* appKvxStream() const { return m_appKvxStream; }
  DP::KVXStream* kvxStream() const { return m_kvxStream; }
  // The painter, safe from any thread (the app side replaces it).
  RefObj::Ptr<WhiteBoard::Painter> painterRef() const VX_EXCLUDES(m_painterMutex);
  bool isFlushTimerRunning() const;

  // Client list links and the fields the client maintains.
  ADPStream* prevStream = nullptr;
  ADPStream* nextStream = nullptr;
  bool isHost = false;
  std::string name;
  uint32_t streamType = 2;
  bool startRequested = false;
  uint32_t streamId = 0;
  uint32_t mySessionId = 0;
  uint32_t painterId = 0;

protected:
  // App side: replaces the painter (null resets it).
  void setPainter(WhiteBoard::Painter* painter) VX_EXCLUDES(m_painterMutex);
  // App side: the app thread is the only writer, so the painter stays
  // alive there after the lock is let go; other threads take a reference
  // (painterRef).
  WhiteBoard::Painter* painter() const VX_EXCLUDES(m_painterMutex) {
    Utils::LockGuard<Utils::Mutex> lock(m_painterMutex);
    return m_painter.get();
  }
  // Keeps the flush timer in step with binding and painter, on the client
  // loop (the timer belongs to it).
  void postUpdateFlushTimer();
  void updateFlushTimer();
  // The read task of onData / onRData.
  void readTask(std::atomic<bool>& posted, bool reliable);
  // Handles one received record: an exception is logged and the record
  // dropped, so one bad record never stops the reading.
  static void handleRecord(const char* where, const std::function<void()>& fn);

  RefObj::Ptr<AClient> m_client;
  RefObj::Ptr<ATaskThread> m_appThread;
  DP::KVXStream* m_appKvxStream = nullptr; // owned, app side
  DP::KVXStream* m_kvxStream = nullptr;    // client side view
  std::atomic<bool> m_dataReadPosted{false};
  std::atomic<bool> m_rdataReadPosted{false};
  std::atomic<uint32_t> m_flushedChangeCount{0};
  std::atomic<bool> m_flushPosted{false};
  RefObj::Ptr<ASIO::Timer> m_flushTimer;

private:
  mutable Utils::Mutex m_painterMutex; // guards the pointer only
  RefObj::Ptr<WhiteBoard::Painter> m_painter VX_GUARDED_BY(m_painterMutex);
};

} // namespace Vistrel
