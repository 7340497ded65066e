#pragma once

// The UI side of the active-speaker events. Nothing feeds this chain in the
// application (no speaker delegate is handed to the SDK).

#include "proxies/MeetingTypes.h"

#include <map>
#include <vector>

class CSpeakerNotifications {
public:
  virtual ~CSpeakerNotifications() = default;

  virtual void onActiveSpeakerStatusUpdated(const std::vector<tvrq::types::SessionId>&) {}
  virtual void onActiveSpeakerOrderUpdated(const std::map<int, tvrq::types::SessionId>&) {}
};
