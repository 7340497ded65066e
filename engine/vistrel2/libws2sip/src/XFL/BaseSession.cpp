/*
 * Keeps outgoing frames in a linked list ordered by id, from the moment they are sent until the
 * peer's acknowledgement covers them. sendFrame appends at the tail, releaseAcked removes from the
 * head, and attachConnection walks the whole list for a new stream. Incoming numbers are checked
 * against lastInId, which makes a repeated frame harmless. The connection can go at any time
 * without touching the queue or the counters.
 */
#include "XFL/BaseSession.h"

#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/IProtocol.h"
#include "Utils/functions.h"
#include "XFL/BaseFrameParser.h"
#include "XFL/BaseFrameWriter.h"
#include "XFL/OutFrame.h"

namespace XFL {

BaseSession::BaseSession()
    : outHead(nullptr), outTail(nullptr), lastOutId(0), lastInId(0), outBytes(0), outFrames(0),
      parser(nullptr), writer(nullptr) {}

BaseSession::~BaseSession() {
  resetConnection();
  resetOutQueue();
  delete parser;
  delete writer;
  connection.reset();
}

void BaseSession::attachConnection(ASIO::IOStream* stream) {
  if (connection) {
    VXLOG(Log::DBG, "XFL::BaseSession[%p] replace connection %p with new connection %p",
          static_cast<void*>(this), static_cast<void*>(connection.get()),
          static_cast<void*>(stream));
    resetConnection();
  } else {
    VXLOG(Log::DBG, "XFL::BaseSession[%p] attach connection %p", static_cast<void*>(this),
          static_cast<void*>(stream));
  }
  if (!stream) return;
  connection = stream->selfPtr();
  if (!connection) return;
  // Everything the peer has not acknowledged goes again, oldest first, with
  // the bytes (ids and ack values) it was first sent with.
  for (OutFrame* f = outHead; f; f = f->next) {
    // The stream gets a reference of its own, so an acknowledgement can drop the queue's reference
    // while the stream still holds the frame.
    f->addRef();
    stream->sendBuffer(f);
  }
}

void BaseSession::detachConnection(ASIO::IOStream* stream) {
  if (!connection) return;
  // A late close from a stream that has already been replaced must not drop its successor.
  if (!stream || stream == connection.get()) {
    resetConnection();
    return;
  }
  VXLOG(Log::PNC,
        "XFL::BaseSession[%p]::detachConnection() - try detach connection %p but current "
        "connection is %p:\n%s",
        static_cast<void*>(this), static_cast<void*>(stream), static_cast<void*>(connection.get()),
        Utils::getStackTrace().c_str());
}

bool BaseSession::sendFrame(OutFrame* frame) {
  if (frame->id != lastOutId) {
    // The id is copied first because destroyBuffer may delete the frame, which this method owns
    // even when it refuses it.
    unsigned id = frame->id;
    frame->destroyBuffer();
    Exception::raisef("XFL::BaseSession[%p]::writeFrame() - lastOutId=%u, frame id=%u",
                      static_cast<void*>(this), lastOutId, id);
  }
  ++outFrames;
  outBytes += frame->capacity();
  frame->next = nullptr;
  frame->prev = outTail;
  if (outTail)
    outTail->next = frame;
  else
    outHead = frame;
  outTail = frame;
  if (!connection) return false;
  frame->addRef();
  connection->sendBuffer(frame);
  return true;
}

// Acknowledgements are cumulative and rely on ascending ids: with 4, 5 and 6 queued, k = 5 leaves
// 6. A repeated k, or 0, releases nothing.
void BaseSession::releaseAcked(unsigned k) {
  while (outHead && outHead->id <= k) {
    OutFrame* f = outHead;
    outHead = f->next;
    if (outHead)
      outHead->prev = nullptr;
    else
      outTail = nullptr;
    f->next = f->prev = nullptr;
    --outFrames;
    outBytes -= f->capacity();
    f->destroyBuffer();
  }
}

void BaseSession::onACKReceived(unsigned lastReceivedId) {
  releaseAcked(lastReceivedId);
}

bool BaseSession::testIncomingFrame(unsigned id, unsigned ack) {
  // The peer's ack inside a frame never calls for an answer.
  BaseSession::onACKReceived(ack);
  // With lastInId 5, frame 5 is a repeat and is skipped, though its ack has already counted. Frame
  // 7 is logged as a gap but accepted, and lastInId becomes 7.
  if (id <= lastInId) {
    VXLOG(Log::WRN, "XFL::BaseSession[%p] ignore incomming frame %u, last received %u",
          static_cast<void*>(this), id, lastInId);
    return false;
  }
  if (id != lastInId + 1)
    VXLOG(Log::PNC, "XFL::BaseSession[%p] expected incomming frame %u, received %u",
          static_cast<void*>(this), lastInId + 1, id);
  lastInId = id;
  return true;
}

void BaseSession::resetConnection() {
  if (!connection) return;
  VXLOG(Log::DBG, "XFL::BaseSession[%p] detach connection %p", static_cast<void*>(this),
        static_cast<void*>(connection.get()));
  // The member is emptied before the callbacks run, so a nested call finds no connection and
  // returns, while s keeps the stream alive until the end.
  boost::shared_ptr<ASIO::IOStream> s;
  s.swap(connection);
  Protocols::IProtocol* p = s->protocol;
  s->protocol = nullptr;
  if (p) {
    p->onStreamDetached(s.get());
    // The protocol may be the caller, as when WSProtocol::onClose detaches, so its destruction is
    // posted instead of done here.
    p->postDestroyProtocol(s->ioService());
  }
  s->flushAndClose();
}

void BaseSession::resetOutQueue() {
  while (outHead) {
    OutFrame* f = outHead;
    outHead = f->next;
    f->next = f->prev = nullptr;
    f->destroyBuffer();
  }
  outTail = nullptr;
}

void BaseSession::reset() {
  resetConnection();
  resetOutQueue();
  lastOutId = lastInId = outBytes = outFrames = 0;
}

} // namespace XFL
