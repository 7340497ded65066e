#pragma once

// The meeting client's screen sharing: the local client's roles (presenter,
// viewer, remote-control director), the start and stop sequences of
// presenting and viewing, the bridge's broadcast notifications, and the
// agent of the call's screen-sharing engine, whose control packets carry
// remote control, clipboard, cursor, pause and whiteboard exchange between
// the meeting clients of a conference.
//
// Threads: commands, RT notifications, both timers and the stream-start
// continuation run on the meeting client's io_context; the other engine
// callbacks (received packets among them) on the engine's threads. Every
// guarded item has its own reader-writer lock; no operation holds two, and
// no delegate is called while one is held.
//
// Who sent a control packet is what the engine says (the data message's
// sender, or the viewed presenter for a stream property), never a field of
// the packet; remote input is taken only from the director this presenter
// offered control to and that accepted it.
//
// Where the members are defined:
//   ScreenSharingController.cpp  roles and state, presenting and viewing sequences, broadcasts,
//                                the stream and cursor timers, the engine's stream events
//   ScreenSharingControl.cpp     control packets: receive dispatch, remote control, clipboard,
//                                cursor, pause, suspend, desktop sharing, the whiteboard

#include "MeetingControllerBase.h"
#include "ScreenSharingEngine.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace tvrq {

class Buffer;
class IScreenSharingNotificationsDelegate;
class KVXPacket;
class KVXSessionStatusPkt;
class KVXScreenBlocksPkt;
class KVXEndOfFramePkt;
class KVXDirectorKeyboardEventPkt;
class KVXDirectorMouseEventPkt;
class KVXDirectorScrollWheelEventPkt;
class KVXDirectorClipboardContentPkt;
class KVXPresenterCursorPkt;
class KVXPresenterTakeControlPkt;
class KVXPresenterReleaseControlPkt;

namespace types {
// Why a broadcast is rejected; the text sent for each is
// ScreenSharingController::getBroadcastRejectReason's.
enum class BroadcastRejectReasons : int32_t {
  Normal = 0,
  Cancelled = 1,
  Denied = 2,
  Timeout = 3,
  Revoke = 4,
};
} // namespace types

class ScreenSharingController : public MeetingControllerBase,
                                public kvx::ScreenSharingEngine::Agent,
                                public boost::enable_shared_from_this<ScreenSharingController> {
public:
  enum SharingMode : int { Screen = 0, Whiteboard = 1 };
  enum SessionStatus : int { StatusPaused = 0, StatusRunning = 1 };
  enum PresenterTransferState : int {
    TransferNone = 0,
    TransferPromoting = 1,
    TransferAccepting = 2
  };

  // Limits of what a received control message may carry; larger ones are
  // refused before they reach the application.
  static constexpr int kMaxMessageBytes = 2 << 20;
  static constexpr size_t kMaxClipboardBytes = 1 << 20;
  static constexpr size_t kMaxContentTypeBytes = 256;
  static constexpr size_t kMaxCursorImageBytes = 256 << 10;
  static constexpr size_t kMaxKeyCharactersBytes = 16;

  // The timers run on the meeting client's io_context.
  explicit ScreenSharingController(const boost::shared_ptr<MeetingClient>& client);
  ~ScreenSharingController() override;
  ScreenSharingController(const ScreenSharingController&) = delete;
  ScreenSharingController& operator=(const ScreenSharingController&) = delete;

  // Engine agent (engine threads; the stream start continues on the
  // io_context).
  void onKVXStreamStarted(uint32_t presenterSessionId) override;
  void onKVXStreamStopped(uint32_t presenterSessionId) override;
  void onKVXDataFlowChanged(uint32_t presenterSessionId, bool flowing) override;
  void onRemotePainterID(uint32_t painterId) override;
  void onPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) override;
  void onWhiteBoardImageChanged() override;
  void onDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) override;
  void onKVXDataAvailable(const char* data, int length, uint32_t sender) override;
  void onKVXPropertyChanged(uint32_t property, const char* data, int length) override;
  void onCursor(const kvx::ScreenSharingEngine::Points& positions) override;
  void onNewScreenDecoded(Vistrel::Decoder::Image& image) override;

  // Queries: any thread, each under its own item's lock.
  virtual bool isActive() const;
  bool isPresenter() const;
  bool isRunning() const;
  bool isSharingProcessingAllowed() const;
  bool isDataSharingAllowed() const;
  bool isCapturingAllowed() const;
  bool isPaused() const;
  bool isSuspended() const;
  bool isDirector() const;
  virtual types::SessionId getPresenterId() const;
  types::SessionId getDirectorId() const;
  types::SessionId getPromotedAttendeeId() const;
  types::SessionId getPromoterId() const;
  types::SessionId getPreviousPresenter() const;
  types::SessionId getBroadcastSessionId() const;
  types::SessionId getProposedDirectorId() const;
  // The attendee this presenter last offered control to (0 when none).
  types::SessionId getOfferedDirectorId() const;
  bool isScreenSharingEnabled() const;
  bool isDesktopSharingEnabled() const;
  bool getCaptureAllowed() const;
  unsigned char getScreenStateFlags() const;
  // The presenter's drawing permission and its announced mode (0 screen,
  // 1 whiteboard).
  virtual bool isWhiteboardAllowed() const;
  // This client's own permission, as presenter, for others to draw.
  bool isOwnWhiteboardAllowed() const;
  virtual int getWhiteboardMode() const;
  SharingMode getSharingMode() const { return static_cast<SharingMode>(m_eSharingMode.load()); }
  bool isStartPending() const { return m_bStartPending.load(); }
  bool isStopping() const { return m_bStopping.load(); }
  bool isCapturing() const { return m_bCapturing.load(); }
  bool getBroadcastEnabled() const { return m_bBroadcastEnabled.load(); }
  bool getBroadcastAsPresenter() const { return m_bBroadcastAsPresenter.load(); }
  bool hasPainter() const;
  RefObj::Ptr<WhiteBoard::Painter> currentPainter() const;
  // The application's delegate (null when it set none).
  IScreenSharingNotificationsDelegate* delegate() const;
  std::string getBroadcastRejectReason(types::BroadcastRejectReasons reason) const;
  PresenterTransferState getPresenterTransferState() const;

  // Setters: the item only.
  void setPresenterId(types::SessionId id);
  void setDirectorId(types::SessionId id);
  void setPromotedAttendeeId(types::SessionId id);
  void setPromoterId(types::SessionId id);
  void setPreviousPresenter(types::SessionId id);
  void setBroadcastSessionId(types::SessionId id);
  void setCaptureAllowed(bool allowed);
  void setPaused(bool paused);
  void setSuspended(bool suspended);
  void setBroadcastState(bool enabled, bool asPresenter);
  void setScreenStateFlags(unsigned char flags);

  // Timer periods (tests shorten them).
  void setStreamTimerPeriodMs(unsigned ms) { m_nStreamPeriodMs.store(ms); }
  void setCursorTimerPeriodMs(unsigned ms) { m_nCursorPeriodMs.store(ms); }

  // Presenting and viewing (io_context thread).
  bool startScreenSharing();
  void startBroadcasting(bool force);
  virtual bool stopScreenSharing(bool restart);
  void enableScreenSharing();
  void disableScreenSharing();
  bool setScreenSharingEnabled(bool enabled);
  void performStartPresentingSequence();
  virtual void performStartSharingSequence(types::SessionId newPresenter);
  void performStopPresentingSequence();
  void performStopSharingSequence(bool restart);
  void enqueueScreenSharingMediaStart(bool presenter, bool force);
  void handleScreenSharingTermination();
  types::SessionId getScreenSharingPresenter(int room,
                                             const std::vector<types::SessionId>& excluded) const;
  bool inTheSameSubconference(types::SessionId a, types::SessionId b) const;
  void requestDisplayConfigurationUpdate(bool) {}
  virtual void handleHoldStateChanged(bool) {}

  // Presenter promotion over the bridge (io_context thread). The bridge
  // arbitrates: proposals and rejections go out as RT commands, outcomes come
  // back as their results and as the bridge's notifications.
  void promoteAsPresenter(types::SessionId target, bool direct);
  void promoteBroadcasting(types::SessionId target, types::SessionId director);
  void sendSharingCommand(const char* token, types::SessionId id, const std::string& text);
  void stopBroadcasting(types::SessionId id, types::BroadcastRejectReasons reason);
  void cancelBroadcastPromotion();
  void stopBroadcastPromotion();
  void broadcastPromotionAccepted();
  void broadcastPromotionDeclined();
  void initiateTakeBackSequence();
  void stopPresenter();
  virtual void onBroadcastPromoted(types::SessionId id, const types::ProposalParams& params);
  virtual void onAttendeeBroadcastCanceled(types::SessionId id);
  virtual void onAttendeeBroadcastDenied(types::SessionId id);
  virtual void onAttendeeBroadcastTimeout(types::SessionId id);
  virtual void onAttendeeBroadcastHangup(types::SessionId id);
  virtual void onAttendeeBroadcastRevoked(types::SessionId id);
  // Results of the broadcast commands (command id, response code, text).
  void onPromoteBroadcastingResult(unsigned id, types::RTResponseCodes code,
                                   const std::string& text);
  void onStartBroadcastingResult(unsigned id, types::RTResponseCodes code, const std::string& text);
  void onUpdateBroadcastingResult(unsigned id, types::RTResponseCodes code,
                                  const std::string& text);
  void onRejectSelfBroadcastingResult(unsigned id, types::RTResponseCodes code,
                                      const std::string& text);
  void onRejectOtherBroadcastingResult(unsigned id, types::RTResponseCodes code,
                                       const std::string& text);
  // Whether this client accepted the proposal addressed to it and has not
  // yet offered control to the proposed director.
  bool isPromotionAccepted() const { return m_bPromotionAccepted.load(); }

  // The bridge's notifications (io_context thread, known attendees only);
  // virtual for the recording controllers of the notification suites.
  virtual void onAttendeeBroadcastStarted(types::SessionId id);
  virtual void onAttendeeBroadcastStopped(types::SessionId id);
  virtual void handleAttendeeDropped(types::SessionId id);
  virtual void handleAttendeeMediaChanged(types::SessionId id, types::MediaFlags now,
                                          types::MediaFlags before);
  virtual void onAttendeeSubConferenceEnter(types::SessionId id, int room);
  virtual void onAttendeeSubConferenceLeave(types::SessionId id);

  // The meeting client's media events.
  virtual void handleScreenSharingMediaStarted();
  virtual void handleScreenSharingMediaStopped();
  virtual void onBroadcastStateChanged(bool enabled, bool asPresenter);

  // Packets out: as a data message (recipient 0: everybody) or as a
  // property of the own stream (0: keyed by the packet's type).
  bool sendPacket(KVXPacket* packet, types::SessionId recipient);
  bool setKVXStreamProperty(KVXPacket* packet, unsigned property);

  // Remote control (io_context thread).
  void directorRequest(types::SessionId toWhom);
  void directorPromote(types::SessionId toWhom);
  void directorPromoteStatus(types::SessionId toWhom, unsigned status);
  void promoteDirectorStatus(types::SessionId toWhom, types::SessionId director, unsigned status);
  void directorCancelRemoteControl(types::SessionId id);
  void directorKeyboardData(types::SessionId toWhom, const std::string& characters, int keyCode,
                            bool keyDown, bool autorepeat, unsigned modifiers);
  void directorMouseData(types::SessionId toWhom, int type, int button, int clicks, int x, int y,
                         unsigned modifiers);
  void directorScrollWheelData(types::SessionId toWhom, int deltaX, int deltaY, unsigned modifiers);
  void directorClipboardData(types::SessionId toWhom);
  void presenterTakeControl(types::SessionId toWhom);
  void presenterReleaseControl(types::SessionId toWhom);
  void presenterCursor(const std::vector<unsigned char>& image, int hotSpotX, int hotSpotY);

  // Pause, suspend, desktop sharing and the whiteboard.
  void togglePaused();
  void sendSessionStatus(SessionStatus status);
  void toggleSuspended();
  void enableDesktopSharing(bool enable);
  void setWhiteboardMode(SharingMode mode);
  void sendWhiteboardMode();
  void setRemoteWhiteboardAllowed(bool allowed);
  void sendRemoteWhiteboardAllowed();
  void requestWhiteboardAction(types::SessionId toWhom, types::WhiteboardAction action);
  void setWhiteboardSize(int width, int height);
  void requestPainter(unsigned id);

  // Cursor capture (io_context thread).
  bool startScreenEncoder(bool force);
  void stopScreenEncoder();
  void startCapturing();
  virtual void stopCapturing();
  void startCursorCapturingTimer();
  void resetCursorImage();

protected:
  // Timer expiries; a cancelled wait does nothing.
  virtual void onStreamStopped(const boost::system::error_code& error);
  virtual void onCursorCapturingTimer(const boost::system::error_code& error);
  void captureCursor(bool reset);
  void startStreamTimer();
  void stopStreamTimer();

  // The receive dispatch's steps: which session sent the message, and the
  // packet's action. A refusal raises Exception, which the dispatch logs.
  void dispatch(const KVXPacket& packet, types::SessionId sender, bool asProperty);
  void onInfoBlock();
  void onDirectorRequest(types::SessionId who, types::SessionId toWhom);
  void onDirectorPromote(types::SessionId who, types::SessionId toWhom);
  void onDirectorPromoteStatus(types::SessionId who, types::SessionId toWhom, unsigned status);
  void onDirectorKeyboardData(const KVXDirectorKeyboardEventPkt& packet);
  void onDirectorMouseData(const KVXDirectorMouseEventPkt& packet);
  void onDirectorScrollWheelData(const KVXDirectorScrollWheelEventPkt& packet);
  void onDirectorClipboardData(const KVXDirectorClipboardContentPkt& packet);
  void onPresenterCursor(const KVXPresenterCursorPkt& packet);
  void onPresenterTakeControl(const KVXPresenterTakeControlPkt& packet);
  void onPresenterReleaseControl(const KVXPresenterReleaseControlPkt& packet);
  void onSessionStatus(const KVXSessionStatusPkt& packet);
  void onScreenBlocks(const KVXScreenBlocksPkt& packet);
  void onEndOfFrame(const KVXEndOfFramePkt& packet);
  void onRemoteWhiteBoardAllowed(bool allowed);
  void onWhiteBoardMode(int mode);
  void onWhiteBoardAction(int action);

private:
  struct Timers;
  using Lock = Utils::SharedMutex;

  bool isPausedRaw() const;
  void setOfferedDirectorId(types::SessionId id);
  // A received message: decoded and acted on, or refused with a FLT line.
  void receive(const char* data, int length, types::SessionId sender, bool asProperty);
  types::SessionId ownId() const;
  bool hasScreenSharingMedia() const;
  kvx::ScreenSharingEngine* engine() const;
  IScreenSharingNotificationsDelegate& notify() const;
  void continueStreamStarted(types::SessionId id);
  void applyBroadcastSource();
  // The own id's room change: the stop, the new room's presenter, the end
  // of a promotion.
  void onOwnRoomChanged(int room);
  void clearPromotion();
  // The promotion's ids and the proposed director (with its acceptance).
  void clearPromotionAndDirector();

  std::unique_ptr<Timers> m_pTimers;
  std::atomic<unsigned> m_nStreamPeriodMs{2000};
  std::atomic<unsigned> m_nCursorPeriodMs{20};

  // One lock per value (or close group), each held only around its own
  // reading or writing, never two at once.
  mutable Lock m_xPresenterLock;
  types::SessionId m_nPresenterId VX_GUARDED_BY(m_xPresenterLock) = 0;
  mutable Lock m_xDirectorLock;
  types::SessionId m_nDirectorId VX_GUARDED_BY(m_xDirectorLock) = 0;
  types::SessionId m_nOfferedDirectorId VX_GUARDED_BY(m_xDirectorLock) = 0;
  bool m_bResetCursorImage VX_GUARDED_BY(m_xDirectorLock) = false;
  mutable Lock m_xPromotedLock;
  types::SessionId m_nPromotedAttendeeId VX_GUARDED_BY(m_xPromotedLock) = 0;
  mutable Lock m_xPromoterLock;
  types::SessionId m_nPromoterId VX_GUARDED_BY(m_xPromoterLock) = 0;
  // Read on engine threads too.
  std::atomic<types::SessionId> m_nPreviousPresenterId{0};
  std::atomic<types::SessionId> m_nProposedDirectorId{0};
  // Control is offered to the proposed director only once this client said
  // yes to the proposal that named it.
  std::atomic<bool> m_bPromotionAccepted{false};
  std::atomic<types::SessionId> m_nBroadcastSessionId{0};
  std::atomic<bool> m_bStartPending{false};
  std::atomic<bool> m_bStopping{false};
  std::atomic<bool> m_bCapturing{false};
  std::atomic<int> m_eSharingMode{Screen};
  std::atomic<bool> m_bBroadcastEnabled{false};
  std::atomic<bool> m_bBroadcastAsPresenter{false};
  std::atomic<size_t> m_nLastClipboardHash{0};
  mutable Lock m_xPausedLock;
  bool m_bPaused VX_GUARDED_BY(m_xPausedLock) = false;
  mutable Lock m_xSuspendedLock;
  bool m_bSuspended VX_GUARDED_BY(m_xSuspendedLock) = false;
  mutable Lock m_xCaptureLock;
  bool m_bCaptureAllowed VX_GUARDED_BY(m_xCaptureLock) = true;
  mutable Lock m_xDesktopLock;
  bool m_bDesktopSharingEnabled VX_GUARDED_BY(m_xDesktopLock) = true;
  mutable Lock m_xEnabledLock;
  bool m_bScreenSharingEnabled VX_GUARDED_BY(m_xEnabledLock) = true;
  mutable Lock m_xFlagsLock;
  unsigned char m_nScreenStateFlags VX_GUARDED_BY(m_xFlagsLock) = 1;
  mutable Lock m_xWhiteboardLock;
  int m_nAnnouncedWhiteboardMode VX_GUARDED_BY(m_xWhiteboardLock) = 0;
  bool m_bWhiteboardAllowedOwn VX_GUARDED_BY(m_xWhiteboardLock) = false;
  bool m_bWhiteboardAllowedPresenter VX_GUARDED_BY(m_xWhiteboardLock) = false;
  int m_nWhiteboardWidth VX_GUARDED_BY(m_xWhiteboardLock) = 800;
  int m_nWhiteboardHeight VX_GUARDED_BY(m_xWhiteboardLock) = 600;
  RefObj::Ptr<WhiteBoard::Painter> m_pPainter VX_GUARDED_BY(m_xWhiteboardLock);
  // Cursor timer only.
  std::pair<int, int> m_xCursorSamples[5] = {};
  int m_nCursorSampleIndex = 0;
};

} // namespace tvrq
