#pragma once

// The signalling thread of the VoIP engine ("WSSIP"). Requests about the
// signalling of a call session arrive as notices from any thread and are
// handled here, one WebSocket signalling channel per session. When the
// thread stops it closes every channel and keeps running until all of them
// have finished.

#include "ASIO/Processor.h"
#include "SIPNotice.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <functional>
#include <map>

namespace kvx {

class VoIPSession;
class WSChannel;

class SIPEngine : public ASIO::Processor, public boost::enable_shared_from_this<SIPEngine> {
public:
  ~SIPEngine() override;

  // The engine, made on first use (thread not started); safe from any
  // thread.
  static SIPEngine* instance();
  // The same, as a counted reference.
  static boost::shared_ptr<SIPEngine> instancePtr();
  // Drops the process's reference; the engine goes with the last posted
  // operation. The next instance() makes a new engine.
  static void release();

  // Any thread: copies the notice and handles it on the engine thread.
  // False (and nothing is done) once the engine's thread has finished.
  bool notify(const SIPNotice& notice);
  // Sees every notice handed to notify(), on the caller's thread, before it
  // is posted (tests watch the media engines' notices with it); empty: none.
  static void setNoticeObserver(std::function<void(const SIPNotice&)> observer);
  // The same, but the sink takes the notices instead of the engine (tests
  // that play the signalling layer themselves); empty: none.
  static void setNoticeSink(std::function<void(const SIPNotice&)> sink);

  // Engine thread: the channel has closed for good.
  void onWSChannelClosed(VoIPSession* session, WSChannel* channel);

  // Engine thread: the number of channels.
  size_t channelCount() const { return m_channels.size(); }

protected:
  void onStart() override;
  void onStop() override;

private:
  SIPEngine();

  void doNotify(const SIPNotice& notice);
  void doStartCall(const SIPNotice& notice);
  boost::shared_ptr<WSChannel> channelOf(const SIPNotice& notice) const;

  std::map<VoIPSession*, boost::shared_ptr<WSChannel>> m_channels;
  void* m_activity;
  // Cleared when the thread has stopped: later notices would wait for ever.
  std::atomic<bool> m_accepting;
};

} // namespace kvx
