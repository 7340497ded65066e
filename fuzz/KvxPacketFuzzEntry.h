#pragma once

// The work of the screen-sharing control packet fuzz target, shared with the
// test that replays its seed corpus: any bytes as one received message,
// decoded as the receiver decodes them, then handed to the screen-sharing
// controllers of a presenter and a viewer as their engine hands messages
// over. kvxPacketFuzzOne() returns false when an invariant broke: a packet
// that decodes must write back to exactly the bytes it took, and decoding
// that again must give the same bytes; no message may make anybody but the
// offered candidate the presenter's director, or pause the presenter.

#include "AttendeesManager.h"
#include "Buffer.h"
#include "KVXPacket.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"

#include "Exception/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

namespace vxfuzz {

// An engine that takes whatever the controllers send.
class KvxFuzzEngine : public kvx::ScreenSharingEngine {
public:
  KvxFuzzEngine() : kvx::ScreenSharingEngine(Unbound{}) {}
  bool sendKVXData(const char*, int, uint32_t) override { return true; }
  bool setKVXStreamProperty(uint32_t, const char*, int) override { return true; }
  void setCursor(const Points&) override {}
  void setBroadcastSource(uint32_t, uint32_t, uint32_t) override {}
  void suspendCapture() override {}
  void resumeCapture() override {}
  void requestPainter(uint32_t) override {}
};

// One meeting client with its real registry and controller; its own
// screen-sharing media is on.
class KvxFuzzClient : public tvrq::MeetingClient {
public:
  explicit KvxFuzzClient(boost::asio::io_context& io) : tvrq::MeetingClient(&io, nullptr) {}
  kvx::ScreenSharingEngine* screenSharingEngine() const override { return &engine; }
  void startScreenSharingAgent() override {}
  bool startScreenSharingMedia(bool, bool) override { return true; }
  bool stopScreenSharingMedia() override { return true; }
  void join(tvrq::types::SessionId own, tvrq::types::SessionId other) {
    setClientId(own);
    setStarted(true);
    createMeetingObjects();
    for (tvrq::types::SessionId id : {own, other, tvrq::types::SessionId(33)}) {
      tvrq::MeetingAttendee r(id, "fuzz", tvrq::types::CallRole::Speaker, 0,
                              tvrq::types::CallOrigin::Private, tvrq::types::MediaScreenSharing, "",
                              "", 0, false, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(shared_from_this());
      r.setLocalAttendee(id == own);
      getAttendeesManager()->addAttendee(r);
    }
  }
  mutable KvxFuzzEngine engine;
};

// Presenter 11 has offered control to 22 and 22 took it; viewer 22 views 11.
struct KvxFuzzMeeting {
  KvxFuzzMeeting() {
    presenter = boost::make_shared<KvxFuzzClient>(io);
    presenter->join(11, 22);
    viewer = boost::make_shared<KvxFuzzClient>(io);
    viewer->join(22, 11);
  }
  void reset() {
    const auto p = presenter->getScreenSharingController();
    p->setPresenterId(11);
    p->directorPromote(22);
    p->setDirectorId(22);
    p->setPaused(false);
    const auto v = viewer->getScreenSharingController();
    v->setPresenterId(11);
    v->setDirectorId(22);
    v->setPaused(false);
  }
  boost::asio::io_context io;
  boost::shared_ptr<KvxFuzzClient> presenter, viewer;
};

// The message as the engine hands it over: the first byte picks the
// receiver, the sender and the path (data or property).
inline bool kvxDispatchFuzzOne(const uint8_t* data, size_t size) {
  static KvxFuzzMeeting* meeting = new KvxFuzzMeeting();
  if (size == 0) return true;
  meeting->reset();
  const uint8_t pick = data[0];
  const tvrq::types::SessionId senders[] = {0, 11, 22, 33};
  const tvrq::types::SessionId sender = senders[pick & 3];
  const bool toViewer = (pick & 4) != 0;
  const bool asProperty = (pick & 8) != 0;
  const auto ss = (toViewer ? meeting->viewer : meeting->presenter)->getScreenSharingController();
  const char* message = reinterpret_cast<const char*>(data + 1);
  const int length = static_cast<int>(size - 1);
  if (asProperty)
    ss->onKVXPropertyChanged(0, message, length);
  else
    ss->onKVXDataAvailable(message, length, sender);
  const auto p = meeting->presenter->getScreenSharingController();
  const tvrq::types::SessionId director = p->getDirectorId();
  return (director == 0 || director == 22) && p->getOfferedDirectorId() != 33 &&
         p->getPresenterId() == 11 && !p->isPaused();
}

inline bool kvxPacketDecodeFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return true;
  tvrq::Buffer in;
  // Lent, as the receiver's message: the buffer must never write it.
  in.assign(data, static_cast<unsigned>(size), false);
  boost::shared_ptr<tvrq::KVXPacket> packet;
  try {
    packet = tvrq::KVXPacket::deserialize(in);
  } catch (const Exception&) {
    return in.readPosition() <= size;
  }
  if (!packet) return false;
  const unsigned consumed = in.readPosition();
  tvrq::Buffer out;
  packet->serialize(out);
  if (out.size() != consumed) return false;
  // Equal to the input but for bool bytes, which are written back as 0 or 1.
  boost::shared_ptr<tvrq::KVXPacket> again;
  try {
    again = tvrq::KVXPacket::deserialize(out);
  } catch (const Exception&) {
    return false;
  }
  if (!again || again->type() != packet->type() || out.readPosition() != out.size()) return false;
  tvrq::Buffer twice;
  again->serialize(twice);
  return twice.size() == out.size() && std::memcmp(twice.data(), out.data(), out.size()) == 0;
}

inline bool kvxPacketFuzzOne(const uint8_t* data, size_t size) {
  return kvxPacketDecodeFuzzOne(data, size) && kvxDispatchFuzzOne(data, size);
}

} // namespace vxfuzz
