#pragma once

// Subscribers of every UI notification interface that note each call they
// receive, as "Operation arg arg ...", with "!thread" appended when a call
// arrives off the thread that built them. Their overrides come from the
// families' event tables, so a new event is recorded as soon as it has a row.

#include "Support/Notes.h"
#include "TR3/DelegateManagers/AttendeeEvents.h"
#include "TR3/DelegateManagers/ChatEvents.h"
#include "TR3/DelegateManagers/ScreenSharingEvents.h"
#include "TR3/DelegateManagers/SessionEvents.h"
#include "TR3/DelegateManagers/VideoEvents.h"
#include "TR3/DelegateManagers/VoIPEvents.h"

// One override per UI row of a family's table: it notes the operation's name
// and its arguments.
#define VX_RECORD_UI(event, number, operation, parameters, arguments, fields)                      \
  void operation parameters override {                                                             \
    [&](const auto&... value) { note(#operation, value...); } arguments;                           \
  }
#define VX_RECORD_OWN(...)
#define VX_RECORDED(LIST) LIST(VX_RECORD_UI, VX_RECORD_OWN)

class RecordingSession : public CAutoSubscriber<CSessionNotifications, false>, public Notes {
public:
  VX_RECORDED(VX_SESSION_EVENTS)
};

template <bool Flag>
class RecordingAttendee : public CAutoSubscriber<CAttendeeNotifications, Flag>, public Notes {
public:
  VX_RECORDED(VX_ATTENDEE_EVENTS)
};

class RecordingSpeaker : public CAutoSubscriber<CSpeakerNotifications, false>, public Notes {
public:
  VX_RECORDED(VX_SPEAKER_EVENTS)
};

class RecordingVideo : public CAutoSubscriber<CVideoNotifications, false>, public Notes {
public:
  VX_RECORDED(VX_VIDEO_EVENTS)
};

class RecordingScreenSharing : public CAutoSubscriber<CScreenSharingNotifications, false>,
                               public Notes {
public:
  VX_RECORDED(VX_SCREEN_SHARING_EVENTS)
};

class RecordingVoIP : public CAutoSubscriber<CVoIPNotifications, false>, public Notes {
public:
  VX_RECORDED(VX_VOIP_EVENTS)
};

class RecordingChat : public CAutoSubscriber<CChatNotifications, false>, public Notes {
public:
  VX_RECORDED(VX_CHAT_EVENTS)
};

class RecordingHeadset : public CAutoSubscriber<VideoLib::HIDNotifications, false>, public Notes {
public:
  void onHIDInCall() override { note("onHIDInCall"); }
  void onHIDOffCall() override { note("onHIDOffCall"); }
  void onHIDPhoneMuted() override { note("onHIDPhoneMuted"); }
  void onHIDPhoneUnmuted() override { note("onHIDPhoneUnmuted"); }
};
