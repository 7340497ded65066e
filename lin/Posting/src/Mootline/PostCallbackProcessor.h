#pragma once

// The queue of functions posted to the GTK main thread. One queue for all
// receivers, so functions run in posting order; one function per idle call,
// so input and drawing go on between them however many are queued.

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>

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

  PostCallbackProcessor();
  ~PostCallbackProcessor();

  // Queues fn for the main loop; callable from any thread. True when an idle
  // source is pending afterwards.
  bool post(boost::function<void()> fn, GtkWidget* widget);
  void addReceiver(GtkWidget* widget);
  // Functions of the widget still queued are dropped as they come up.
  void removeReceiver(GtkWidget* widget);
  // Drops every queued function unrun and removes the idle source.
  void clear();

  // The GLib source function: runs at most one function per call.
  static int onIdle(void* processor);

  // State for diagnostics.
  size_t queued() const;
  uint64_t idleSource() const;
  bool isReceiver(GtkWidget* widget) const;

private:
  PostCallbackProcessor(const PostCallbackProcessor&) = delete;
  PostCallbackProcessor& operator=(const PostCallbackProcessor&) = delete;

  void clearLocked();

  mutable boost::mutex _mutex;
  // Oldest first, held by value: a deque allocates a block per dozen
  // entries, not a node and an adaptor per post.
  std::deque<PostCallbackAdaptor> _queue;
  uint64_t _idleSource = 0;
  // Counts clear() calls, so that a running idle call knows its source was
  // removed under it.
  uint64_t _clears = 0;
  std::set<GtkWidget*> _receivers;
};

extern PostCallbackProcessor postCallbackProcessor;
