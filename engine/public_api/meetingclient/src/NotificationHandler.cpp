#include "NotificationHandler.h"

namespace tvrq {

void NotificationHandler::handle(const Tokens& tokens) const {
  if (tokens.empty()) return;
  const auto it = m_xHandlers.find(tokens[0]);
  if (it != m_xHandlers.end()) it->second(tokens);
}

void NotificationHandler::addFunction(const std::string& word, Function f) {
  m_xHandlers[word] = std::move(f);
  m_xSupportedNotifications.push_back(word);
}

} // namespace tvrq
