#pragma once

// The script functions of the meeting session and its conference: start,
// stop, the own client id, the conference mode of the video, and the UI's
// finalising state and reload request. GTK main thread.

#include "UIValue/Value.h"

sciter::value sapi_startMeetingSession(sciter::value params);
sciter::value sapi_stopMeetingSession();
sciter::value sapi_stopConference();
sciter::value sapi_getClientId();
sciter::value sapi_getConferenceMode2();
sciter::value sapi_getConferenceMode(sciter::value unused);
sciter::value sapi_setConferenceMode(sciter::value mode);
sciter::value sapi_setFinalizing(sciter::value flag);
sciter::value sapi_requestReload(sciter::value parameter);
