#pragma once

// The platform's sound-file player: one file, the default playback device,
// each state change reported to the caller's event sink.

#include "Playback/AudioPlayer.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace os {

class IMAPlayerEvent;
class MAPlayer;

// The player for the file at path (in the file system's encoding), owned by
// the caller. A file that cannot be played gives a player whose operations
// all report an error.
playback::AudioPlayer* createAudioPlayer(playback::AudioPlayerEvents& events,
                                         const std::string& path);

} // namespace os
