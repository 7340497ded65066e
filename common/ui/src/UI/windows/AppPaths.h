#pragma once

// The application's working folders under the per-user folder: made sure to
// exist before the tray document's scripts start, published into the
// configuration table's "URL" map for the scripts, and recorded here for the
// native handlers (GTK main thread; one process-wide record reached through
// Util::Singleton<AppPaths>::instance()).

#include "UIValue/Value.h"

#include <string>

struct AppPaths {
  std::string downloaded; // downloaded files
  std::string voicemail;  // voicemail recordings kept for playback
  std::string resources;  // the installed sound files (copied from RESOURCES_DIR)
  std::string ringtones;  // custom ringing tones
};

namespace appfolders {

// The folder of the second emoji set inside the emoji folder; the scripts'
// emoji tables name the same set.
extern const char* const kSecondEmojiSet;

// Creates the working folders under config.URL.APP_DATA_DIR (one level at a
// time: the per-user folder itself must exist), publishes their keys into
// config.URL (shared with every holder of the table) and fills `paths`. A
// folder that cannot be made is logged and the rest goes on.
void init_file_system(const sciter::value& config, AppPaths& paths);

// The sound files the voice engine plays, as the archive carries them under
// "sounds/": each one the folder lacks, or holds with other content, is
// written there (through a temporary file renamed into place, so the engine
// never reads half a file); the folder and its parent are made when needed.
// Answers how many were written; an archive without them writes nothing.
int install_sounds(const std::string& folder);

// The names of those files: the voice engine's prompts and tones, then the
// soft phone's sounds and the dial pad's keys.
constexpr int kSoundFileCount = 22;
extern const char* const kSoundFiles[kSoundFileCount];

} // namespace appfolders
