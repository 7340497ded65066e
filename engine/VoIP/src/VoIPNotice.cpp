/*
 * Keeps values as text in the map itself; reading an absent name throws and adds no entry.
 */
#include "VoIPNotice.h"

#include "VoIPException.h"

namespace kvx {

const std::string& VoIPNotice::attribute(const std::string& name) const {
  const auto it = find(name);
  if (it == end()) throw VoIPException("Failed to find attribute '" + name + "' in notice");
  // Refers into the map, so it is valid only until the entry is erased.
  return it->second;
}

bool VoIPNotice::hasAttribute(const std::string& name) const {
  return find(name) != end();
}

void VoIPNotice::setAttribute(const std::string& name, const std::string& value) {
  (*this)[name] = value;
}

void VoIPNotice::setAttribute(const std::string& name, int value) {
  (*this)[name] = std::to_string(value);
}

} // namespace kvx
