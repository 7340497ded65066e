#pragma once

// The meeting client's call line: a call line of the VoIP engine whose every
// callback goes, unchanged and synchronously, to one VoIPClientDelegate.
// VoIPClientProxyT is written over the call-line class it derives from, so
// that a recording line can stand under it; VoIPClientProxy is the engine's.

#include "Log/Log.h"
#include "VoIPClientDelegate.h"

#include <string>
#include <utility>

namespace tvrq {

template <class Line> class VoIPClientProxyT : public Line, private VoIPClientDelegate {
public:
  using ErrorCode = kvx::VoIPClient::ErrorCode;
  using State = kvx::VoIPClient::State;
  using MediaType = kvx::VoIPClient::MediaType;

  template <class... Args>
  explicit VoIPClientProxyT(VoIPClientDelegate* delegate, Args&&... args)
      : Line(std::forward<Args>(args)...), m_pDelegate(delegate) {}

  ~VoIPClientProxyT() override {
    m_pDelegate = nullptr;
    VXLOGS(Log::EVT, "VoIPClientProxy::~VoIPClientProxy - " << static_cast<void*>(this));
  }

  void onCallStarted(ErrorCode c) override { fireTransportCallStarted(m_pDelegate, c); }
  void onCallHungUp(ErrorCode c) override { fireTransportCallHungUp(m_pDelegate, c); }
  void onCallMuted(ErrorCode c) override { fireTransportCallMuted(m_pDelegate, c); }
  void onCallHeld(ErrorCode c) override { fireTransportCallHeld(m_pDelegate, c); }
  void onDTMFSent(ErrorCode c) override { fireTransportDTMFSent(m_pDelegate, c); }
  void onMessageSent(ErrorCode c) override { fireTransportMessageSent(m_pDelegate, c); }
  void onMessageFailed(ErrorCode c, const std::string& requestId) override {
    fireTransportMessageFailed(m_pDelegate, c, requestId);
  }
  void onLinkChanged(bool up) override { fireTransportLinkChanged(m_pDelegate, up); }
  void onAudioFlowChanged(bool flowing) override {
    fireTransportAudioFlowChanged(m_pDelegate, flowing);
  }
  void onCallStateChanged(State s, bool flag) override {
    fireTransportCallStateChanged(m_pDelegate, s, flag);
  }
  void onRetainedCallStateChanged(State s) override {
    fireTransportRetainedCallStateChanged(m_pDelegate, s);
  }
  void onMediaStateChanged(MediaType m, State s) override {
    fireTransportMediaStateChanged(m_pDelegate, m, s);
  }
  void onCallMessage(const std::string& text) override { fireTransportMessage(m_pDelegate, text); }
  // Serves both bases: the line's callback and the delegate's operation.
  void onBroadcastStateChanged(MediaType m, bool a, bool b) override {
    fireBroadcastStateChanged(m_pDelegate, m, a, b);
  }

private:
  // The delegate part of the proxy itself hears nothing.
  void onTransportCallStateChanged(State, bool) override {}
  void onTransportRetainedCallStateChanged(State) override {}
  void onTransportMediaStateChanged(MediaType, State) override {}

  VoIPClientDelegate* m_pDelegate;
};

// Over the engine's call line; the meeting client takes its line from a
// factory, so that its tests can give it a recording one.
using VoIPClientProxy = VoIPClientProxyT<kvx::VoIPClient>;

} // namespace tvrq
