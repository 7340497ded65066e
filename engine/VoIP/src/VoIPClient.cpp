#include "VoIPClient.h"

#include "Utils/EString.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

namespace kvx {

namespace {

void addNumber(JSON::ObjectWriter& w, const char* key, uint32_t value) {
  w.addKey(Utils::EString(key));
  w.out() += std::to_string(value);
}

} // namespace

void VoIPClient::CallInfo::deserialize(const std::string& json) {
  JSON::Object o;
  o.parse(Utils::EString(json.data(), static_cast<unsigned>(json.size())));
  sbcURL = o.string("SbcUrl");
  toNumber = o.string("ToNumber");
  userName = o.string("UserName");
  userEmail = o.string("UserEmail");
  userNumber = o.string("UserNumber");
  userToken = o.string("UserToken");
  chatMode = o.u32("ChatMode", 3);
  sessionId = o.u32("SessionId", 0);
  key = o.u32("SessionKey", 0);
}

void VoIPClient::CallInfo::serializeTo(std::string& json) const {
  JSON::ObjectWriter w(json);
  w.addValue(Utils::EString("SbcUrl"), sbcURL);
  w.addValue(Utils::EString("ToNumber"), toNumber);
  w.addValue(Utils::EString("UserName"), userName);
  w.addValue(Utils::EString("UserEmail"), userEmail);
  w.addValue(Utils::EString("UserNumber"), userNumber);
  w.addValue(Utils::EString("UserToken"), userToken);
  addNumber(w, "ChatMode", chatMode);
  addNumber(w, "SessionId", sessionId);
  addNumber(w, "SessionKey", key);
}

void VoIPClient::ChatMessage::serializeTo(std::string& json) const {
  JSON::ObjectWriter w(json);
  w.addValue(Utils::EString("from"), from);
  w.addValue(Utils::EString("to"), to);
  w.addValue(Utils::EString("text"), text);
  w.addValue(Utils::EString("meta"), meta);
}

void VoIPClient::ChatMessage::deserialize(const std::string& json) {
  JSON::Object o;
  o.parse(Utils::EString(json.data(), static_cast<unsigned>(json.size())));
  from = o.string("from");
  to = o.string("to");
  text = o.string("text");
  meta = o.string("meta");
}

} // namespace kvx
