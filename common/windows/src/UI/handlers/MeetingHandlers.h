#pragma once

// The script handlers the native windows own, as the windows use them: each
// is built with its window's host (the rooms handler without), answers the
// script calls it knows (true: handled, with the answer in result) and has
// the hooks its window calls (the rooms handler, without a host, answers
// the "roomsStartList" the window hands it). Each has its own header.

#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/AttendeeListUI.h"
#include "UI/handlers/AttendeeUI.h"
#include "UI/handlers/CacheManager.h"
#include "UI/handlers/ChatUI.h"
#include "UI/handlers/DevicesCheckUI.h"
#include "UI/handlers/DevicesUI.h"
#include "UI/handlers/PreferencesUI.h"
#include "UI/handlers/RoomsUI.h"
#include "UI/handlers/ScreenSharingUI.h"
#include "UI/handlers/SessionUI.h"
#include "UI/handlers/VideoUI.h"
#include "UI/handlers/VoIPUI.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
