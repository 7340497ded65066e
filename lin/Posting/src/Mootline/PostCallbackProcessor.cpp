#include "Mootline/PostCallbackProcessor.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"

#include <boost/optional.hpp>
#include <glib.h>

#include <exception>
#include <utility>

PostCallbackProcessor postCallbackProcessor;

PostCallbackProcessor::PostCallbackAdaptor::PostCallbackAdaptor(GtkWidget* widget,
                                                                boost::function<void()>&& fn)
    : _widget(widget), _fn(std::move(fn)) {}

void PostCallbackProcessor::PostCallbackAdaptor::run() const {
  _fn();
}

PostCallbackProcessor::PostCallbackProcessor() {
  clear();
}

PostCallbackProcessor::~PostCallbackProcessor() {
  // At exit no loop runs any more: free the entries, leave GLib alone.
  _queue.clear();
}

bool PostCallbackProcessor::post(boost::function<void()> fn, GtkWidget* widget) {
  addReceiver(widget);
  // An allocation failure unwinds with the mutex released.
  boost::mutex::scoped_lock lock(_mutex);
  _queue.emplace_back(widget, std::move(fn));
  if (_idleSource == 0) _idleSource = g_idle_add(&PostCallbackProcessor::onIdle, this);
  return _idleSource != 0;
}

void PostCallbackProcessor::addReceiver(GtkWidget* widget) {
  if (!widget) return;
  boost::mutex::scoped_lock lock(_mutex);
  _receivers.insert(widget);
}

void PostCallbackProcessor::removeReceiver(GtkWidget* widget) {
  boost::mutex::scoped_lock lock(_mutex);
  if (widget) _receivers.erase(widget);
}

void PostCallbackProcessor::clear() {
  boost::mutex::scoped_lock lock(_mutex);
  clearLocked();
}

void PostCallbackProcessor::clearLocked() {
  if (_idleSource != 0) {
    g_source_remove(static_cast<guint>(_idleSource));
    _idleSource = 0;
  }
  _queue.clear();
  ++_clears;
}

int PostCallbackProcessor::onIdle(void* data) {
  auto* self = static_cast<PostCallbackProcessor*>(data);
  boost::optional<PostCallbackAdaptor> found;
  uint64_t clears = 0;
  {
    boost::mutex::scoped_lock lock(self->_mutex);
    clears = self->_clears;
    while (!self->_queue.empty()) {
      PostCallbackAdaptor& front = self->_queue.front();
      if (!front.widget() || self->_receivers.count(front.widget())) {
        found.emplace(std::move(front));
        self->_queue.pop_front();
        break;
      }
      self->_queue.pop_front();
    }
  }
  if (found) {
    // An exception must not cross GLib's C frames: it would leave this
    // source marked pending forever and every later post unrun.
    try {
      found->run();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Posted function threw: " << e.what());
    } catch (...) {
      VXLOG(Log::FLT, "Posted function threw an unknown exception");
    }
    found.reset();
  }
  boost::mutex::scoped_lock lock(self->_mutex);
  // A clear() from inside the function removed this source, and a later post
  // may already have added the next one: that one is not ours to reset.
  if (self->_clears != clears) return G_SOURCE_REMOVE;
  if (self->_queue.empty()) {
    self->_idleSource = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

size_t PostCallbackProcessor::queued() const {
  boost::mutex::scoped_lock lock(_mutex);
  return _queue.size();
}

uint64_t PostCallbackProcessor::idleSource() const {
  boost::mutex::scoped_lock lock(_mutex);
  return _idleSource;
}

bool PostCallbackProcessor::isReceiver(GtkWidget* widget) const {
  boost::mutex::scoped_lock lock(_mutex);
  return _receivers.count(widget) != 0;
}

namespace os {

bool post_to_main_thread(boost::function<void()> fn, GtkWidget* widget) {
  return postCallbackProcessor.post(std::move(fn), widget);
}

void mark_wnd_as_destroyed(GtkWidget* widget) {
  postCallbackProcessor.removeReceiver(widget);
}

} // namespace os
