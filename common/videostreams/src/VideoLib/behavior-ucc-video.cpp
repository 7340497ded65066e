// The video element behaviour and its answers.

#include "VideoLib/behavior-ucc-video.h"

#include "Log/Log.h"
#include "UIEngine/Dom.h"
#include "Utils/ThreadAnnotations.h"
#include "VideoLib/factory.h"
#include "VideoLib/video-source.h"
#include "video/screen_sharing_stream.h"
#include "video/snapshot_stream.h"
#include "video/whiteboard_stream.h"

#include <cctype>
#include <cstring>

namespace video {

namespace {

sciter::value dimensionOf(const tvrq::types::Rect& r) {
  sciter::value d = sciter::value::make_map();
  d.set_item("width", sciter::value(r.width));
  d.set_item("height", sciter::value(r.height));
  return d;
}

} // namespace

// An empty value means no stream; 0 could not say that, since 0 is a valid peer id.
sciter::value video_behavior::source_state::getSource() {
  return m_stream ? sciter::value(static_cast<int>(m_stream->getSource())) : sciter::value();
}

// The cast gives null both for a missing stream and for one that is not a video_stream, so both
// answer an empty value.
sciter::value video_behavior::source_state::getOwnerID() {
  auto* v = dynamic_cast<video_stream*>(m_stream);
  return v ? sciter::value(static_cast<int>(v->ownerId())) : sciter::value();
}

sciter::value video_behavior::source_state::getSourceType() {
  auto* v = dynamic_cast<video_stream*>(m_stream);
  return v ? sciter::value(static_cast<int>(v->getSource())) : sciter::value();
}

sciter::value video_behavior::source_state::getFrameDimension() {
  return m_stream ? dimensionOf(m_stream->getFrameDimension()) : sciter::value();
}

sciter::value video_behavior::source_state::hasVideoDelay() {
  if (!m_stream) return sciter::value(false);
  // Whole milliseconds, so 5000.9 ms counts as 5000 and is no delay, while 5001 is. The stream's
  // time starts at its construction, so a new stream without frames is not late at once.
  const int64_t ms = (video_stream::now() - m_stream->lastFrameTimeNs()) / 1000000;
  return sciter::value(ms > 5000);
}

sciter::value video_behavior::source_state::hasBlackScreen() {
  return sciter::value(m_stream ? m_stream->blackScreen() : false);
}

// Reads through the media_state interface, so the source may be live or itself a captured copy.
video_behavior::captured_state::captured_state(media_state& from)
    : m_source(from.getSource()), m_type(from.getSourceType()), m_owner(from.getOwnerID()),
      m_dimension(from.getFrameDimension()), m_black(from.hasBlackScreen()),
      m_delay(from.hasVideoDelay()) {}

// A source_state without a stream keeps m_state non-null, which the forwarding getters rely on.
video_behavior::video_behavior() : m_state(new source_state(nullptr)) {}

video_behavior::~video_behavior() = default;

// The handle is copied under the lock, so the caller can go on using its copy while on_event
// stores another.
tool::handle<sciter::video_destination> video_behavior::destination() const {
  Utils::LockGuard<Utils::Mutex> lock(m_destinationLock);
  return m_destination;
}

void video_behavior::log(const char* what) {
  if (!Log::Logger::isEnabled(Log::EVT)) return;
  const std::string* id = m_element ? m_element->attr("stream_id") : nullptr;
  VXLOG(Log::EVT, "[videolib] video_behavior::%s for: %s source: %p this: %p", what,
        id ? id->c_str() : "", static_cast<void*>(m_stream), static_cast<void*>(this));
}

// Registers for frames without starting the stream itself. With no stream yet, m_started is still
// set, and setSource registers later.
bool video_behavior::start() {
  if (m_stream) m_stream->addDestination(this, false);
  m_started = true;
  log("start()");
  return true;
}

bool video_behavior::stop() {
  if (m_stream) m_stream->removeDestination(this, false);
  log("stop()");
  m_started = false;
  return true;
}

// The copy is built from the old state before reset() deletes it. A second pause copies the frozen
// answers again. The destination stays registered, so drawing goes on.
bool video_behavior::pause() {
  m_paused = true;
  m_state.reset(new captured_state(*m_state));
  return true;
}

// Uses the current m_stream, which setSource may have changed during the pause.
bool video_behavior::unpause() {
  m_paused = false;
  m_state.reset(new source_state(m_stream));
  return true;
}

// The own camera (256) is let through before the owner is compared; another source is restricted
// when its owner equals m_selfId. While paused, both answers are the frozen ones.
bool video_behavior::isRestricted() {
  sciter::value type = getSourceType();
  if (type.is_int() && type.get(0) == 256) return false;
  sciter::value owner = getOwnerID();
  return owner == m_selfId;
}

// A value that is not an integer changes nothing and answers false. An integer without a stream
// still succeeds and leaves the element with none.
bool video_behavior::setSource(const sciter::value& id) {
  if (!id.is_int()) return false;
  stream* s = stream_factory::instance().accept(id.get(0));
  // Returning here keeps the registration, so setting the same source again does not interrupt
  // drawing.
  if (s == m_stream) return true;
  if (m_stream) m_stream->removeDestination(this, false);
  m_stream = s;
  // While paused the frozen answers stay; unpause() picks up the new stream.
  if (!m_paused) m_state.reset(new source_state(m_stream));
  if (m_started && m_stream) m_stream->addDestination(this, false);
  return true;
}

void video_behavior::setSelfAttendeeId(const sciter::value& id) {
  m_selfId = sciter::value(id.is_int() ? id.get(0) : 0);
}

} // namespace video

namespace sciter {

// Parses leading blanks, an optional minus and digits, and ignores the rest: " 300px" gives 300,
// "abc" gives 0. The 9999 for missing text is an id the factory has no stream for.
int ucc_video_stream::sourceOf(const std::string* src) {
  if (!src || src->empty()) return 9999;
  const char* p = src->c_str();
  while (*p && std::isspace(static_cast<unsigned char>(*p)))
    ++p;
  bool negative = false;
  if (*p == '-') negative = true, ++p;
  long long v = 0;
  // The bound stops the loop before v can overflow: below 100000000000, one more digit still fits
  // easily. "3000000000" is read whole and then cut to 2147483647.
  while (*p >= '0' && *p <= '9' && v < 100000000000LL)
    v = v * 10 + (*p++ - '0');
  if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL; // out of range: no stream either way
  return static_cast<int>(negative ? -v : v);
}

bool ucc_video_stream::subscription(HELEMENT, unsigned& groups) {
  groups = HANDLE_BEHAVIOR_EVENT | HANDLE_MOUSE;
  return true;
}

void ucc_video_stream::attached(HELEMENT he) {
  m_element = he;
  unpause();
}

// The stream keeps a raw pointer to this behaviour, so stop() must remove it before the delete.
// Nothing may touch the object afterwards.
void ucc_video_stream::detached(HELEMENT) {
  VXLOG(Log::EVT, "[videolib] ucc_video_stream detached: %p", static_cast<void*>(this));
  stop();
  delete this;
}

// A bind request with a zero reason is only answered with true; a nonzero reason carries the
// control to draw into.
bool ucc_video_stream::on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t reason) {
  if (code != VIDEO_BIND_RQ) return false;
  const int id = sourceOf(he ? he->attr("src") : nullptr);
  m_element = he;
  m_target = target;
  if (reason) {
    auto* d = reinterpret_cast<video_destination*>(reason);
    {
      // Stored before start(), because frames may ask for it as soon as the behaviour is
      // registered. The lock is dropped first: the frame path takes the stream's lock and then
      // this one, so holding it across start() could deadlock.
      Utils::LockGuard<Utils::Mutex> lock(m_destinationLock);
      m_destination = d;
    }
    m_stream = video::stream_factory::instance().accept(id);
    start();
  }
  return true;
}

// A call must match both name and argument count; otherwise false reports it as not handled.
bool ucc_video_stream::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                      value& result) {
  if (!name) return false;
  const std::string n(name);
  if (argc == 0) {
    if (n == "getSource") return result = getSource(), true;
    if (n == "getSourceType") return result = getSourceType(), true;
    if (n == "getOwnerId") return result = getOwnerID(), true;
    if (n == "getFrameDimension") return result = getFrameDimension(), true;
    if (n == "hasBlackScreen") return result = hasBlackScreen(), true;
    if (n == "hasVideoDelay") return result = hasVideoDelay(), true;
    if (n == "pause") return result = value(pause()), true;
    if (n == "unpause") return result = value(unpause()), true;
  } else if (argc == 1) {
    if (n == "setSource") return result = value(setSource(argv[0])), true;
    if (n == "setSelfAttendeeId") {
      setSelfAttendeeId(argv[0]);
      result = value();
      return true;
    }
  }
  return false;
}

// The new object has no other owner here: detached() deletes it.
event_handler* ucc_video_factory::create(HELEMENT) {
  return new ucc_video_stream;
}

} // namespace sciter

// ---- the stream factory ---------------------------------------------------------

namespace video {

stream_factory& stream_factory::instance() {
  static stream_factory f;
  return f;
}

stream* stream_factory::accept(int id, sciter::video_destination*) {
  // Must come before the cast, which would turn -1 into 4294967295.
  if (id < 0) return nullptr;
  const unsigned u = static_cast<unsigned>(id);
  if (video_stream::isSupported(u)) return video_stream::instance(u, true);
  if (u == screen_sharing_stream::kSource) return screen_sharing_stream::instance(u);
  if (snapshot_stream::isSupported(u)) return snapshot_stream::instance(u);
  if (u == whiteboard_stream::kSource) return whiteboard_stream::instance(u);
  return nullptr;
}

} // namespace video
