#pragma once

// The application core on Linux: remote control on the presenter's side
// (the controller's keys, pointer and wheel injected into the X session),
// the presenter taking control back with its own input, the clipboard
// offered to and taken from the remote peer, and the monitor being shared.
//
// Remote input is injected only while control is granted and the presenter
// has not taken it back, a key code outside the universal key table presses
// nothing, pointer positions stay on the shared monitor, and
// clipboard text crosses only while the user allows it, with the current
// director or presenter.

#include "KVXApplication.h"
#include "MonitorsList.h"
#include "Mootline/Utils/X11FakeInput.h"
#include "UI/notifications/ScreenSharingNotifications.h"
#include "Utils/ThreadAnnotations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

template <class T, bool Flag> class CSubscriber;
typedef struct _GtkClipboard GtkClipboard;

namespace kvx {

class KVXLinApplication : public KVXApplication,
                          private CScreenSharingNotifications,
                          private X11FakeInput {
public:
  enum PresenterActivityFlag {
    RemoteControlGranted = 0,
    RemoteControlEnded = 1,
    PresenterInput = 2
  };
  // Where remote control stands: no control, control granted, or taken
  // back by the presenter's own input.
  enum PresenterState { Idle = 0, Armed = 1, Suspended = 2 };

  KVXLinApplication();
  ~KVXLinApplication() override;

  void selectScreen(int index) override;
  // selectScreen, telling whether it took effect: the index names a monitor
  // of the screen capture and a meeting session exists.
  bool selectScreenIfValid(int index) override;
  void start(const ApplicationConfigParams& params) override;
  void stop() override;
  int getClipboard(std::vector<unsigned char>& data,
                   std::vector<unsigned char>& contentType) override;
  void setClipboard(int type, const std::vector<unsigned char>& data,
                    const std::vector<unsigned char>& contentType) override;
  void keyboardEvent(const std::string& characters, int keyCode, bool keyDown, bool autorepeat,
                     unsigned modifiers) override;
  void mouseEvent(int type, int button, int clicks, int x, int y, unsigned modifiers) override;
  void wheelEvent(int deltaX, int deltaY, unsigned modifiers) override;
  void directorPromoteStatus(unsigned status, const tvrq::types::SessionId& who,
                             const tvrq::types::SessionId& toWhom) override;
  unsigned long cpuUsage() override { return 0; }
  void resetCPUUsage() override {}

  // The screen-sharing UI notifications (GTK main thread).
  void OnscreenSharingPresentingWillStop() override;
  void OnscreenSharingDirectorPromoteStatus(SessionId who, SessionId toWhom,
                                            unsigned status) override;

  // Presenter activity; flag 2 comes from the injector's input thread.
  void presenterActivity(int flag);
  PresenterState presenterState();
  // The 500 ms check while suspended; false when the timer is to go.
  bool onPresenterActivityTimeout();
  // Monotonic nanoseconds; tests inject their own clock.
  void setClock(std::function<int64_t()> clock);

  // The injector's hook: the presenter's own mouse or keyboard, on the
  // input thread.
  void onSystemInputEvent() override;

  // A clipboard text seen by the poll (null: none); GTK main thread.
  void onClipboardTextReceived(const char* text);
  // The injector's start result.
  bool injectorReady() const { return _injectorReady; }
  MonitorInfo selectedMonitor();

private:
  // True when remote input may be injected now.
  bool remoteInputAllowed();
  // A key code outside the universal key table: nothing is pressed.
  void droppedKeyCode(int code);
  // The peer of clipboard exchange: the director when presenting, the
  // presenter when directing; 0 otherwise or without an active session.
  tvrq::types::SessionId clipboardPeer();
  void endWatchLocked() VX_REQUIRES(_activityLock);
  static int onClipboardTimeout(void* self);
  static int onPresenterTimer(void* self);

  Utils::Mutex _monitorLock;
  MonitorInfo _monitor VX_GUARDED_BY(_monitorLock);

  Utils::Mutex _clipboardLock;
  GtkClipboard* _clipboard = nullptr;
  unsigned _clipboardPoll = 0;
  std::string _lastClipboard VX_GUARDED_BY(_clipboardLock);

  std::shared_ptr<CSubscriber<CScreenSharingNotifications, false>> _subscription;

  Utils::Mutex _droppedLock;
  std::set<std::pair<tvrq::types::SessionId, int>> _droppedCodes VX_GUARDED_BY(_droppedLock);
  Utils::Mutex _activityLock;
  std::function<int64_t()> _clock;
  int64_t _lastLocalInput VX_GUARDED_BY(_activityLock) = 0;
  unsigned _presenterTimer = 0;
  bool _suspended VX_GUARDED_BY(_activityLock) = false;
  bool _watch VX_GUARDED_BY(_activityLock) = false;
  bool _injectorReady = false;
};

} // namespace kvx
