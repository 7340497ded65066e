#pragma once

// Named text attributes of a session event or a signalling request.

#include <map>
#include <string>

namespace kvx {

class VoIPNotice : public std::map<std::string, std::string> {
public:
  // The value; raises VoIPException "Failed to find attribute '<name>' in
  // notice" when absent.
  const std::string& attribute(const std::string& name) const;
  bool hasAttribute(const std::string& name) const;
  // Inserts or replaces.
  void setAttribute(const std::string& name, const std::string& value);
  // Stores the decimal text.
  void setAttribute(const std::string& name, int value);
  // Without this overload a text literal would pick the int form.
  void setAttribute(const std::string& name, const char* value) {
    setAttribute(name, std::string(value ? value : ""));
  }
};

} // namespace kvx
