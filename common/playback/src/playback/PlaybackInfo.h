#pragma once

// One voicemail or call recording to play: its id as the scripts know it,
// the URL of its sound file and where that file is kept once downloaded.

#include <string>

namespace playback {

struct PlaybackInfo {
  // The local file: the voicemail folder's entry named by the hex SHA-256
  // of the URL, with the extension of the URL's last path segment when it
  // is one to five letters or digits. Distinct URLs never share a file, and
  // no URL can name a folder or step out of the voicemail folder.
  PlaybackInfo(const std::string& id, const std::string& url);
  // The same in another folder (tests and the controller's own folder).
  PlaybackInfo(const std::string& id, const std::string& url, const std::string& folder);

  std::string id;
  std::string url;
  std::string localPath;

  static std::string fileNameFor(const std::string& url);
};

} // namespace playback
