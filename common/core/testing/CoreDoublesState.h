#pragma once

// The stand-ins' shared state that resetAnswers() also clears: the last
// session start's parameters, the video facade's conference mode and its
// statistics, all under one lock.

#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"

#include <mutex>

namespace coredoubles {

std::mutex& sessionLock();
tvrq::MeetingSessionParameters& startParameters();
tvrq::types::ConferenceMode& modeSlot();
tvrq::types::VideoStatistics& videoStatsSlot();
tvrq::types::ScreenSharingStatistics& screenStatsSlot();

} // namespace coredoubles
