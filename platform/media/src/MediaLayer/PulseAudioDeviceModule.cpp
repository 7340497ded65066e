#include "MediaLayer/PulseAudioDeviceModule.h"

#include "MediaLayer/AudioTransport.h"
#include "MediaLayer/Logging.h"
#include "Utils/ThreadAnnotations.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

namespace vxmedia {
namespace {

const int kRate = 48000;
const size_t kFrames = kRate / 100;
const int kPlayChannels = 2;
const int kRecChannels = 1;

// One synchronous control connection: connect, run operations to their end,
// disconnect. Never starts a server.
class Control {
public:
  Control() {
    // The server it is for (PULSE_SERVER as it reads now; empty: the
    // default): a kept connection whose server is no longer the one asked
    // for is made anew.
    const char* server = std::getenv("PULSE_SERVER");
    m_server = server ? server : "";
    m_loop = pa_mainloop_new();
    m_ctx = pa_context_new(pa_mainloop_get_api(m_loop), "vx-media-control");
    if (!m_ctx || pa_context_connect(m_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    for (;;) {
      pa_context_state_t s = pa_context_get_state(m_ctx);
      if (s == PA_CONTEXT_READY) {
        m_ok = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(s) || pa_mainloop_iterate(m_loop, 1, nullptr) < 0) return;
    }
  }
  ~Control() {
    if (m_ctx) {
      pa_context_disconnect(m_ctx);
      pa_context_unref(m_ctx);
    }
    if (m_loop) pa_mainloop_free(m_loop);
  }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  bool ok() const { return m_ok; }
  // Still connected to the server asked for, as far as it has heard (a
  // server that went away is seen at the next operation).
  bool usable() const {
    if (!m_ok || pa_context_get_state(m_ctx) != PA_CONTEXT_READY) return false;
    const char* server = std::getenv("PULSE_SERVER");
    return m_server == (server ? server : "");
  }
  pa_context* ctx() { return m_ctx; }
  bool wait(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
      if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0) break;
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

private:
  pa_mainloop* m_loop = nullptr;
  pa_context* m_ctx = nullptr;
  bool m_ok = false;
  std::string m_server;
};

// The process's control connection, kept between uses: the call's level
// timer reads both volumes four times a second, and each read resolves its
// device first, so a connection per operation was 16 connections a second,
// each with its handshake and memory pool set up and torn down on both
// sides. Operations take turns on it.
class ControlLink {
public:
  static ControlLink& instance() {
    // Never destroyed: a device module may still run an operation while
    // the process's statics go.
    static ControlLink* link = new ControlLink;
    return *link;
  }
  // Runs `use` on the connection, made first when there is none or the
  // last one no longer serves; when `use` fails because the server went
  // away since the last use, once more on a new connection. `use` starts
  // its results afresh each time. False when no server can be reached.
  template <class Use> bool with(Use&& use) {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!m_control || !m_control->usable()) m_control.reset(new Control);
      if (!m_control->ok()) {
        m_control.reset();
        return false;
      }
      if (use(*m_control)) return true;
      if (m_control->usable()) return false; // the server's own answer
    }
    return false;
  }

private:
  Utils::Mutex m_mutex;
  std::unique_ptr<Control> m_control VX_GUARDED_BY(m_mutex);
};

// Travels through the void* argument of the C callbacks, whose lambdas cannot capture.
struct ListCtx {
  PulseAudioDeviceModule::DeviceList* list;
  bool playout;
};

struct VolumeCtx {
  // Stays false when the server reports no device of the asked name.
  bool found = false;
  pa_cvolume volume{};
  pa_channel_map map{};
};

// The server answers now (a kept connection's state is only as new as its
// last operation).
bool serverReachable() {
  return ControlLink::instance().with([](Control& c) {
    return c.wait(pa_context_get_server_info(
        c.ctx(), [](pa_context*, const pa_server_info*, void*) {}, nullptr));
  });
}

bool listDevices(Control& c, bool playout, PulseAudioDeviceModule::DeviceList* list);
bool readVolume(Control& c, bool sink, const std::string& name, VolumeCtx* v);
bool writeVolume(Control& c, bool sink, const std::string& name, const VolumeCtx& v,
                 uint32_t volume);

void copyName(const std::string& s, char* out, size_t size) {
  // Cuts a name that is too long and still ends it with a zero byte.
  std::snprintf(out, size, "%s", s.c_str());
}

} // namespace

RefPtr<AudioDeviceModule> AudioDeviceModule::Create(AudioLayer layer) {
  if (layer != kPlatformDefaultAudio && layer != kLinuxPulseAudio) return nullptr;
  return makeRef<PulseAudioDeviceModule>();
}

PulseAudioDeviceModule::PulseAudioDeviceModule() = default;

PulseAudioDeviceModule::~PulseAudioDeviceModule() {
  // Both stops take m_startMutex themselves, so they come before the lock below. They only retire
  // the threads; the final join waits for as long as a device holds its read or write.
  StopPlayout();
  StopRecording();
  // The retired threads use this object until they end.
  Utils::LockGuard<Utils::Mutex> lock(m_startMutex);
  joinEnded(true);
}

bool PulseAudioDeviceModule::ListDevices(bool playout, DeviceList* list) {
  list->devices.clear();
  list->defaultName.clear();
  return ControlLink::instance().with([&](Control& c) { return listDevices(c, playout, list); });
}

namespace {

bool listDevices(Control& c, bool playout, PulseAudioDeviceModule::DeviceList* list) {
  list->devices.clear();
  list->defaultName.clear();
  ListCtx lc{list, playout};
  c.wait(pa_context_get_server_info(
      c.ctx(),
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* lc = static_cast<ListCtx*>(u);
        const char* d = lc->playout ? i->default_sink_name : i->default_source_name;
        if (d) lc->list->defaultName = d;
      },
      &lc));
  bool ok;
  if (playout) {
    ok = c.wait(pa_context_get_sink_info_list(
        c.ctx(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          if (eol || !i) return;
          static_cast<ListCtx*>(u)->list->devices.push_back(
              {i->name ? i->name : "", i->description ? i->description : ""});
        },
        &lc));
  } else {
    ok = c.wait(pa_context_get_source_info_list(
        c.ctx(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          if (eol || !i) return;
          auto* list = static_cast<ListCtx*>(u)->list;
          // A sink's monitor hears the sound output, not a person: it is no
          // microphone, unless the server records from it by default (a
          // machine without one, a null sink's monitor). Left out then, the
          // source that entry 0 records from would be missing from the list.
          if (i->monitor_of_sink != PA_INVALID_INDEX && (!i->name || list->defaultName != i->name))
            return;
          list->devices.push_back({i->name ? i->name : "", i->description ? i->description : ""});
        },
        &lc));
  }
  return ok;
}

} // namespace

std::vector<std::string> PulseAudioDeviceModule::Labels(const DeviceList& list) {
  std::vector<std::string> labels;
  for (auto& d : list.devices)
    labels.push_back(d.description.empty() ? d.name : d.description);
  // The default is found again by its label inside entry 0's name, so no
  // label may occur inside another.
  bool clash = false;
  // Equal labels count as a clash too. With "USB Audio" and "USB Audio 2" the first occurs inside
  // the second, so every label gets its server name appended, not just these two.
  for (size_t i = 0; i < labels.size() && !clash; ++i)
    for (size_t j = 0; j < labels.size() && !clash; ++j)
      if (i != j && labels[j].find(labels[i]) != std::string::npos) clash = true;
  if (clash)
    for (size_t i = 0; i < labels.size(); ++i)
      labels[i] += " (" + list.devices[i].name + ")";
  return labels;
}

int32_t PulseAudioDeviceModule::RegisterAudioCallback(AudioTransport* transport) {
  // Callbacks run under the same lock, so the former transport is not called any more once this
  // returns.
  Utils::LockGuard<Utils::Mutex> lock(m_callbackMutex);
  m_transport = transport;
  return 0;
}

int32_t PulseAudioDeviceModule::Init() {
  if (!serverReachable()) {
    VXM_LOG(LS_ERROR, "PulseAudio: cannot connect to the server");
    return -1;
  }
  m_initialized = true;
  return 0;
}

int32_t PulseAudioDeviceModule::Terminate() {
  StopPlayout();
  StopRecording();
  m_initialized = false;
  return 0;
}

int16_t PulseAudioDeviceModule::count(bool playout) {
  // A count starts an enumeration: the names asked next come from the same
  // list, so listing n devices costs one server round trip, not n + 1.
  DeviceList l;
  bool ok = ListDevices(playout, &l);
  Utils::LockGuard<Utils::Mutex> lock(m_listMutex);
  (playout ? m_playList : m_recList) = l;
  (playout ? m_havePlayList : m_haveRecList) = ok;
  // Entry 0 is the default, so 3 devices count as 4 entries. The cap keeps the result within
  // int16_t, and an unreachable server gives 0.
  return ok ? static_cast<int16_t>(std::min<size_t>(l.devices.size() + 1, 32000)) : 0;
}

int16_t PulseAudioDeviceModule::PlayoutDevices() {
  return count(true);
}
int16_t PulseAudioDeviceModule::RecordingDevices() {
  return count(false);
}

int32_t PulseAudioDeviceModule::deviceName(bool playout, uint16_t index, char* name, char* guid) {
  if (!name) return -1;
  DeviceList l;
  {
    // Works on a copy, so the lock is not held during a server query.
    Utils::LockGuard<Utils::Mutex> lock(m_listMutex);
    if (playout ? m_havePlayList : m_haveRecList) l = playout ? m_playList : m_recList;
  }
  // Without a usable cached list the server is asked directly; that answer is not stored.
  if (l.devices.empty() && !ListDevices(playout, &l)) return -1;
  auto labels = Labels(l);
  // Index 0 is the default and index n is devices[n - 1], so with 3 devices index 3 is the last
  // valid one.
  if (index > l.devices.size()) return -1;
  std::string label, id;
  if (index == 0) {
    label = "Default";
    id = "default";
    // The label stays plain "Default" when the default is unknown or not among the listed devices.
    for (size_t i = 0; i < l.devices.size(); ++i)
      if (l.devices[i].name == l.defaultName) label = "Default: " + labels[i];
  } else {
    label = labels[index - 1];
    id = l.devices[index - 1].name;
  }
  copyName(label, name, kAdmMaxDeviceNameSize);
  if (guid) copyName(id, guid, kAdmMaxGuidSize);
  return 0;
}

int32_t PulseAudioDeviceModule::PlayoutDeviceName(uint16_t index, char* name, char* guid) {
  return deviceName(true, index, name, guid);
}

int32_t PulseAudioDeviceModule::RecordingDeviceName(uint16_t index, char* name, char* guid) {
  return deviceName(false, index, name, guid);
}

int32_t PulseAudioDeviceModule::SetPlayoutDevice(uint16_t index) {
  if (m_playing) return -1;
  // PlayoutDevices asks the server again and replaces the cached list. It returns 0 when the
  // server is unreachable, which rejects every index.
  if (index >= static_cast<uint16_t>(std::max<int16_t>(PlayoutDevices(), 0))) return -1;
  m_playIndex = index;
  // The new device needs another InitPlayout before StartPlayout accepts it.
  m_playInit = false;
  return 0;
}

int32_t PulseAudioDeviceModule::SetRecordingDevice(uint16_t index) {
  if (m_recording) return -1;
  if (index >= static_cast<uint16_t>(std::max<int16_t>(RecordingDevices(), 0))) return -1;
  m_recIndex = index;
  m_recInit = false;
  return 0;
}

std::string PulseAudioDeviceModule::resolve(bool playout, int index) const {
  DeviceList l;
  if (!ListDevices(playout, &l)) return std::string();
  // The list is fetched anew, so an index past its present end falls back to the default. An empty
  // result means that the server gave no answer or has no default.
  if (index <= 0 || static_cast<size_t>(index) > l.devices.size()) return l.defaultName;
  return l.devices[static_cast<size_t>(index) - 1].name;
}

int32_t PulseAudioDeviceModule::InitPlayout() {
  if (m_playing) return 0;
  if (!serverReachable()) return -1;
  m_playInit = true;
  return 0;
}

int32_t PulseAudioDeviceModule::InitRecording() {
  if (m_recording) return 0;
  if (!serverReachable()) return -1;
  m_recInit = true;
  return 0;
}

int32_t PulseAudioDeviceModule::startThread(bool playout) {
  Utils::LockGuard<Utils::Mutex> lock(m_startMutex);
  std::atomic<bool>& active = playout ? m_playing : m_recording;
  if (active) return 0;
  if (!(playout ? m_playInit : m_recInit)) return -1;
  joinEnded(false);
  // Entry 0 opens the server's default at start, so a changed default is
  // followed by the next start.
  std::string device = (playout ? m_playIndex : m_recIndex) == 0
                           ? std::string()
                           : resolve(playout, playout ? m_playIndex : m_recIndex);
  auto opened = std::make_shared<std::promise<int>>();
  auto result = opened->get_future();
  Worker worker;
  worker.run = std::make_shared<std::atomic<bool>>(true);
  worker.done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, playout, device, opened, run = worker.run, done = worker.done] {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kRate;
    spec.channels = playout ? kPlayChannels : kRecChannels;
    const uint32_t bytes10 = static_cast<uint32_t>(kFrames * spec.channels * 2);
    // Playout keeps 40 ms at the server, refilled 10 ms at a time: every
    // millisecond here is a millisecond of mouth-to-ear delay, and the
    // writer still has 30 ms to be scheduled before the sink runs dry.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = playout ? 4 * bytes10 : static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = playout ? bytes10 : static_cast<uint32_t>(-1);
    attr.fragsize = playout ? static_cast<uint32_t>(-1) : bytes10;
    int err = 0;
    pa_simple* s =
        pa_simple_new(nullptr, "vx-media", playout ? PA_STREAM_PLAYBACK : PA_STREAM_RECORD,
                      device.empty() ? nullptr : device.c_str(), playout ? "playout" : "capture",
                      &spec, nullptr, &attr, &err);
    if (!s) {
      VXM_LOG(LS_ERROR, "PulseAudio: cannot open the " << (playout ? "playout" : "capture")
                                                       << " stream: " << pa_strerror(err));
      opened->set_value(-1);
      done->store(true);
      return;
    }
    opened->set_value(0);
    std::vector<int16_t> buf(kFrames * spec.channels);
    while (*run) {
      if (playout) {
        size_t got = 0;
        {
          Utils::LockGuard<Utils::Mutex> lock(m_callbackMutex);
          if (!*run) break;
          if (!m_transport ||
              m_transport->NeedMorePlayData(kFrames, 2, spec.channels, kRate, buf.data(), got,
                                            nullptr, nullptr) != 0 ||
              got != kFrames)
            std::fill(buf.begin(), buf.end(), 0);
        }
        if (pa_simple_write(s, buf.data(), buf.size() * 2, &err) < 0) {
          VXM_LOG(LS_ERROR, "PulseAudio: playout write failed: " << pa_strerror(err));
          break;
        }
      } else {
        if (pa_simple_read(s, buf.data(), buf.size() * 2, &err) < 0) {
          VXM_LOG(LS_ERROR, "PulseAudio: capture read failed: " << pa_strerror(err));
          break;
        }
        pa_usec_t latency = pa_simple_get_latency(s, &err);
        uint32_t level = 0;
        // A stopped stream's last read is not delivered: the stop may
        // have come while the read was blocked, and a newer stream may
        // deliver by now.
        Utils::LockGuard<Utils::Mutex> lock(m_callbackMutex);
        if (!*run) break;
        if (m_transport)
          m_transport->RecordedDataIsAvailable(buf.data(), kFrames, 2, spec.channels, kRate,
                                               static_cast<uint32_t>(latency / 1000), 0, 0, false,
                                               level);
      }
    }
    pa_simple_free(s);
    done->store(true);
  });
  if (result.get() != 0) {
    *worker.run = false;
    t.join();
    return -1;
  }
  worker.thread = std::move(t);
  (playout ? m_playWorker : m_recWorker) = std::move(worker);
  active = true;
  return 0;
}

void PulseAudioDeviceModule::retire(Worker& worker) {
  // Nothing was started or it is retired already, so repeated stops do no harm.
  if (!worker.thread.joinable()) return;
  {
    // Under the callback lock: once this returns the thread delivers
    // nothing more (it looks at its flag under the same lock).
    Utils::LockGuard<Utils::Mutex> lock(m_callbackMutex);
    *worker.run = false;
  }
  m_retired.push_back(std::move(worker));
  // Leaves an empty Worker that is not joinable, ready for the next start.
  worker = Worker();
}

// With all false it joins only threads whose done flag is set and so does not block on a stalled
// device; with all true it waits for each one.
void PulseAudioDeviceModule::joinEnded(bool all) {
  for (auto it = m_retired.begin(); it != m_retired.end();) {
    if (all || *it->done) {
      it->thread.join();
      it = m_retired.erase(it);
    } else {
      ++it;
    }
  }
}

int32_t PulseAudioDeviceModule::StartPlayout() {
  return startThread(true);
}
int32_t PulseAudioDeviceModule::StartRecording() {
  return startThread(false);
}

int32_t PulseAudioDeviceModule::StopPlayout() {
  Utils::LockGuard<Utils::Mutex> lock(m_startMutex);
  retire(m_playWorker);
  joinEnded(false);
  m_playing = false;
  // A new start needs InitPlayout first.
  m_playInit = false;
  return 0;
}

int32_t PulseAudioDeviceModule::StopRecording() {
  Utils::LockGuard<Utils::Mutex> lock(m_startMutex);
  retire(m_recWorker);
  joinEnded(false);
  m_recording = false;
  m_recInit = false;
  return 0;
}

namespace {

bool readVolume(bool sink, const std::string& name, VolumeCtx* v) {
  if (name.empty()) return false;
  return ControlLink::instance().with([&](Control& c) {
    *v = VolumeCtx();
    return readVolume(c, sink, name, v);
  });
}

bool readVolume(Control& c, bool sink, const std::string& name, VolumeCtx* v) {
  if (sink)
    c.wait(pa_context_get_sink_info_by_name(
        c.ctx(), name.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          if (eol || !i) return;
          auto* v = static_cast<VolumeCtx*>(u);
          v->found = true;
          v->volume = i->volume;
          v->map = i->channel_map;
        },
        v));
  else
    c.wait(pa_context_get_source_info_by_name(
        c.ctx(), name.c_str(),
        [](pa_context*, const pa_source_info* i, int eol, void* u) {
          if (eol || !i) return;
          auto* v = static_cast<VolumeCtx*>(u);
          v->found = true;
          v->volume = i->volume;
          v->map = i->channel_map;
        },
        v));
  return v->found;
}

bool writeVolume(bool sink, const std::string& name, uint32_t volume) {
  if (name.empty()) return false;
  return ControlLink::instance().with([&](Control& c) {
    VolumeCtx v;
    return readVolume(c, sink, name, &v) && writeVolume(c, sink, name, v, volume);
  });
}

bool writeVolume(Control& c, bool sink, const std::string& name, const VolumeCtx& v,
                 uint32_t volume) {
  pa_cvolume cv;
  pa_cvolume_set(&cv, v.volume.channels,
                 static_cast<pa_volume_t>(std::min<uint32_t>(volume, PA_VOLUME_MAX)));
  auto done = [](pa_context*, int success, void* u) { *static_cast<bool*>(u) = success != 0; };
  bool ok = false;
  if (sink)
    c.wait(pa_context_set_sink_volume_by_name(c.ctx(), name.c_str(), &cv, done, &ok));
  else
    c.wait(pa_context_set_source_volume_by_name(c.ctx(), name.c_str(), &cv, done, &ok));
  return ok;
}

} // namespace

// Reports the average over the channels: 40000 left and 60000 right give 50000.
int32_t PulseAudioDeviceModule::volume(bool playout, uint32_t* volume) const {
  VolumeCtx v;
  if (!volume || !readVolume(playout, resolve(playout, playout ? m_playIndex : m_recIndex), &v))
    return -1;
  *volume = pa_cvolume_avg(&v.volume);
  return 0;
}

int32_t PulseAudioDeviceModule::setVolume(bool playout, uint32_t volume) {
  return writeVolume(playout, resolve(playout, playout ? m_playIndex : m_recIndex), volume) ? 0
                                                                                            : -1;
}

// PA_VOLUME_NORM is 100 %. A device amplified beyond that reports a volume above this maximum, and
// writeVolume accepts such values up to PA_VOLUME_MAX.
int32_t PulseAudioDeviceModule::maxVolume(uint32_t* maxVolume) {
  if (!maxVolume) return -1;
  *maxVolume = PA_VOLUME_NORM;
  return 0;
}

int32_t PulseAudioDeviceModule::SpeakerVolume(uint32_t* v) const {
  return volume(true, v);
}
int32_t PulseAudioDeviceModule::SetSpeakerVolume(uint32_t v) {
  return setVolume(true, v);
}
int32_t PulseAudioDeviceModule::MaxSpeakerVolume(uint32_t* v) const {
  return maxVolume(v);
}
int32_t PulseAudioDeviceModule::MicrophoneVolume(uint32_t* v) const {
  return volume(false, v);
}
int32_t PulseAudioDeviceModule::SetMicrophoneVolume(uint32_t v) {
  return setVolume(false, v);
}
int32_t PulseAudioDeviceModule::MaxMicrophoneVolume(uint32_t* v) const {
  return maxVolume(v);
}

} // namespace vxmedia
