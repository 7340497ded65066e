#pragma once

// A contact's presences by location, and the status shown for the contact:
// the highest priority over its locations (the lowest location id on ties),
// or the shared offline status without any location.

#include "UCC/ContactStatus.h"

#include <cstdint>
#include <map>

namespace UCC {

class ContactStatusManager {
public:
  static const ContactStatus::Ptr s_offlineStatus;

  // Takes a reference on the status (dropping the one it replaces).
  void updateLocation(uint32_t location, ContactStatus* status);
  bool removeLocation(uint32_t location);
  ContactStatus* calcActualStatus() const;
  void reset() { m_locations.clear(); }
  size_t size() const { return m_locations.size(); }

private:
  std::map<uint32_t, ContactStatus::Ptr> m_locations;
};

} // namespace UCC
