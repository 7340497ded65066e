#pragma once

// The meeting window's screen-sharing handler: the scripts start, stop,
// pause and suspend sharing, switch between screen and whiteboard, control
// sound sharing, promote presenters and drive a presenter's screen remotely
// (the director's pointer, wheel and keys), draw on the whiteboard, and
// fetch and save one frame of the shared area. The SDK's screen-sharing and
// session notifications become "screenSharing.", "broadcasting." and
// "whiteboard." events; the shared-screen, snapshot and whiteboard streams'
// callbacks become the viewer events.
//
// GTK main thread, except three callbacks: the stream observers (the
// streams' threads) and the frame copy (the capture thread) only post to
// the GTK thread with the window as receiver; pointer moves (the platform's
// X11 watcher) feed the painter under the pointer lock and post the redraw.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "Exception/RefObj.h"
#include "Mootline/Utils/AsyncMouseEvents.h"
#include "UI/notifications/ScreenSharingNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "Utils/ThreadAnnotations.h"
#include "VideoLib/video-source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class IUserInterfaceHost;
class KVXScreenImage;

namespace WhiteBoard {
class Painter;
}

class CScreenSharingUI : private CAutoSubscriber<CScreenSharingNotifications, false>,
                         private CAutoSubscriber<CSessionNotifications, false>,
                         public video::istream_observer,
                         public IAsyncMouseEvents {
public:
  explicit CScreenSharingUI(IUserInterfaceHost* host);
  ~CScreenSharingUI() override;
  CScreenSharingUI(const CScreenSharingUI&) = delete;
  CScreenSharingUI& operator=(const CScreenSharingUI&) = delete;

  // The notifications, public so that tests and the event path reach them.
  void OnscreenSharingWillStart() override;
  void OnscreenSharingStarted() override;
  void OnscreenSharingStartFailed(unsigned code) override;
  void OnscreenSharingStreamStarted(unsigned code) override;
  void OnscreenSharingStreamStopped(unsigned code) override;
  void OnscreenSharingDataFlowChanged(tvrq::types::SessionId id, bool flowing) override;
  void OnscreenSharingWillStop() override;
  void OnscreenSharingStopped() override;
  void OnscreenSharingStopFailed() override;
  void OnscreenSharingPaused() override;
  void OnscreenSharingUnpaused() override;
  void OnbroadcastingPaused() override;
  void OnbroadcastingUnpaused() override;
  void OnscreenSharingSuspended() override;
  void OnscreenSharingResumed() override;
  void OnscreenSharingPromotionSuccess() override;
  void OnscreenSharingPromotionFailed(unsigned reason) override;
  void OnscreenSharingPromotionTimeout(tvrq::types::SessionId id) override;
  void OnscreenSharingPromotionAcceptanceTimeout() override;
  void OnscreenSharingPromotionCanceled(tvrq::types::SessionId id) override;
  void OnscreenSharingPromotionStopped(tvrq::types::SessionId id) override;
  void OnscreenSharingPromotionUserDropped(tvrq::types::SessionId id) override;
  void OnscreenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params) override;
  void OnscreenSharingPresenterProposed(tvrq::types::SessionId id) override;
  void OnscreenSharingPresentingWillStart() override;
  void OnscreenSharingPresentingStarted() override;
  void OnscreenSharingPresentingStartFailed(unsigned code) override;
  void OnscreenSharingPresentingWillStop() override;
  void OnscreenSharingPresentingStopped() override;
  void OnscreenSharingPresentingStopFailed(unsigned reason) override;
  void OnscreenSharingStatisticsUpdate(unsigned delay) override;
  void OnscreenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) override;
  void OnscreenSharingRemotePainterReady(unsigned code) override;
  void
  OnscreenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) override;
  void OnscreenSharingWhiteboardAllowed(bool allowed) override;
  void OnscreenSharingWhiteboardModeChanged() override;
  void OnscreenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) override;
  void OnscreenSharingWhiteboardSnapshotReady() override;
  void OnscreenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void OnscreenSharingDirectorPromote(tvrq::types::SessionId who,
                                      tvrq::types::SessionId toWhom) override;
  void OnscreenSharingDirectorPromoteStatus(tvrq::types::SessionId who,
                                            tvrq::types::SessionId toWhom,
                                            unsigned status) override;
  void OnscreenSharingDirectorRequest(tvrq::types::SessionId who,
                                      tvrq::types::SessionId toWhom) override;
  void OnscreenSharingPresenterTakeControl() override;
  void OnscreenSharingPresenterReleaseControl() override;
  void OnscreenSharingRevoked(tvrq::types::SessionId id) override;
  void OnscreenSharingEnded() override;
  // Raises "screenSharing.viewer.stopped" (when the shared screen's stream stops).
  void OnscreenSharingViewerStopped();

  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& reason) override;
  void OnSessionDropped() override;

  // video::istream_observer, on the thread that drives the stream.
  void streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) override;
  void streamRestarted(uint32_t source, uint32_t width, uint32_t height) override;
  void streamArea(uint32_t source, uint32_t width, uint32_t height,
                  const tvrq::types::Rect& area) override;
  void streamStopped(uint32_t source) override;

  // IAsyncMouseEvents, on the pointer watcher's thread.
  void onAsyncMouseMove(int x, int y) override;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  // The main window's document went (also called by the destructor).
  void detached();

  // Sharing control.
  sciter::value UIStartScreenSharing();
  sciter::value UIStopScreenSharing();
  sciter::value UIEnableScreenSharingStream();
  sciter::value UIDisableScreenSharingStream();
  sciter::value UIScreenSharingStreamEnabled();
  sciter::value UIToggleScreenSharingPause();
  sciter::value UIToggleScreenSharingSuspended();
  sciter::value UIGetPresenterId();
  sciter::value UIGetPresenterIdInRoom(const sciter::value& room);
  sciter::value UISetSharingMode(const sciter::value& mode);
  sciter::value UIGetSharingMode();
  sciter::value UISetSoundSharingEnabled(const sciter::value& enabled);
  sciter::value UIIsSoundSharingEnabled();
  sciter::value UISetSoundSharingPaused(const sciter::value& paused);
  sciter::value UIIsSoundSharingPaused();
  sciter::value UIBender();
  // Promotion and remote control.
  sciter::value UIGetPresenterTransferState();
  sciter::value UIPromoteAsPresenter(const sciter::value& id, const sciter::value& takeControl);
  sciter::value UICancelBroadcastPromotion();
  sciter::value UIStopBroadcastPromotion();
  sciter::value UIInitiateTakeBackSequence();
  sciter::value UIStopPresenter();
  sciter::value UIDirectorRequest(const sciter::value& id);
  sciter::value UIDirectorPromote(const sciter::value& id);
  sciter::value UIDirectorPromoteStatus(const sciter::value& toWhom, const sciter::value& status);
  sciter::value UIDirectorMouseData(const sciter::value& data);
  sciter::value UIDirectorScrollWheelData(const sciter::value& data);
  sciter::value UIDirectorKeyboardData(const sciter::value& data);
  // The whiteboard.
  sciter::value UISetWhiteboardSize(const sciter::value& width, const sciter::value& height);
  sciter::value UISetWhiteboardTool(const sciter::value& tool);
  sciter::value UISetWhiteboardScreenRect(const sciter::value& rect);
  sciter::value UISetWhiteboardScale(const sciter::value& scale);
  sciter::value UISetWhiteboardOffset(const sciter::value& offset);
  sciter::value UISetWhiteboardScreenOffset(const sciter::value& offset);
  sciter::value UISetRemoteWhiteboardAllowed(const sciter::value& allow);
  sciter::value UIIsWhiteboardAllowed();
  sciter::value UIWhiteboardMouseData(const sciter::value& data);
  sciter::value UIWhiteboardClear(const sciter::value& all);
  sciter::value UIWhiteboardDeleteArrow(const sciter::value& all);
  sciter::value UIWhiteboardUndo();
  sciter::value UIWhiteboardRequestDrawInfo(const sciter::value& point);
  sciter::value UIWhiteboardRequestUpdate();
  sciter::value UIWhiteboardRequestAction(const sciter::value& action);
  // Frames and the viewer.
  sciter::value UIStartScreenSharingStream();
  sciter::value UIStopScreenSharingStream();
  sciter::value UISetNeedRefresh();
  sciter::value UIRequestScreenSharingFrame();
  sciter::value UISaveScreenSharingFrame(const sciter::value& name, const sciter::value& format);

  // The frame copy of a captured image (the capture thread); public for the
  // tests, which hand it images.
  void onScreenSharingFrame(const KVXScreenImage* image);

  // The script names the dispatcher answers (tests).
  static size_t methodCount();
  static const char* methodName(size_t i, unsigned* argc);

  // State, for tests.
  RefObj::Ptr<WhiteBoard::Painter> painter();
  double scale();
  void lastPointer(int& x, int& y);
  bool pointerPressed();
  bool moveTracking();
  uint32_t frameWidth();
  uint32_t frameHeight();

  // Reading of script arguments (shared with the tests' tables).
  static int readInt(const sciter::value& v);
  static bool readFlag(const sciter::value& v);
  static double readNumber(const sciter::value& v);
  // The view, screen and draw-info conversions (saturated to 32 bits).
  static int32_t toPainter(double v);

private:
  struct Frame;
  void raise(const char16_t* name, const sciter::value& data = sciter::value());
  void redraw();
  void postRedraw();
  void onStreamFirstFrame(uint32_t source, uint32_t width, uint32_t height);
  void onStreamRestarted(uint32_t source, uint32_t width, uint32_t height);
  void onStreamArea(uint32_t source, uint32_t width, uint32_t height, tvrq::types::Rect area);
  void onScreenSharingFrameUI();
  void painterReadyEvent();
  void stopObserver();

  RefObj::Ptr<WhiteBoard::Painter> m_painter VX_GUARDED_BY(m_pointerLock);
  std::shared_ptr<Frame> m_frame;
  // The whiteboard geometry, flags and painter, shared with the pointer
  // watcher's thread.
  Utils::Mutex m_pointerLock;
  int32_t m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
  double m_scale VX_GUARDED_BY(m_pointerLock) = 1.0;
  int32_t m_offsetX = 0, m_offsetY = 0;
  int32_t m_screenOffsetX = 0, m_screenOffsetY = 0;
  int32_t m_lastX VX_GUARDED_BY(m_pointerLock) = -1, m_lastY = -1;
  bool m_pressed = false;
  bool m_moveTracking = false;
  // Read by the callbacks of other threads.
  std::atomic<IUserInterfaceHost*> m_host;
  // Posted calls hold it weakly: none runs after the handler went.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
