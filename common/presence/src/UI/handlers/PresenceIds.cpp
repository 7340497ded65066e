// The presence handler's identifier texts and file helpers: what crosses
// the script boundary for user ids, chat ids, 64-bit numbers and paths.

#include "UI/handlers/PresenceUI.h"

#include "ChatMixer.h"
#include "Log/Log.h"
#include "UCP/Types.h"
#include "UIValue/TextConvert.h"

#include <boost/lexical_cast.hpp>

#include <cinttypes>
#include <cstdio>

namespace {

// The text as a 64-bit number (decimal, one optional sign, "-" negating
// modulo 2^64, nothing else); false when it does not convert.
bool presenceNumber(const std::string& text, uint64_t& out) {
  try {
    out = boost::lexical_cast<uint64_t>(text);
    return true;
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
}

} // namespace

std::string CPresenceUI::ID2STR(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%020" PRIu64, value);
  return text;
}

std::string CPresenceUI::UID_2_STR(uint64_t uid) {
  return std::to_string(uid);
}

std::string CPresenceUI::UID2JID(uint64_t uid) {
  return "u" + UID_2_STR(uid);
}

std::string CPresenceUI::CID2JID(const UCP::ChatID& cid) {
  return "r" + std::to_string(cid.second);
}

std::string CPresenceUI::CID_2_STR(const UCP::ChatID& cid) {
  return ChatMixer::cid2str(cid);
}

UCP::ChatID CPresenceUI::STR_2_CID(const std::string& text) {
  return ChatMixer::str2cid(text);
}

uint64_t CPresenceUI::STR2ID(const std::string& text) {
  if (text.empty()) return 0;
  uint64_t id = 0;
  if (presenceNumber(text, id)) return id;
  VXLOG(Log::FLT, "Invalid ID: %s", text.c_str());
  return 0;
}

uint64_t CPresenceUI::JID2UID(const std::string& jid) {
  if (jid.empty() || jid[0] != 'u') return 0;
  const std::string rest = jid.substr(1);
  uint64_t id = 0;
  if (presenceNumber(rest, id)) return id;
  VXLOG(Log::FLT, "Invalid UID: %s", rest.c_str());
  return 0;
}

UCP::ChatID CPresenceUI::JID2CID(const std::string& jid) {
  if (jid.empty() || jid[0] != 'r') return UCP::UNKNOWN_CID;
  const std::string rest = jid.substr(1);
  uint64_t number = 0;
  if (!presenceNumber(rest, number)) {
    VXLOG(Log::FLT, "Invalid CID: %s", rest.c_str());
    return UCP::UNKNOWN_CID;
  }
  UCP::ChatID id;
  UCP::generateChatID(id, number);
  return id;
}

void CPresenceUI::getDirFileName(const std::string& path, std::string& dir, std::string& name) {
  std::string p = path;
  const size_t scheme = p.find("file://");
  if (scheme != std::string::npos) p.erase(scheme, 7);
  size_t cut = p.rfind('/');
  if (cut == std::string::npos) cut = p.rfind('\\');
  if (cut == std::string::npos) {
    // No separator at all: callers pass full paths; the whole text stands
    // for both.
    dir = p;
    name = p;
    return;
  }
  name = p.substr(cut + 1);
  dir = p.substr(0, cut);
}

sciter::value CPresenceUI::getFileSize(uint64_t bytes) {
  sciter::value size = sciter::value::make_map();
  size.set_item("gigabytes", sciter::value(static_cast<int>(static_cast<uint32_t>(bytes >> 30))));
  size.set_item("megabytes", sciter::value(static_cast<int>(static_cast<uint32_t>(bytes >> 20))));
  size.set_item("kilobytes", sciter::value(static_cast<int>(static_cast<uint32_t>(bytes >> 10))));
  size.set_item("bytes", sciter::value(bytes < 1024 ? static_cast<int>(bytes) : 0));
  return size;
}
