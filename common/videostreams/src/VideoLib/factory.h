#pragma once

// Source ids to streams: 0 to 24 and 256 the camera and peer streams, 300
// the shared screen, 350 to 360 and 400 snapshots, 500 the whiteboard;
// unknown ids answer none.

namespace sciter {
class video_destination;
}

namespace video {

class stream;

class stream_factory {
public:
  static stream_factory& instance();
  stream* accept(int id, sciter::video_destination* destination = nullptr);
};

} // namespace video
