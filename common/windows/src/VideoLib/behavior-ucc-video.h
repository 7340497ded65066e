#pragma once

// The native behaviour of the windows' video elements ("behavior:
// ucc-video-stream video"): one sciter::ucc_video_stream per element binds
// it to a stream of the video library by its source id and answers the
// scripts' questions about what it shows. The video library builds the
// behaviour; the UI bridge registers this factory under its name before
// main runs.

#include "UIEngine/Behavior.h"

namespace sciter {

class ucc_video_stream;

class ucc_video_factory : public behavior_factory {
public:
  ucc_video_factory() : behavior_factory("ucc-video-stream") {}
  // A new ucc_video_stream for the element.
  event_handler* create(HELEMENT he) override;
};

extern ucc_video_factory ucc_video_factory_instance;

} // namespace sciter
