#pragma once

// The default playback device through PulseAudio: one stream on its own
// server connection, served by its own thread (the threaded main loop),
// which pulls the audio from a source. Its calls other than the source's
// callbacks come from one thread at a time and never from the output thread.

#include "Mootline/SoundFileDecoder.h"

#include <cstddef>
#include <memory>
#include <string>

namespace os {

class PulseOutput {
public:
  class Source {
  public:
    // Output thread, out zeroed for `frames` frames: the number of frames to
    // write from out. Setting `ended` writes nothing, and nothing more until
    // the next stop; once what was written has been heard, drained() follows.
    virtual size_t fill(void* out, size_t frames, bool& ended) = 0;
    // Output thread: everything written up to the end has been played.
    virtual void drained() = 0;

  protected:
    ~Source() = default;
  };

  PulseOutput();
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Connects to the default server and opens a stream on the default sink,
  // stopped. False (and nothing left open) when that fails.
  bool open(SampleFormat format, unsigned channels, unsigned rate, Source* source,
            const std::string& name);
  // Runs the stream and feeds it at once; false when it cannot run.
  bool start();
  // Stops the stream, drops what it still holds and forgets a pending end.
  void stop();
  void close();
  // Times the stream ran dry before its end (heard as gaps).
  unsigned underflows() const;

private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

} // namespace os
