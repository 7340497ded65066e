#include "Mootline/PostCallbackProcessor.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "Utils/ThreadAffinity.h"
#include "Utils/ThreadAnnotations.h"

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
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  _queue.emplace_back(widget, std::move(fn));
  // Sources of the same priority are dispatched in the order they were
  // added, all in one turn; each call takes the front, so the order of posts
  // holds whichever source makes it.
  if (_pendingSources < MaxIdleSources && _pendingSources < _queue.size()) {
    const guint id = g_idle_add(&PostCallbackProcessor::onIdle, this);
    if (id != 0) _idleSources[_pendingSources++] = id;
  }
  return _pendingSources != 0;
}

void PostCallbackProcessor::addReceiver(GtkWidget* widget) {
  if (!widget) return;
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  _receivers.insert(widget);
}

void PostCallbackProcessor::removeReceiver(GtkWidget* widget) {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  if (widget) _receivers.erase(widget);
}

void PostCallbackProcessor::clear() {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  clearLocked();
}

void PostCallbackProcessor::clearLocked() {
  _queue.clear();
  trimSourcesLocked();
}

bool PostCallbackProcessor::forgetSourceLocked(uint64_t id) {
  for (size_t i = 0; id != 0 && i < _pendingSources; ++i) {
    if (_idleSources[i] != id) continue;
    for (size_t j = i + 1; j < _pendingSources; ++j)
      _idleSources[j - 1] = _idleSources[j];
    _idleSources[--_pendingSources] = 0;
    return true;
  }
  return false;
}

void PostCallbackProcessor::trimSourcesLocked() {
  // Removing a source inside its own call, or one already due in this turn,
  // is allowed: GLib skips it, and ignores what its call returns.
  while (_pendingSources > _queue.size()) {
    --_pendingSources;
    g_source_remove(static_cast<guint>(_idleSources[_pendingSources]));
    _idleSources[_pendingSources] = 0;
  }
}

int PostCallbackProcessor::onIdle(void* data) {
  VX_DCHECK_ON(Utils::mainThread);
  auto* self = static_cast<PostCallbackProcessor*>(data);
  // Null when called outside a dispatch; taken now, while it surely lives.
  GSource* current = g_main_current_source();
  const uint64_t currentId = current ? g_source_get_id(current) : 0;
  boost::optional<PostCallbackAdaptor> found;
  {
    Utils::LockGuard<Utils::Mutex> lock(self->_mutex);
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
  Utils::LockGuard<Utils::Mutex> lock(self->_mutex);
  // No more sources than waiting functions, so the call finding the queue
  // empty removes the last one. The calling source goes first: it is done
  // for this turn, whereas younger ones may still be due in it.
  int result = G_SOURCE_CONTINUE;
  if (self->_pendingSources > self->_queue.size() && self->forgetSourceLocked(currentId))
    result = G_SOURCE_REMOVE;
  // A source removed here or by a clear() from inside the function is
  // dropped by GLib whatever its call returns.
  self->trimSourcesLocked();
  return result;
}

size_t PostCallbackProcessor::queued() const {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  return _queue.size();
}

uint64_t PostCallbackProcessor::idleSource() const {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  return _pendingSources ? _idleSources[0] : 0;
}

size_t PostCallbackProcessor::idleSourceCount() const {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  return _pendingSources;
}

bool PostCallbackProcessor::isReceiver(GtkWidget* widget) const {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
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
