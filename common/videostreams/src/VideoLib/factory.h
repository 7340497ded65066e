#pragma once

// Source ids to streams: 0 to 24 and 256 the camera and peer streams. The
// shared screen, the snapshots and the whiteboard have no stream kind in
// this library yet: their ids answer none, as unknown ids do.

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
