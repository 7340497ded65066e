#pragma once

// The native behaviour of the windows' video elements ("behavior:
// ucc-video-stream video"): one sciter::ucc_video_stream per element binds
// it to a stream of the video library by its source id (the element's
// "src", then the scripts' setSource) and answers the scripts' questions
// about what it shows: source, owner, frame size, black screen, video
// delay. Pausing freezes those answers; frames keep flowing. All on the GTK
// main thread. The UI bridge registers the factory under its name.

#include "UIEngine/Behavior.h"
#include "UIEngine/SharedVideo.h"
#include "UIEngine/VideoControl.h"
#include "UIValue/Value.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace video {

class stream;

class media_state {
public:
  virtual ~media_state() = default;
  virtual sciter::value getSource() = 0;
  virtual sciter::value getOwnerID() = 0;
  virtual sciter::value getSourceType() = 0;
  virtual sciter::value getFrameDimension() = 0;
  virtual sciter::value hasVideoDelay() = 0;
  virtual sciter::value hasBlackScreen() = 0;
};

class video_behavior : public media_state {
public:
  // The live answers, read from the stream at every question.
  class source_state : public media_state {
  public:
    explicit source_state(stream* s) : m_stream(s) {}
    sciter::value getSource() override;
    sciter::value getOwnerID() override;
    sciter::value getSourceType() override;
    sciter::value getFrameDimension() override;
    sciter::value hasVideoDelay() override;
    sciter::value hasBlackScreen() override;

  private:
    stream* m_stream;
  };
  // The frozen answers, copied when made.
  class captured_state : public media_state {
  public:
    explicit captured_state(media_state& from);
    sciter::value getSource() override { return m_source; }
    sciter::value getOwnerID() override { return m_owner; }
    sciter::value getSourceType() override { return m_type; }
    sciter::value getFrameDimension() override { return m_dimension; }
    sciter::value hasVideoDelay() override { return m_delay; }
    sciter::value hasBlackScreen() override { return m_black; }

  private:
    sciter::value m_source, m_type, m_owner, m_dimension, m_black, m_delay;
  };

  video_behavior();
  ~video_behavior() override;

  sciter::value getSource() override { return m_state->getSource(); }
  sciter::value getOwnerID() override { return m_state->getOwnerID(); }
  sciter::value getSourceType() override { return m_state->getSourceType(); }
  sciter::value getFrameDimension() override { return m_state->getFrameDimension(); }
  sciter::value hasVideoDelay() override { return m_state->hasVideoDelay(); }
  sciter::value hasBlackScreen() override { return m_state->hasBlackScreen(); }

  virtual bool start();
  virtual bool stop();
  virtual bool pause();
  virtual bool unpause();
  virtual bool isStarted() const { return m_started; }
  virtual bool isPaused() const { return m_paused; }
  virtual bool isRestricted();
  virtual bool setSource(const sciter::value& id);
  virtual stream* getStream() const { return m_stream; }
  // Any thread (the frame path reads it under the stream's lock).
  virtual tool::handle<sciter::video_destination> destination() const;
  virtual HELEMENT element() const { return m_element; }
  virtual HELEMENT target() const { return m_target; }
  virtual void setNeedRestartRender(bool need) { m_needRestart.store(need); }
  virtual bool isRestartRenderNeeded() const { return m_needRestart.load(); }
  void setSelfAttendeeId(const sciter::value& id);
  const sciter::value& selfAttendeeId() const { return m_selfId; }

protected:
  void log(const char* what);

  stream* m_stream = nullptr;
  mutable Utils::Mutex m_destinationLock;
  tool::handle<sciter::video_destination> m_destination VX_GUARDED_BY(m_destinationLock);
  HELEMENT m_element = nullptr;
  HELEMENT m_target = nullptr;
  bool m_started = false;
  bool m_paused = false;
  std::atomic<bool> m_needRestart{true};
  sciter::value m_selfId;
  std::unique_ptr<media_state> m_state;
};

} // namespace video

namespace sciter {

class ucc_video_stream : public video::video_behavior, public event_handler {
public:
  bool subscription(HELEMENT he, unsigned& groups) override;
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t reason) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const value* argv,
                      value& result) override;

  // The source id of a "src" text: 9999 when empty or absent.
  static int sourceOf(const std::string* src);
};

class ucc_video_factory : public behavior_factory {
public:
  ucc_video_factory() : behavior_factory("ucc-video-stream") {}
  // A new ucc_video_stream for the element.
  event_handler* create(HELEMENT he) override;
};

extern ucc_video_factory ucc_video_factory_instance;

} // namespace sciter
