/*
 * Defines the layout of each packet and converts packets to and from a byte buffer. A constructor
 * lists its packet's typed entries in order, and that one list serves as the wire order, as the
 * indexes used by accessors and as the default values. serialize() frames the type and the entries
 * with two markers; deserialize() checks the frame, builds an empty packet from the type and lets
 * each entry read its own part. Reordering or retyping an entry therefore changes the wire format
 * as well as the accessors.
 */
#include "KVXPacket.h"

#include <boost/make_shared.hpp>

namespace tvrq {

KVXPacket::~KVXPacket() = default;

// The index is the entry's position in the constructor's list, from 0. The check relies on
// Exception::raise not returning, or the access below would run out of range.
const KVXPktStream& KVXPacket::stream(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_xEntries.size())
    Exception::raise("KVXPacket: wrong entry index");
  return *m_xEntries[static_cast<size_t>(index)];
}

// The order is start marker, type, entries, end marker, and deserialize() must take them in the
// same order and widths. Entry boundaries are not marked here, so a reader depends wholly on
// knowing the type's layout.
void KVXPacket::serialize(Buffer& out) const {
  kvxpkt::put(out, kStartMarker);
  kvxpkt::put(out, static_cast<uint32_t>(m_nType));
  for (const auto& e : m_xEntries)
    e->write(out);
  kvxpkt::put(out, kEndMarker);
}

namespace {

// Gives a packet holding default entries, ready to be read into. A new packet type needs a case
// here: without one it can still be serialized, but reading it back ends in the unknown type
// error.
boost::shared_ptr<KVXPacket> makePacket(uint32_t type) {
  switch (type) {
  case KVXInfoBlockPkt::kType:
    return boost::make_shared<KVXInfoBlockPkt>();
  case KVXSessionStatusPkt::kType:
    return boost::make_shared<KVXSessionStatusPkt>();
  case KVXScreenBlocksPkt::kType:
    return boost::make_shared<KVXScreenBlocksPkt>();
  case KVXDropPkt::kType:
    return boost::make_shared<KVXDropPkt>();
  case KVXCompoundMsgPkt::kType:
    return boost::make_shared<KVXCompoundMsgPkt>();
  case KVXEndOfFramePkt::kType:
    return boost::make_shared<KVXEndOfFramePkt>();
  case KVXParticipantClickPkt::kType:
    return boost::make_shared<KVXParticipantClickPkt>();
  case KVXCapabilitiesPkt::kType:
    return boost::make_shared<KVXCapabilitiesPkt>();
  case KVXDirectorPromotePkt::kType:
    return boost::make_shared<KVXDirectorPromotePkt>();
  case KVXDirectorPromoteStatusPkt::kType:
    return boost::make_shared<KVXDirectorPromoteStatusPkt>();
  case KVXDirectorKeyboardEventPkt::kType:
    return boost::make_shared<KVXDirectorKeyboardEventPkt>();
  case KVXDirectorMouseEventPkt::kType:
    return boost::make_shared<KVXDirectorMouseEventPkt>();
  case KVXDirectorScrollWheelEventPkt::kType:
    return boost::make_shared<KVXDirectorScrollWheelEventPkt>();
  case KVXDirectorClipboardContentPkt::kType:
    return boost::make_shared<KVXDirectorClipboardContentPkt>();
  case KVXPresenterCursorPkt::kType:
    return boost::make_shared<KVXPresenterCursorPkt>();
  case KVXPresenterTakeControlPkt::kType:
    return boost::make_shared<KVXPresenterTakeControlPkt>();
  case KVXPresenterReleaseControlPkt::kType:
    return boost::make_shared<KVXPresenterReleaseControlPkt>();
  case KVXDirectorRequestPkt::kType:
    return boost::make_shared<KVXDirectorRequestPkt>();
  case KVXRemoteWhiteBoardAllowedPkt::kType:
    return boost::make_shared<KVXRemoteWhiteBoardAllowedPkt>();
  case KVXWhiteBoardModePkt::kType:
    return boost::make_shared<KVXWhiteBoardModePkt>();
  case KVXWhiteBoardActionPkt::kType:
    return boost::make_shared<KVXWhiteBoardActionPkt>();
  default:
    Exception::raise("KVXPacket deserialization error: unknown packet type");
  }
}

} // namespace

// Takes one packet from the buffer, leaving what follows its end marker for the next call. On a
// fault, nothing here puts back the bytes already taken, so the caller cannot simply retry from
// the same buffer.
boost::shared_ptr<KVXPacket> KVXPacket::deserialize(Buffer& in) {
  if (kvxpkt::take<uint32_t>(in) != kStartMarker)
    Exception::raise("KVXPacket deserialization error: wrong start MB");
  // Released on any fault below: nothing half-read leaves here.
  boost::shared_ptr<KVXPacket> packet = makePacket(kvxpkt::take<uint32_t>(in));
  for (auto& e : packet->m_xEntries)
    e->read(in);
  // An entry list that differs from the sender's tends to show up here, as the bytes at this
  // position are then not the marker.
  if (kvxpkt::take<uint32_t>(in) != kEndMarker)
    Exception::raise("KVXPacket deserialization error: wrong end MB");
  return packet;
}

KVXInfoBlockPkt::KVXInfoBlockPkt() : KVXPacket(kType) {
  addArray<unsigned char>();
  addEntry<long long>(0);
  addEntry<Reason>(ReasonNone);
}

KVXSessionStatusPkt::KVXSessionStatusPkt() : KVXPacket(kType) {
  addEntry<int>(paused);
}

// addBlock() depends on these positions: 0 count, 1 ids, 2 sizes, 3 the bytes of all blocks.
// Entries 1 and 2 share a type, so swapping them would still compile.
KVXScreenBlocksPkt::KVXScreenBlocksPkt() : KVXPacket(kType) {
  addEntry<int>(0);
  addArray<int>();
  addArray<int>();
  addArray<unsigned char>();
  addEntry<unsigned char>(0);
}

// Four entries must grow together. Adding id 7 with 3 bytes and then id 9 with 5 to an empty
// packet gives count 2, ids {7, 9}, sizes {3, 5} and 8 bytes in a row; the second block starts at
// offset 3, the sum of the sizes before it.
void KVXScreenBlocksPkt::addBlock(int id, const Bytes& bytes) {
  setEntry<int>(0, blocksCount() + 1);
  mutableEntry<std::vector<int>>(1).push_back(id);
  mutableEntry<std::vector<int>>(2).push_back(static_cast<int>(bytes.size()));
  auto& blockBytes = mutableEntry<Bytes>(3);
  blockBytes.insert(blockBytes.end(), bytes.begin(), bytes.end());
}

KVXDropPkt::KVXDropPkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
}

// The text is the third entry, hence index 2 in message() and setMessage().
KVXCompoundMsgPkt::KVXCompoundMsgPkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
  addEntry<int>(RcptDefault);
  addArray<char>();
}

// Built from the array's full length, so zero bytes inside the text survive and no terminator is
// expected.
std::string KVXCompoundMsgPkt::message() const {
  const auto& m = entry<std::vector<char>>(2);
  return std::string(m.begin(), m.end());
}

void KVXCompoundMsgPkt::setMessage(const std::string& m) {
  setEntry(2, std::vector<char>(m.begin(), m.end()));
}

KVXEndOfFramePkt::KVXEndOfFramePkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
}

KVXParticipantClickPkt::KVXParticipantClickPkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
  addEntry<int>(0);
  addEntry<int>(0);
}

KVXCapabilitiesPkt::KVXCapabilitiesPkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
  addEntry<bool>(false);
  addEntry<bool>(false);
}

KVXDirectorPromotePkt::KVXDirectorPromotePkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
  addEntry<unsigned>(0);
}

KVXDirectorPromoteStatusPkt::KVXDirectorPromoteStatusPkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
  addEntry<unsigned>(0);
  addEntry<unsigned>(0);
}

// The characters come first, so characters() and setCharacters() use index 0; an entry added
// before them would break both.
KVXDirectorKeyboardEventPkt::KVXDirectorKeyboardEventPkt() : KVXPacket(kType) {
  addArray<char>();
  addEntry<bool>(false);
  addEntry<unsigned>(0);
  addEntry<unsigned>(0);
  addEntry<bool>(false);
}

std::string KVXDirectorKeyboardEventPkt::characters() const {
  const auto& c = entry<std::vector<char>>(0);
  return std::string(c.begin(), c.end());
}

void KVXDirectorKeyboardEventPkt::setCharacters(const std::string& c) {
  setEntry(0, std::vector<char>(c.begin(), c.end()));
}

// Five of the six entries are plain int, so the type check cannot catch a mixed-up index; only the
// order tells them apart.
KVXDirectorMouseEventPkt::KVXDirectorMouseEventPkt() : KVXPacket(kType) {
  addEntry<int>(0);
  addEntry<int>(0);
  addEntry<unsigned>(0);
  addEntry<int>(0);
  addEntry<int>(0);
  addEntry<int>(0);
}

KVXDirectorScrollWheelEventPkt::KVXDirectorScrollWheelEventPkt() : KVXPacket(kType) {
  addEntry<int>(0);
  addEntry<int>(0);
  addEntry<unsigned>(0);
}

// Both byte arrays start empty and have the same type, so only their positions, 1 and 2,
// distinguish them.
KVXDirectorClipboardContentPkt::KVXDirectorClipboardContentPkt() : KVXPacket(kType) {
  addEntry<unsigned>(none);
  addArray<unsigned char>();
  addArray<unsigned char>();
}

KVXPresenterCursorPkt::KVXPresenterCursorPkt() : KVXPacket(kType) {
  addArray<unsigned char>();
  addEntry<int>(0);
  addEntry<int>(0);
}

KVXDirectorRequestPkt::KVXDirectorRequestPkt() : KVXPacket(kType) {
  addEntry<unsigned>(0);
  addEntry<unsigned>(0);
}

KVXRemoteWhiteBoardAllowedPkt::KVXRemoteWhiteBoardAllowedPkt() : KVXPacket(kType) {
  addEntry<bool>(false);
}

KVXWhiteBoardModePkt::KVXWhiteBoardModePkt() : KVXPacket(kType) {
  addEntry<int>(screen);
}

// A packet sent without setting its action carries Disallow.
KVXWhiteBoardActionPkt::KVXWhiteBoardActionPkt() : KVXPacket(kType) {
  addEntry<int>(Disallow);
}

} // namespace tvrq
