#pragma once

// The script handlers the native windows own, as the windows use them: each
// is built with its window's host (the rooms handler without), answers the
// script calls it knows (true: handled, with the answer in result) and has
// the hooks its window calls. The session, VoIP, screen-sharing, attendee,
// attendee-list, chat, video, devices, device-check and preferences handlers
// and the cache manager are complete (their own headers); the others are
// declared here until their own parts complete them.

#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/AttendeeListUI.h"
#include "UI/handlers/AttendeeUI.h"
#include "UI/handlers/CacheManager.h"
#include "UI/handlers/ChatUI.h"
#include "UI/handlers/DevicesCheckUI.h"
#include "UI/handlers/DevicesUI.h"
#include "UI/handlers/PreferencesUI.h"
#include "UI/handlers/ScreenSharingUI.h"
#include "UI/handlers/SessionUI.h"
#include "UI/handlers/VideoUI.h"
#include "UI/handlers/VoIPUI.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

// The breakout rooms; the window answers its "roomsStartList" itself.
class CRoomsUI {
public:
  CRoomsUI();
  ~CRoomsUI();
  CRoomsUI(const CRoomsUI&) = delete;
  CRoomsUI& operator=(const CRoomsUI&) = delete;
  sciter::value UIRoomsStartList();
};

