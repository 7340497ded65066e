#include "UI/windows/AppPaths.h"

#include "Log/Log.h"
#include "UIValue/TextConvert.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace appfolders {

const char* const kSecondEmojiSet = "color";

namespace {

// Present (as a folder or as anything else) or made: the informational line;
// a status that cannot be read, or a failed creation: the warning.
void ensureFolder(const std::string& path, const std::string& label) {
  struct stat st;
  int error = 0;
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    if (error == ENOENT) error = ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  }
  if (error == 0)
    VXLOG(Log::INF, "Directory \"%s\" has been created", label.c_str());
  else
    VXLOG(Log::WRN, "Failed to create directory \"%s\": %s", label.c_str(), std::strerror(error));
}

std::string text(const sciter::value& v) {
  return v.is_string() ? aux::w2utf(v.get_chars()) : std::string();
}

void publish(sciter::value& url, const char* key, const std::string& path) {
  url.set_item(key, sciter::value(aux::utf2w(path.c_str(), path.size())));
}

} // namespace

void init_file_system(const sciter::value& config, AppPaths& paths) {
  sciter::value url = config.get_item("URL");
  const std::string base = text(url.get_item("APP_DATA_DIR"));

  const std::string downloaded = base + "/downloaded";
  ensureFolder(downloaded, "downloaded");
  publish(url, "DOWNLOADED_DIR", downloaded);
  paths.downloaded = downloaded;

  const std::string voicemail = downloaded + "/voicemail";
  ensureFolder(voicemail, "voicemail");
  paths.voicemail = voicemail;

  const std::string uploaded = base + "/uploaded";
  ensureFolder(uploaded, "uploaded");
  publish(url, "UPLOADED_DIR", uploaded);

  ensureFolder(base + "/resources", "resources");
  ensureFolder(base + "/resources/localization", "localization");
  ensureFolder(base + "/resources/cobrand", "cobrand");
  const std::string ringtones = base + "/resources/ringtones";
  ensureFolder(ringtones, "ringtones");
  paths.ringtones = ringtones;

  // The emoji folders are composed first, then made parent first.
  const std::string emoji = base + "/emoji";
  const std::string set = emoji + "/" + kSecondEmojiSet;
  const std::string setName = kSecondEmojiSet;
  const std::vector<std::pair<std::string, std::string>> emojiFolders = {
      {emoji, "emoji"}, {emoji + "/32", "emoji/32"},    {emoji + "/64", "emoji/64"},
      {set, setName},   {set + "/64", setName + "/64"}, {set + "/128", setName + "/128"}};
  for (const auto& folder : emojiFolders)
    ensureFolder(folder.first, folder.second);

  const std::string avatars = base + "/avatars";
  ensureFolder(avatars, "avatars");
  publish(url, "AVATARS_DIR", avatars);

  paths.resources = text(url.get_item("RESOURCES_DIR"));

  const std::string backgrounds = base + "/virtual_backgrounds";
  ensureFolder(backgrounds, "virtual_backgrounds");
  ensureFolder(backgrounds + "/default", "virtual_backgrounds/default");
  publish(url, "ADDON_VIRTUAL_BACKGROUNDS_DIR", backgrounds);

  ensureFolder(base + "/addons", "addons");
  const std::string effects = base + "/addons/video_effects";
  ensureFolder(effects, "addons/video_effects");
  publish(url, "ADDON_VIDEO_EFFECTS_DIR", effects);

  const std::string dumps = base + "/video_dumps";
  ensureFolder(dumps, "video_dumps");
  publish(url, "VIDEO_DUMPS_DIR", dumps);

  const std::string cache = base + "/cache";
  ensureFolder(cache, "cache");
  publish(url, "CACHE_DIR", cache);

  const std::string previews = base + "/link_preview_cache";
  ensureFolder(previews, "link_preview_cache");
  publish(url, "LINK_PREVIEW_CACHE_DIR", previews);
}

} // namespace appfolders
