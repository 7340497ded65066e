#pragma once

// Paths of the sound files the VoIP engine plays: the line mute and unmute
// prompts, the welcome prompt and the ring tones. A custom folder, when set,
// overrides single ring-tone files; whatever it lacks comes from the
// resources folder. The paths are set before calls are made and then only
// read (by the voice engine's thread too), so there is no lock.

#include <string>

namespace kvx {

class ResourcesManager {
public:
  ResourcesManager() = default;

  // The resources folder (the prompts folder too); an empty path changes
  // nothing. A custom folder set before gets its "ringtones/" sub-folder.
  void init(const std::string& path);
  void setPromptsPath(const std::string& path);
  void setCustomPath(const std::string& path);

  std::string basePath() const { return m_base; }
  std::string promptsPath() const { return m_prompts; }
  std::string customPath() const { return m_custom; }

  std::string lineMutePromptFile() const { return m_prompts + "line_mute.wav"; }
  std::string lineUnmutePromptFile() const { return m_prompts + "line_unmute.wav"; }
  std::string welcomePromptFile() const { return m_base + "welcome.wav"; }
  // The custom folder's file when anything of that name is there, else the
  // resources folder's.
  std::string getRingtonePath(const std::string& name) const;
  std::string busyToneFile() const { return getRingtonePath("busy_tone.wav"); }
  std::string ringingToneFile() const { return getRingtonePath("ringback.wav"); }

private:
  std::string m_base;
  std::string m_custom;
  std::string m_prompts;
};

} // namespace kvx
