#include "RTParser.h"

#include "Log/Log.h"
#include "Utils/EngineText.h"

#include <exception>

namespace kvx {

std::vector<std::string> RTParser::split(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = text.find_first_not_of("\r\n");
  while (pos != std::string::npos) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, pos, end - pos);
    pos = text.find_first_not_of("\r\n", end);
  }
  return lines;
}

std::vector<std::string> RTParser::tokenize(const std::string& line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (true) {
    size_t end;
    size_t next;
    if (pos < line.size() && line[pos] == '"') {
      ++pos;
      end = line.find('"', pos);
      if (end == std::string::npos) end = line.size();
      next = end < line.size() ? end + 1 : end;
    } else {
      end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      next = end;
    }
    words.emplace_back(line, pos, end - pos);
    pos = line.find_first_not_of(' ', next);
    if (pos == std::string::npos) break;
  }
  return words;
}

VoIPClient::MediaType RTParser::str2media(const std::string& name) {
  const std::string n = str_tolower(name);
  if (n == "audio") return VoIPClient::MediaAudio;
  if (n == "screensharing") return VoIPClient::MediaScreenSharing;
  if (n == "video") return VoIPClient::MediaVideo;
  return VoIPClient::MediaNone;
}

std::string RTParser::media2str(VoIPClient::MediaType type) {
  switch (type) {
  case VoIPClient::MediaAudio:
    return "audio";
  case VoIPClient::MediaScreenSharing:
    return "screensharing";
  case VoIPClient::MediaVideo:
    return "video";
  default:
    return std::string();
  }
}

std::map<VoIPClient::MediaType, bool> RTParser::parseMedias(const std::string& list) {
  std::map<VoIPClient::MediaType, bool> result;
  for (const std::string& item : str_tokenize(list, ',')) {
    const std::vector<std::string> parts = str_tokenize(item, ':');
    const VoIPClient::MediaType type = str2media(parts[0]);
    if (type == VoIPClient::MediaNone) continue;
    result.emplace(type, parts.size() > 1 && parts[1] == "p");
  }
  return result;
}

void RTParser::parseRawData(const std::string& text) {
  for (const std::string& line : split(text)) {
    try {
      onRTMessage(tokenize(line));
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "RT processing error: %s", e.what());
    }
  }
}

} // namespace kvx
