/*
 * Defines the receiver of call-line events together with static functions that deliver them. An
 * event enters through a fire function, which makes one virtual call on the delegate it is given,
 * on the same thread and before returning. Nothing is stored or queued here, so order and
 * threading are those of the code that fires.
 */
#pragma once

// What the meeting client hears of its call line: every engine callback of
// the line, handed on unchanged under an onTransport name. The static fire
// companions are the only way the proxy calls a delegate.

#include "VoIPClient.h"

#include <string>

namespace tvrq {

// An implementer must supply the state changes of call, retained call, media and broadcast, which
// are pure; the other events have empty bodies and may be ignored.
class VoIPClientDelegate {
public:
  using ErrorCode = kvx::VoIPClient::ErrorCode;
  using State = kvx::VoIPClient::State;
  using MediaType = kvx::VoIPClient::MediaType;

  // Virtual, so that deleting an implementation through this type runs its own destructor.
  virtual ~VoIPClientDelegate();
  virtual void onTransportCallStarted(ErrorCode) {}
  virtual void onTransportCallHungUp(ErrorCode) {}
  virtual void onTransportCallMuted(ErrorCode) {}
  virtual void onTransportCallHeld(ErrorCode) {}
  virtual void onTransportDTMFSent(ErrorCode) {}
  virtual void onTransportMessageSent(ErrorCode) {}
  virtual void onTransportMessageFailed(ErrorCode, const std::string& /*requestId*/) {}
  virtual void onTransportMessage(const std::string&) {}
  virtual void onTransportLinkChanged(bool /*up*/) {}
  virtual void onTransportAudioFlowChanged(bool /*flowing*/) {}
  virtual void onTransportCallStateChanged(State, bool) = 0;
  virtual void onTransportRetainedCallStateChanged(State) = 0;
  virtual void onTransportMediaStateChanged(MediaType, State) = 0;
  // Named without Transport, unlike its neighbours: a class that derives from both the line and
  // this one overrides both functions with a single definition.
  virtual void onBroadcastStateChanged(MediaType, bool, bool) = 0;

  // As with the other fire functions, d must not be null, because it is dereferenced without a
  // check.
  static void fireTransportCallStarted(VoIPClientDelegate* d, ErrorCode c) {
    d->onTransportCallStarted(c);
  }
  static void fireTransportCallHungUp(VoIPClientDelegate* d, ErrorCode c) {
    d->onTransportCallHungUp(c);
  }
  static void fireTransportCallMuted(VoIPClientDelegate* d, ErrorCode c) {
    d->onTransportCallMuted(c);
  }
  static void fireTransportCallHeld(VoIPClientDelegate* d, ErrorCode c) {
    d->onTransportCallHeld(c);
  }
  static void fireTransportDTMFSent(VoIPClientDelegate* d, ErrorCode c) {
    d->onTransportDTMFSent(c);
  }
  static void fireTransportMessageSent(VoIPClientDelegate* d, ErrorCode c) {
    d->onTransportMessageSent(c);
  }
  // The request id is passed by reference all the way, so a delegate that needs it after the call
  // must keep a copy.
  static void fireTransportMessageFailed(VoIPClientDelegate* d, ErrorCode c,
                                         const std::string& requestId) {
    d->onTransportMessageFailed(c, requestId);
  }
  static void fireTransportLinkChanged(VoIPClientDelegate* d, bool up) {
    d->onTransportLinkChanged(up);
  }
  static void fireTransportAudioFlowChanged(VoIPClientDelegate* d, bool flowing) {
    d->onTransportAudioFlowChanged(flowing);
  }
  static void fireTransportMessage(VoIPClientDelegate* d, const std::string& text) {
    d->onTransportMessage(text);
  }
  static void fireTransportCallStateChanged(VoIPClientDelegate* d, State s, bool flag) {
    d->onTransportCallStateChanged(s, flag);
  }
  static void fireTransportRetainedCallStateChanged(VoIPClientDelegate* d, State s) {
    d->onTransportRetainedCallStateChanged(s);
  }
  static void fireTransportMediaStateChanged(VoIPClientDelegate* d, MediaType m, State s) {
    d->onTransportMediaStateChanged(m, s);
  }
  static void fireBroadcastStateChanged(VoIPClientDelegate* d, MediaType m, bool a, bool b) {
    d->onBroadcastStateChanged(m, a, b);
  }
};

} // namespace tvrq
