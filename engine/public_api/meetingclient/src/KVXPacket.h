/*
 * Defines typed packet classes over one common base that keeps a packet's fields as an ordered
 * list of codecs. A derived class fixes the list and its order in its constructor; its getters and
 * setters then reach a field by index. The base casts the codec's untyped pointer to the type the
 * accessor names, so the index, the accessor's type and the constructor's order must agree, and
 * the compiler cannot check that they do. Sending walks the list through serialize, and receiving
 * goes through deserialize, which hands back the concrete class behind a base pointer.
 */
#pragma once

// The screen-sharing control packets that the meeting clients of one
// conference exchange beside the shared picture (remote control, clipboard,
// cursor, pause, whiteboard). A packet on the wire: the start marker 0xAAAA,
// the 32-bit type, the fields in order, the end marker 0xBBBB; little-endian,
// no length and no padding.

#include "Buffer.h"
#include "KVXPktStream.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tvrq {

// Owns the codecs and the type number. Derived classes add no data members here, so whatever a
// packet carries has to be a field in the list.
class KVXPacket {
public:
  static constexpr uint32_t kStartMarker = 0xAAAA;
  static constexpr uint32_t kEndMarker = 0xBBBB;
  using Bytes = std::vector<unsigned char>;

  // Virtual so that a derived packet can be destroyed through a base pointer; it also lets a
  // receiver of the base pointer find the concrete class with dynamic_cast.
  virtual ~KVXPacket();
  // A codec stores the address of its own value, so a memberwise copy would point into the
  // original packet. Packets are therefore passed by pointer or reference.
  KVXPacket(const KVXPacket&) = delete;
  KVXPacket& operator=(const KVXPacket&) = delete;

  // Not virtual, and two derived classes declare a type() of their own that hides it. On those,
  // call it through a KVXPacket reference or qualify it to get the packet type.
  unsigned type() const { return m_nType; }
  unsigned entryCount() const { return static_cast<unsigned>(m_xEntries.size()); }

  // Appends the packet to the end of out.
  void serialize(Buffer& out) const;
  // Decodes one packet from the read position, as its own class; bytes after
  // its end marker stay unread. Raises Exception on any fault.
  static boost::shared_ptr<KVXPacket> deserialize(Buffer& in);

  // The field at index, read as the codec's own value type. Raises
  // "KVXPacket: wrong entry index" past the last field.
  template <class T> const T& entry(int index) const {
    // The cast from void* is unchecked: T must be exactly what the codec holds, which is
    // std::vector<E> for an array of E. The reference points into the packet, so it shows later
    // writes and ends with the packet.
    return *static_cast<const T*>(stream(index).object());
  }
  // T is deduced from the argument when it is not named, so the argument's type picks the cast.
  // Setters of enumerations held as int or unsigned must name it, as in setEntry<int>(0, s).
  template <class T> void setEntry(int index, const T& value) {
    *static_cast<T*>(stream(index).object()) = value;
  }

protected:
  explicit KVXPacket(unsigned type) : m_nType(type) {}
  // Call in wire order from the derived constructor: the first field added gets index 0, the next
  // index 1. Inserting a field in the middle shifts the later indexes and changes the wire format.
  template <class T> void addEntry(const T& initial = T()) {
    m_xEntries.emplace_back(new KVXPktEntry<T>(initial));
  }
  // The codec holds a std::vector<T>, so a Bytes field is an array of unsigned char. Its read
  // appends to the held elements, so decoding twice into one packet would keep the first data too.
  template <class T> void addArray() { m_xEntries.emplace_back(new KVXPktArrayEntry<T>()); }
  // Gives the held value itself for changes in place, such as appending to an array without
  // copying it out and back. T must match the codec exactly, as in entry().
  template <class T> T& mutableEntry(int index) { return *static_cast<T*>(stream(index).object()); }

private:
  const KVXPktStream& stream(int index) const;
  // Reuses the const lookup so that the index rule exists once. Casting const away is valid
  // because this overload runs on a non-const packet.
  KVXPktStream& stream(int index) {
    return const_cast<KVXPktStream&>(static_cast<const KVXPacket*>(this)->stream(index));
  }

  unsigned m_nType;
  // The position in this list is both the accessors' index and the place on the wire.
  std::vector<std::unique_ptr<KVXPktStream>> m_xEntries;
};

// Decoded only.
class KVXInfoBlockPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1001;
  // Carried unchanged.
  enum Reason : uint32_t { ReasonNone = 0 };
  KVXInfoBlockPkt();
  Bytes block() const { return entry<Bytes>(0); }
  void setBlock(const Bytes& b) { setEntry(0, b); }
  // The parameter type makes this an 8-byte field: a caller's int is widened before T is deduced,
  // so the cast still sees long long.
  void setStartTime(long long t) { setEntry(1, t); }
  // Read as the enumeration itself, unlike the other enumerations here, so the codec must hold a
  // Reason and not a uint32_t. It takes 4 bytes on the wire, from the underlying type.
  Reason reason() const { return entry<Reason>(2); }
  void setReason(Reason r) { setEntry(2, r); }
};

class KVXSessionStatusPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1005;
  enum SessionStatus : int { paused = 0, running = 1 };
  KVXSessionStatusPkt();
  // The cast does not check the range. The enumeration has a fixed underlying type, so a received
  // 7 is kept as 7, and a switch over the status needs a default.
  SessionStatus status() const { return static_cast<SessionStatus>(entry<int>(0)); }
  void setStatus(SessionStatus s) { setEntry<int>(0, s); }
};

// The block count is a field of its own, separate from the element count that an array codec
// writes before its elements. The array getters return copies, so a loop over blocks should fetch
// ids, sizes and bytes once beforehand.
class KVXScreenBlocksPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1006;
  KVXScreenBlocksPkt();
  int blocksCount() const { return entry<int>(0); }
  std::vector<int> ids() const { return entry<std::vector<int>>(1); }
  std::vector<int> sizes() const { return entry<std::vector<int>>(2); }
  Bytes blocks() const { return entry<Bytes>(3); }
  unsigned char flags() const { return entry<unsigned char>(4); }
  void setFlags(unsigned char f) { setEntry(4, f); }
  void addBlock(int id, const Bytes& bytes);
};

// Decoded only.
class KVXDropPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1007;
  KVXDropPkt();
  unsigned userID() const { return entry<unsigned>(0); }
  void setUserID(unsigned id) { setEntry(0, id); }
};

// Decoded only.
class KVXCompoundMsgPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1020;
  // Carried unchanged.
  enum RcptType : int { RcptDefault = 1 };
  KVXCompoundMsgPkt();
  unsigned rcptID() const { return entry<unsigned>(0); }
  void setRcptID(unsigned id) { setEntry(0, id); }
  RcptType rcptType() const { return static_cast<RcptType>(entry<int>(1)); }
  void setRcptType(RcptType t) { setEntry<int>(1, t); }
  // The codecs cannot hold a std::string, so the definition has to convert the text from and to
  // the type the field holds.
  std::string message() const;
  void setMessage(const std::string& m);
};

// Decoded only.
class KVXEndOfFramePkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1023;
  KVXEndOfFramePkt();
  unsigned getFrameNumber() const { return entry<unsigned>(0); }
  void setFrameNumber(unsigned n) { setEntry(0, n); }
};

// Decoded only.
class KVXParticipantClickPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1024;
  KVXParticipantClickPkt();
  unsigned userID() const { return entry<unsigned>(0); }
  void setUserID(unsigned id) { setEntry(0, id); }
  // Signed values survive the trip through the codec's unsigned form: -1 goes out as FF FF FF FF
  // and comes back as -1.
  int x() const { return entry<int>(1); }
  void setX(int v) { setEntry(1, v); }
  int y() const { return entry<int>(2); }
  void setY(int v) { setEntry(2, v); }
};

// Decoded only.
class KVXCapabilitiesPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1025;
  KVXCapabilitiesPkt();
  unsigned userID() const { return entry<unsigned>(0); }
  void setUserID(unsigned id) { setEntry(0, id); }
  // A bool takes one byte; it is written as 0 or 1, and a nonzero byte reads as true.
  bool clicksEnabled() const { return entry<bool>(1); }
  void setClicksEnabled(bool b) { setEntry(1, b); }
  bool whiteboardEnabled() const { return entry<bool>(2); }
  void setWhiteboardEnabled(bool b) { setEntry(2, b); }
};

class KVXDirectorPromotePkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1100;
  KVXDirectorPromotePkt();
  unsigned rcptID() const { return entry<unsigned>(0); }
  void setRcptID(unsigned id) { setEntry(0, id); }
  unsigned senderID() const { return entry<unsigned>(1); }
  void setSenderID(unsigned id) { setEntry(1, id); }
};

class KVXDirectorPromoteStatusPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1101;
  // 0 is sent by nobody and means no change.
  enum DirectorPromoteStatus : unsigned { messageRecieved = 1, yes = 2, no = 3, cancel = 4 };
  KVXDirectorPromoteStatusPkt();
  unsigned rcptID() const { return entry<unsigned>(0); }
  void setRcptID(unsigned id) { setEntry(0, id); }
  DirectorPromoteStatus status() const {
    return static_cast<DirectorPromoteStatus>(entry<unsigned>(1));
  }
  void setStatus(DirectorPromoteStatus s) { setEntry<unsigned>(1, s); }
  unsigned directorID() const { return entry<unsigned>(2); }
  void setDirectorID(unsigned id) { setEntry(2, id); }
};

class KVXDirectorKeyboardEventPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1102;
  KVXDirectorKeyboardEventPkt();
  std::string characters() const;
  void setCharacters(const std::string& c);
  bool keyDown() const { return entry<bool>(1); }
  void setKeyDown(bool b) { setEntry(1, b); }
  unsigned keyCode() const { return entry<unsigned>(2); }
  void setKeyCode(unsigned c) { setEntry(2, c); }
  unsigned modifiers() const { return entry<unsigned>(3); }
  void setModifiers(unsigned m) { setEntry(3, m); }
  bool autorepeat() const { return entry<bool>(4); }
  void setAutorepeat(bool b) { setEntry(4, b); }
};

// Its type() hides the packet type, so dispatch on the packet type must go through the base class.
class KVXDirectorMouseEventPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1103;
  KVXDirectorMouseEventPkt();
  // The mouse event's type; the packet's is KVXPacket::type().
  int type() const { return entry<int>(0); }
  void setType(int t) { setEntry(0, t); }
  int button() const { return entry<int>(1); }
  void setButton(int b) { setEntry(1, b); }
  unsigned modifiers() const { return entry<unsigned>(2); }
  void setModifiers(unsigned m) { setEntry(2, m); }
  int x() const { return entry<int>(3); }
  void setX(int v) { setEntry(3, v); }
  int y() const { return entry<int>(4); }
  void setY(int v) { setEntry(4, v); }
  int clicks() const { return entry<int>(5); }
  void setClicks(int c) { setEntry(5, c); }
};

class KVXDirectorScrollWheelEventPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1104;
  KVXDirectorScrollWheelEventPkt();
  // Deltas keep their sign: -3 is sent as FD FF FF FF and decoded as -3.
  int deltaX() const { return entry<int>(0); }
  void setDeltaX(int d) { setEntry(0, d); }
  int deltaY() const { return entry<int>(1); }
  void setDeltaY(int d) { setEntry(1, d); }
  unsigned modifiers() const { return entry<unsigned>(2); }
  void setModifiers(unsigned m) { setEntry(2, m); }
};

class KVXDirectorClipboardContentPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1105;
  // Codes of the application that supplies the content; 0 is no content and
  // never sent.
  enum ContentType : unsigned { none = 0 };
  KVXDirectorClipboardContentPkt();
  // The content type code; the packet's type is KVXPacket::type().
  ContentType type() const { return static_cast<ContentType>(entry<unsigned>(0)); }
  // Sets the numeric code in field 0, while setContentType stores the bytes of field 2. The two
  // are independent, and neither setter updates the other.
  void setType(ContentType t) { setEntry<unsigned>(0, t); }
  Bytes data() const { return entry<Bytes>(1); }
  void setData(const Bytes& d) { setEntry(1, d); }
  Bytes contentType() const { return entry<Bytes>(2); }
  void setContentType(const Bytes& c) { setEntry(2, c); }
};

class KVXPresenterCursorPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1106;
  KVXPresenterCursorPkt();
  Bytes image() const { return entry<Bytes>(0); }
  void setImage(const Bytes& i) { setEntry(0, i); }
  int hotSpotX() const { return entry<int>(1); }
  void setHotSpotX(int v) { setEntry(1, v); }
  int hotSpotY() const { return entry<int>(2); }
  void setHotSpotY(int v) { setEntry(2, v); }
};

class KVXPresenterTakeControlPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1107;
  // No fields are added, so only the markers and the type go on the wire, and entry() raises for
  // index 0 already.
  KVXPresenterTakeControlPkt() : KVXPacket(kType) {}
};

class KVXPresenterReleaseControlPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1108;
  KVXPresenterReleaseControlPkt() : KVXPacket(kType) {}
};

// Has the same two fields as KVXDirectorPromotePkt; only the type number tells them apart on the
// wire.
class KVXDirectorRequestPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1109;
  KVXDirectorRequestPkt();
  unsigned rcptID() const { return entry<unsigned>(0); }
  void setRcptID(unsigned id) { setEntry(0, id); }
  unsigned senderID() const { return entry<unsigned>(1); }
  void setSenderID(unsigned id) { setEntry(1, id); }
};

class KVXRemoteWhiteBoardAllowedPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1200;
  KVXRemoteWhiteBoardAllowedPkt();
  bool allowed() const { return entry<bool>(0); }
  void setAllowed(bool b) { setEntry(0, b); }
};

class KVXWhiteBoardModePkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1201;
  enum WhiteBoardMode : int { screen = 0, whiteboard = 1 };
  KVXWhiteBoardModePkt();
  WhiteBoardMode mode() const { return static_cast<WhiteBoardMode>(entry<int>(0)); }
  void setMode(WhiteBoardMode m) { setEntry<int>(0, m); }
};

class KVXWhiteBoardActionPkt : public KVXPacket {
public:
  static constexpr unsigned kType = 1202;
  // The values of the whiteboard actions the application asks for.
  enum WhiteBoardAction : int { Disallow = 0, Allow = 1, EraseArrows = 2, EraseDrawings = 3 };
  KVXWhiteBoardActionPkt();
  WhiteBoardAction action() const { return static_cast<WhiteBoardAction>(entry<int>(0)); }
  // The enumeration is stored as int, so T is named; a deduced WhiteBoardAction would cast the
  // codec's value to a type it does not have.
  void setAction(WhiteBoardAction a) { setEntry<int>(0, a); }
};

} // namespace tvrq
