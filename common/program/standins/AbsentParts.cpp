// The parts of the application that are declared but whose own libraries
// are not built yet, as the program links them: each behaves as the part's
// absence does: script handlers that handle no call. Each part's own
// library replaces its definitions here.

#include "Log/Log.h"
#include "UI/handlers/MeetingHandlers.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/OtherWindows.h"
#include "UIEngine/Engine.h"
#include "VideoLib/behavior-ucc-video.h"

#include <boost/thread/locks.hpp>
