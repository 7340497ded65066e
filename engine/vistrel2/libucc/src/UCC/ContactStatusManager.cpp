/*
 * Picks one presence to show out of those a contact has at its locations.
 */
#include "UCC/ContactStatusManager.h"

#include "Log/Log.h"

namespace UCC {

const ContactStatus::Ptr ContactStatusManager::s_offlineStatus(new ContactStatus(CSC_OFFLINE,
                                                                                 std::string()),
                                                               RefCounting::Adopt);

void ContactStatusManager::updateLocation(uint32_t location, ContactStatus* status) {
  // The status must not be null, since calcActualStatus() dereferences the stored pointers.
  m_locations[location] = status;
}

bool ContactStatusManager::removeLocation(uint32_t location) {
  if (m_locations.erase(location)) return true;
  VXLOG(Log::PNC, "UCC:: ContactStatusManager::delLocation(%u) - location not found", location);
  return false;
}

// The result carries no reference of its own; it may go once its location is updated or removed.
ContactStatus* ContactStatusManager::calcActualStatus() const {
  if (m_locations.empty()) return s_offlineStatus.get();
  ContactStatus* best = nullptr;
  // The map runs by ascending id and only a higher priority wins: 50 at locations 2 and 5 picks 2,
  // but 70 at 5 picks 5.
  for (const auto& l : m_locations)
    if (!best || l.second->priority > best->priority) best = l.second.get();
  return best;
}

} // namespace UCC
