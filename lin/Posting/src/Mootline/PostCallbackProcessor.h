#pragma once

// The queue of functions posted to the GTK main thread. One queue for all
// receivers, so functions run in posting order; one function per idle call.
// A turn of the main loop dispatches each pending idle source once, and a
// turn costs several times what a small function does: so up to
// MaxIdleSources sources are kept pending while that many functions wait,
// each call taking the queue's front. Input and drawing, of higher priority,
// still go on after at most MaxIdleSources functions however many are queued.

#include "Utils/ThreadAnnotations.h"

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>

typedef struct _GtkWidget GtkWidget;

class PostCallbackProcessor {
public:
  class PostCallbackAdaptor {
  public:
    PostCallbackAdaptor(GtkWidget* widget, boost::function<void()>&& fn);
    PostCallbackAdaptor(PostCallbackAdaptor&&) = default;
    PostCallbackAdaptor& operator=(PostCallbackAdaptor&&) = default;
    GtkWidget* widget() const { return _widget; }
    void run() const;

  private:
    PostCallbackAdaptor(const PostCallbackAdaptor&) = delete;
    PostCallbackAdaptor& operator=(const PostCallbackAdaptor&) = delete;

    GtkWidget* _widget;
    // Held in place: a small function (a lambda holding a few pointers)
    // needs no allocation at all.
    boost::function<void()> _fn;
  };

  // Idle sources pending at most at once: functions run per loop turn.
  static constexpr size_t MaxIdleSources = 4;

  PostCallbackProcessor();
  ~PostCallbackProcessor();

  // Queues fn for the main loop; callable from any thread. True when an idle
  // source is pending afterwards.
  bool post(boost::function<void()> fn, GtkWidget* widget);
  void addReceiver(GtkWidget* widget);
  // Functions of the widget still queued are dropped as they come up.
  void removeReceiver(GtkWidget* widget);
  // Drops every queued function unrun and removes the idle sources.
  void clear();

  // The GLib source function: runs at most one function per call, the
  // queue's front, whichever of the pending sources calls it.
  static int onIdle(void* processor);

  // State for diagnostics.
  size_t queued() const;
  // The oldest pending idle source, 0 while none is pending.
  uint64_t idleSource() const;
  size_t idleSourceCount() const;
  bool isReceiver(GtkWidget* widget) const;

private:
  PostCallbackProcessor(const PostCallbackProcessor&) = delete;
  PostCallbackProcessor& operator=(const PostCallbackProcessor&) = delete;

  void clearLocked() VX_REQUIRES(_mutex);
  // Takes the source off the pending ones without removing it from GLib;
  // false when it is not one of them.
  bool forgetSourceLocked(uint64_t id) VX_REQUIRES(_mutex);
  // Removes the youngest pending sources until no more are pending than
  // functions wait.
  void trimSourcesLocked() VX_REQUIRES(_mutex);

  mutable Utils::Mutex _mutex;
  // Oldest first, held by value: a deque allocates a block per dozen
  // entries, not a node and an adaptor per post.
  std::deque<PostCallbackAdaptor> _queue VX_GUARDED_BY(_mutex);
  // The pending idle sources, oldest first; never more than functions wait.
  uint64_t _idleSources[MaxIdleSources] VX_GUARDED_BY(_mutex) = {};
  size_t _pendingSources VX_GUARDED_BY(_mutex) = 0;
  std::set<GtkWidget*> _receivers VX_GUARDED_BY(_mutex);
};

extern PostCallbackProcessor postCallbackProcessor;
