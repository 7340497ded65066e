#pragma once

// The base of every RT notification handler: the line words it answers, in
// registration order, and the function each word runs.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvrq {

class NotificationHandler {
public:
  using Tokens = std::vector<std::string>;
  using Function = std::function<void(const Tokens&)>;

  virtual const std::vector<std::string>& getSupportedNotifications() const {
    return m_xSupportedNotifications;
  }
  // Runs the function registered for token 0; an unknown word is ignored.
  virtual void handle(const Tokens& tokens) const;

protected:
  NotificationHandler() = default;
  // Not virtual: concrete handlers declare their own virtual destructor and
  // are always owned through a pointer to their own type.
  ~NotificationHandler() = default;

  // Enters `word` with its function and appends it to the supported list.
  void addFunction(const std::string& word, Function f);

  std::vector<std::string> m_xSupportedNotifications;
  std::map<std::string, Function> m_xHandlers;
};

} // namespace tvrq
