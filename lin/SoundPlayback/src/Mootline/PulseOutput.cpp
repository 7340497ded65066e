#include "Mootline/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace os {

namespace {

// Room for the scheduling hiccups of a loaded machine without making pause
// and seek lag audibly.
constexpr pa_usec_t kTargetLatency = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRequestSize = 20 * PA_USEC_PER_MSEC;

pa_sample_format_t paFormat(SampleFormat f) {
  switch (f) {
  case SampleFormat::S16:
    return PA_SAMPLE_S16NE;
  case SampleFormat::S32:
    return PA_SAMPLE_S32NE;
  case SampleFormat::F32:
    return PA_SAMPLE_FLOAT32NE;
  }
  return PA_SAMPLE_INVALID;
}

} // namespace

struct PulseOutput::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  // Armed once the source has ended: fires when what was written has been
  // heard.
  pa_time_event* endTimer = nullptr;
  pa_usec_t endDeadline = 0;
  pa_usec_t lastLeft = 0;
  Source* source = nullptr;
  size_t frameBytes = 0;
  std::atomic<unsigned> underflows{0};
  // Loop lock held for both: between a start and the next stop, and from the
  // end of the source to the next start.
  bool running = false;
  bool pastEnd = false;

  struct Waiter {
    pa_threaded_mainloop* loop;
    int success = 0;
  };

  static void signalLoop(void* self) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
  }
  static void onContextState(pa_context*, void* self) { signalLoop(self); }
  static void onStreamState(pa_stream*, void* self) { signalLoop(self); }
  static void onSuccess(pa_stream*, int success, void* waiter) {
    Waiter* w = static_cast<Waiter*>(waiter);
    w->success = success;
    pa_threaded_mainloop_signal(w->loop, 0);
  }
  static void onUnderflow(pa_stream*, void* self) {
    Impl* m = static_cast<Impl*>(self);
    // Running dry after the end, or on a late notice after a stop, is no
    // fault.
    if (m->running && !m->pastEnd) ++m->underflows;
  }
  static void onWrite(pa_stream*, size_t, void* self) { static_cast<Impl*>(self)->feed(); }
  // Time until the last sample written is heard: from the write position
  // and the (interpolated) position being played.
  pa_usec_t remaining() {
    const pa_timing_info* ti = pa_stream_get_timing_info(stream);
    pa_usec_t now = 0;
    if (!ti || ti->write_index_corrupt || pa_stream_get_time(stream, &now) < 0) {
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream, &latency, &negative) < 0) return kRequestSize;
      return negative ? 0 : latency;
    }
    const pa_usec_t end =
        pa_bytes_to_usec(static_cast<uint64_t>(std::max<int64_t>(0, ti->write_index)),
                         pa_stream_get_sample_spec(stream));
    return end > now ? end - now : 0;
  }

  // Output thread. Runs the stream even when the file was too short to
  // fill the start-up buffer, then waits until the last sample is heard.
  void armEnd() {
    if (endTimer) return;
    pastEnd = true;
    pa_operation* op = pa_stream_trigger(stream, nullptr, nullptr);
    if (op) pa_operation_unref(op);
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t wait = remaining();
    // A stream that stalls (a server gone quiet) still ends.
    endDeadline = now + wait + PA_USEC_PER_SEC / 2;
    lastLeft = wait > 0 ? wait : 1;
    endTimer = pa_context_rttime_new(context, now + wait, &Impl::onEndTimer, this);
  }

  static void onEndTimer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self) {
    Impl* m = static_cast<Impl*>(self);
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t left = m->remaining();
    // Wait again while the play position still moves towards the end; once
    // the stream has run dry it stops a sink latency short of it.
    if (left > 2 * PA_USEC_PER_MSEC && left < m->lastLeft && now < m->endDeadline) {
      m->lastLeft = left;
      pa_context_rttime_restart(m->context, e, now + left);
      return;
    }
    m->cancelEnd();
    m->source->drained();
  }

  // Loop lock held. Waits for a stream operation; its success flag.
  bool wait(pa_operation* op, Waiter& w) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      pa_threaded_mainloop_wait(loop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done && w.success;
  }

  void cancelEnd() {
    if (!endTimer) return;
    pa_threaded_mainloop_get_api(loop)->time_free(endTimer);
    endTimer = nullptr;
  }

  // Output thread or loop lock held: writes all the server asks for.
  void feed() {
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    // Past the end nothing more is written, so the end is heard on time.
    if (endTimer) return;
    for (;;) {
      size_t want = pa_stream_writable_size(stream);
      if (want == static_cast<size_t>(-1) || want < frameBytes) return;
      void* data = nullptr;
      if (pa_stream_begin_write(stream, &data, &want) < 0 || !data) return;
      want -= want % frameBytes;
      if (want == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      std::memset(data, 0, want);
      bool ended = false;
      const size_t frames = source->fill(data, want / frameBytes, ended);
      if (ended || frames == 0) {
        pa_stream_cancel_write(stream);
        if (ended) armEnd();
        return;
      }
      pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    }
  }
};

PulseOutput::PulseOutput() : m(new Impl) {}

PulseOutput::~PulseOutput() {
  close();
}

bool PulseOutput::open(SampleFormat format, unsigned channels, unsigned rate, Source* source,
                       const std::string& name) {
  close();
  pa_sample_spec spec{};
  spec.format = paFormat(format);
  spec.rate = rate;
  spec.channels = static_cast<uint8_t>(channels);
  if (channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return false;

  m->source = source;
  m->frameBytes = pa_frame_size(&spec);
  m->loop = pa_threaded_mainloop_new();
  if (!m->loop) return false;
  pa_threaded_mainloop_set_name(m->loop, "SoundOut");
  m->context = pa_context_new(pa_threaded_mainloop_get_api(m->loop), "Quorivox");
  if (!m->context) {
    close();
    return false;
  }
  pa_context_set_state_callback(m->context, &Impl::onContextState, m.get());
  // Never starts a sound server of its own: no server, no sound.
  if (pa_context_connect(m->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(m->loop) < 0) {
    close();
    return false;
  }

  pa_threaded_mainloop_lock(m->loop);
  bool ok = true;
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(m->context);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) {
      ok = false;
      break;
    }
    pa_threaded_mainloop_wait(m->loop);
  }
  if (ok) {
    m->stream = pa_stream_new(m->context, name.c_str(), &spec, nullptr);
    ok = m->stream != nullptr;
  }
  if (ok) {
    pa_stream_set_state_callback(m->stream, &Impl::onStreamState, m.get());
    pa_stream_set_write_callback(m->stream, &Impl::onWrite, m.get());
    pa_stream_set_underflow_callback(m->stream, &Impl::onUnderflow, m.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatency, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestSize, &spec));
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    ok = pa_stream_connect_playback(m->stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
  }
  while (ok) {
    const pa_stream_state_t st = pa_stream_get_state(m->stream);
    if (st == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(st))
      ok = false;
    else
      pa_threaded_mainloop_wait(m->loop);
  }
  pa_threaded_mainloop_unlock(m->loop);
  if (!ok) close();
  return ok;
}

bool PulseOutput::start() {
  if (!m->stream) return false;
  pa_threaded_mainloop_lock(m->loop);
  Impl::Waiter w{m->loop};
  m->pastEnd = false;
  bool ok = pa_stream_get_state(m->stream) == PA_STREAM_READY &&
            m->wait(pa_stream_cork(m->stream, 0, &Impl::onSuccess, &w), w);
  m->running = ok;
  // The server asked for data while the stream was stopped, and does not ask
  // again for what it is still owed.
  if (ok) {
    m->feed();
    // Plays what is there at once instead of waiting for the start-up buffer
    // to fill.
    pa_operation* op = pa_stream_trigger(m->stream, nullptr, nullptr);
    if (op) pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(m->loop);
  return ok;
}

void PulseOutput::stop() {
  if (!m->stream) return;
  pa_threaded_mainloop_lock(m->loop);
  m->cancelEnd();
  m->running = false;
  if (pa_stream_get_state(m->stream) == PA_STREAM_READY) {
    Impl::Waiter w{m->loop};
    m->wait(pa_stream_cork(m->stream, 1, &Impl::onSuccess, &w), w);
    Impl::Waiter f{m->loop};
    m->wait(pa_stream_flush(m->stream, &Impl::onSuccess, &f), f);
  }
  pa_threaded_mainloop_unlock(m->loop);
}

unsigned PulseOutput::underflows() const {
  return m->underflows;
}

void PulseOutput::close() {
  if (!m->loop) return;
  pa_threaded_mainloop_lock(m->loop);
  m->cancelEnd();
  if (m->stream) {
    pa_stream_set_write_callback(m->stream, nullptr, nullptr);
    pa_stream_set_state_callback(m->stream, nullptr, nullptr);
    pa_stream_disconnect(m->stream);
    pa_stream_unref(m->stream);
    m->stream = nullptr;
  }
  if (m->context) {
    pa_context_set_state_callback(m->context, nullptr, nullptr);
    pa_context_disconnect(m->context);
  }
  pa_threaded_mainloop_unlock(m->loop);
  pa_threaded_mainloop_stop(m->loop);
  if (m->context) {
    pa_context_unref(m->context);
    m->context = nullptr;
  }
  pa_threaded_mainloop_free(m->loop);
  m->loop = nullptr;
}

} // namespace os
