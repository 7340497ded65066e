/*
 * Derives from a sound's URL the path its file is kept under. The name depends on the URL alone,
 * so a later run finds the file again; changing the scheme would orphan files already downloaded.
 */
#include "playback/PlaybackInfo.h"

#include "NCrypt/Hash.h"
#include "UI/windows/AppPaths.h"
#include "Util/Singleton.h"

#include <cctype>

namespace playback {

PlaybackInfo::PlaybackInfo(const std::string& id, const std::string& url)
    : PlaybackInfo(id, url, Util::Singleton<AppPaths>::instance().voicemail) {}

PlaybackInfo::PlaybackInfo(const std::string& id, const std::string& url, const std::string& folder)
    : id(id), url(url), localPath(folder + "/" + fileNameFor(url)) {}

std::string PlaybackInfo::fileNameFor(const std::string& url) {
  NCrypt::SHA256Hash hash;
  unsigned char digest[NCrypt::SHA256Hash::DigestLength];
  hash.update(url.data(), static_cast<int>(url.size()));
  hash.final(digest);
  static const char hex[] = "0123456789abcdef";
  std::string name;
  // Two hex digits a byte, plus a dot and up to five extension characters: 64 + 6 = 70 for
  // SHA-256.
  name.reserve(2 * sizeof digest + 6);
  for (unsigned char b : digest) {
    name += hex[b >> 4];
    name += hex[b & 15];
  }
  // The player picks its decoder by the extension: keep a plain one.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = segment.rfind('.');
  if (dot != std::string::npos) {
    const std::string ext = segment.substr(dot + 1);
    // "a.mp3?sig=1" gives "mp3", which is kept; ".." gives an empty extension and "a.mp3.toolong"
    // one of seven letters, so both names stay bare digests.
    bool plain = !ext.empty() && ext.size() <= 5;
    for (char c : ext)
      plain = plain && std::isalnum(static_cast<unsigned char>(c));
    if (plain) name += "." + ext;
  }
  return name;
}

} // namespace playback
