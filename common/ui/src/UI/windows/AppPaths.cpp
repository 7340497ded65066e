/*
 * Builds the application's folder tree under the per-user folder and puts the voice engine's sound
 * files in place. init_file_system walks a fixed list with parents before children and hands paths
 * on even when a folder could not be made: some to the scripts through the URL map, some to native
 * code through AppPaths. install_sounds works apart from it, copying archive items into the folder
 * its caller names; it uses makeFolder, which climbs to missing parents where ensureFolder does
 * not.
 */
#include "UI/windows/AppPaths.h"

#include "Log/Log.h"
#include "UIValue/Archive.h"
#include "UIValue/TextConvert.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace appfolders {

const char* const kSecondEmojiSet = "color";
// Bare names: install_sounds puts "sounds/" before them to find the archive item and the folder
// before them to form the target. The list and kSoundFileCount must change together, because a
// count larger than the list would leave null pointers at the end for the loops to trip over.
const char* const kSoundFiles[kSoundFileCount] = {
    "welcome.wav", "line_mute.wav",  "line_unmute.wav", "ringback.wav", "busy_tone.wav",
    "ringing.wav", "connection.wav", "start_talk.wav",  "end_talk.wav", "error.wav",
    "0.wav",       "1.wav",          "2.wav",           "3.wav",        "4.wav",
    "5.wav",       "6.wav",          "7.wav",           "8.wav",        "9.wav",
    "star.wav",    "pound.wav"};

namespace {

// Present (as a folder or as anything else) or made: the informational line;
// a status that cannot be read, or a failed creation: the warning.
void ensureFolder(const std::string& path, const std::string& label) {
  struct stat st;
  int error = 0;
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    // Only a missing entry leads to mkdir; another stat error, such as a plain file in the middle
    // of the path, is kept for the warning. mkdir makes one level, so callers must pass the parent
    // first. The umask cuts the mode: 0777 under 027 gives 0750.
    if (error == ENOENT) error = ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
  }
  if (error == 0)
    VXLOG(Log::INF, "Directory \"%s\" has been created", label.c_str());
  else
    VXLOG(Log::WRN, "Failed to create directory \"%s\": %s", label.c_str(), std::strerror(error));
}

// A missing key or a value of another type reads as an empty string.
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

  // Lies inside downloaded, so it has to come second. It is recorded for native code but not
  // published to the scripts.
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
  // Nested in the emoji folder, although its log label is the bare set name: base/emoji/color is
  // logged as "color".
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

  // Taken from the table as it stands and not created here; it is not the base/resources folder
  // made above.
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

namespace {

bool sameContent(const std::string& path, const aux::bytes& item) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size test comes first so that memcmp never reads past the shorter buffer.
  return have.size() == item.length && std::memcmp(have.data(), item.start, item.length) == 0;
}

bool makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  // The parent is missing: make it first, then try this level again. For /u/QZV/resources with
  // only /u present, the first mkdir fails, the call for /u/QZV succeeds, and the second mkdir
  // makes resources. The climb stops when no parent is left to cut off.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  return makeFolder(path.substr(0, slash)) && (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST);
}

} // namespace

int install_sounds(const std::string& folder) {
  if (folder.empty()) return 0;
  int written = 0;
  for (const char* name : kSoundFiles) {
    const aux::bytes item =
        sciter::archive::instance().get(aux::utf2w((std::string("sounds/") + name).c_str()));
    // A name the archive lacks, or holds as an empty item, is passed over and not counted.
    if (!item.start || item.length == 0) continue;
    const std::string path = folder + "/" + name;
    if (sameContent(path, item)) continue;
    // Reached only when a file has to be written, so a run with nothing to do leaves the disk
    // alone. Without the folder the remaining names would fail too, hence the return instead of
    // continue.
    if (!makeFolder(folder)) {
      VXLOG(Log::WRN, "Cannot make the sounds folder %s: %s", folder.c_str(), std::strerror(errno));
      return written;
    }
    const std::string temporary = path + ".part";
    bool ok = false;
    {
      // The inner block closes the stream, and so flushes its buffer, before the rename below
      // gives the file its final name.
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(item.start),
                static_cast<std::streamsize>(item.length));
      ok = static_cast<bool>(out);
    }
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
      VXLOG(Log::WRN, "Cannot write the sound file %s: %s", path.c_str(), std::strerror(errno));
      ::unlink(temporary.c_str());
      continue;
    }
    ++written;
  }
  if (written) VXLOG(Log::INF, "Sound files written to %s: %d", folder.c_str(), written);
  return written;
}

} // namespace appfolders
