#pragma once

// Paths of the prompt and tone files of the VoIP service.

#include <string>

namespace kvx {

class ResourcesManager {
public:
  virtual ~ResourcesManager() = default;
  // "welcome.wav" in the resources folder.
  virtual std::string welcomePromptFile() const = 0;
  // Prompts folder + "line_mute.wav" / "line_unmute.wav".
  virtual std::string lineMutePromptFile() const = 0;
  virtual std::string lineUnmutePromptFile() const = 0;
  // getRingtonePath("ringback.wav") / getRingtonePath("busy_tone.wav").
  virtual std::string ringingToneFile() const = 0;
  virtual std::string busyToneFile() const = 0;
  // The custom folder + name when set and the file exists there, else the
  // base folder + name.
  virtual std::string getRingtonePath(const std::string& name) const = 0;
};

} // namespace kvx
