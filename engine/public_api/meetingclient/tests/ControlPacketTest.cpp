// The screen-sharing control packets on the wire: goldens of every type
// written from the frame layout, defaults, the decoding faults word for word,
// truncated and hostile input.

#include "KVXPacket.h"

#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

namespace controlpackettest {

using namespace tvrq;
using Bytes = std::vector<unsigned char>;

// Wire bytes written from the frame layout, independently of the codecs.
struct Wire {
  // The bytes written so far. The fault tests take them directly when a frame must stay without
  // its end marker.
  std::string b;
  // Keeps the low eight bits of v and returns the object, so that a packet can be written as one
  // chain of calls.
  Wire& u8(unsigned v) {
    b.push_back(static_cast<char>(v));
    return *this;
  }
  // Lowest byte first: 1109 is 0x455 and comes out as 55 04 00 00.
  Wire& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // Negative values keep their two's complement bits, so -3 is written as FD FF FF FF.
  Wire& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  // The cast to unsigned comes before the shift, because shifting a negative number right is
  // implementation-defined in older C++. -2 gives FE followed by seven bytes of FF.
  Wire& i64(int64_t v) {
    for (int i = 0; i < 8; ++i)
      b.push_back(static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xFF));
    return *this;
  }
  // A byte count and then the bytes, with no terminator. It serves for strings and byte arrays
  // alike.
  Wire& text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    b += s;
    return *this;
  }
  // The count is in elements, not bytes: {7, -1} is written as 2 followed by eight bytes.
  Wire& ints(const std::vector<int>& v) {
    u32(static_cast<uint32_t>(v.size()));
    for (int i : v)
      i32(i);
    return *this;
  }
};

// Opens a packet with the start marker 0xAAAA and the type. The caller chains the fields on, and
// end() closes it.
Wire frame(uint32_t type) {
  return Wire().u32(0xAAAA).u32(type);
}
// Takes the Wire by value, so the end marker 0xBBBB goes into this function's own object and not
// into one the caller still holds.
std::string end(Wire w) {
  return w.u32(0xBBBB).b;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters here: a byte such as 0xBB held in a signed char would be negative and
  // index outside digits.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string encode(const KVXPacket& p) {
  Buffer out;
  p.serialize(out);
  // Built with the length, because the wire contains zero bytes that would end a C string.
  return std::string(out.data(), out.size());
}

boost::shared_ptr<KVXPacket> decode(const std::string& bytes, unsigned* consumed = nullptr) {
  Buffer in;
  // The argument true makes the buffer work on its own copy of the bytes.
  in.assign(bytes.data(), static_cast<unsigned>(bytes.size()), true);
  auto p = KVXPacket::deserialize(in);
  // Reached only when decoding succeeded; after an exception, consumed keeps its old value.
  if (consumed) *consumed = in.readPosition();
  return p;
}

// The text of the Exception fn raises; "" when it raises none.
std::string raisedBy(const std::function<void()>& fn) {
  // Only Exception and types derived from it become text; something else thrown by fn passes on to
  // the test.
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// One packet seen from both sides: make builds it through the setters, wire holds the same packet
// written by hand, and check reads what decoding the wire gives. An error shared by encoder and
// decoder would survive a round trip, but not the comparison with wire.
struct Golden {
  const char* name;
  std::function<boost::shared_ptr<KVXPacket>()> make;
  std::string wire;
  // Reads the decoded packet's fields back through its accessors.
  std::function<void(const KVXPacket&)> check;
};

// Raises std::bad_cast for a packet of another class, so a check never reads through a null
// pointer. The reference points at p itself, so the packet has to outlive it.
template <class P> const P& as(const KVXPacket& p) {
  const P* concrete = dynamic_cast<const P*>(&p);
  if (!concrete) throw std::bad_cast();
  return *concrete;
}

// Builds the list anew on each call, with one entry per packet type. Neighbouring fields of the
// same kind mostly get different values, such as 11 and 12 or 3 and -4, so that swapping them
// would change the bytes. A new packet type needs an entry here and a higher count in
// GoldensOfEveryType.
std::vector<Golden> goldens() {
  std::vector<Golden> g;
  g.push_back({"1001 info block",
               [] {
                 auto p = boost::make_shared<KVXInfoBlockPkt>();
                 p->setBlock(bytesOf("blk"));
                 p->setStartTime(-2);
                 // The number has to come through unchanged, whatever names the enum has. Its four
                 // different bytes also show the order on the wire, 04 03 02 01.
                 p->setReason(static_cast<KVXInfoBlockPkt::Reason>(0x01020304));
                 return p;
               },
               end(frame(1001).text("blk").i64(-2).u32(0x01020304)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXInfoBlockPkt>(p);
                 EXPECT_EQ(bytesOf("blk"), q.block());
                 // Reads the start time by index: entries count from 0, so the field after the
                 // block is 1.
                 EXPECT_EQ(-2, q.entry<long long>(1));
                 EXPECT_EQ(0x01020304u, q.reason());
               }});
  g.push_back({"1005 session status",
               [] {
                 auto p = boost::make_shared<KVXSessionStatusPkt>();
                 p->setStatus(KVXSessionStatusPkt::running);
                 return p;
               },
               end(frame(1005).i32(1)),
               [](const KVXPacket& p) {
                 EXPECT_EQ(KVXSessionStatusPkt::running, as<KVXSessionStatusPkt>(p).status());
               }});
  g.push_back({"1006 screen blocks",
               [] {
                 auto p = boost::make_shared<KVXScreenBlocksPkt>();
                 // Each call adds to three parallel arrays: the ids {7, -1}, the sizes {2, 3} and
                 // the joined bytes abcde. A block is found by adding up the sizes before it, so
                 // the second one starts at byte 2. The block count is written separately in front
                 // of them.
                 p->addBlock(7, bytesOf("ab"));
                 p->addBlock(-1, bytesOf("cde"));
                 p->setFlags(1);
                 return p;
               },
               end(frame(1006).i32(2).ints({7, -1}).ints({2, 3}).text("abcde").u8(1)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXScreenBlocksPkt>(p);
                 EXPECT_EQ(2, q.blocksCount());
                 EXPECT_EQ((std::vector<int>{7, -1}), q.ids());
                 EXPECT_EQ((std::vector<int>{2, 3}), q.sizes());
                 EXPECT_EQ(bytesOf("abcde"), q.blocks());
                 EXPECT_EQ(1, q.flags());
               }});
  g.push_back({"1007 drop",
               [] {
                 auto p = boost::make_shared<KVXDropPkt>();
                 // Lies above the signed 32-bit range, so the id has to stay unsigned on the way
                 // out and back.
                 p->setUserID(0xFFFFFFFE);
                 return p;
               },
               end(frame(1007).u32(0xFFFFFFFE)),
               [](const KVXPacket& p) { EXPECT_EQ(0xFFFFFFFEu, as<KVXDropPkt>(p).userID()); }});
  g.push_back({"1020 compound message",
               [] {
                 auto p = boost::make_shared<KVXCompoundMsgPkt>();
                 p->setRcptID(9);
                 p->setRcptType(static_cast<KVXCompoundMsgPkt::RcptType>(-3));
                 // The length 3 is passed because the text has a zero byte inside. The message
                 // must reach the wire whole, with a count of 3.
                 p->setMessage(std::string("a\0b", 3));
                 return p;
               },
               end(frame(1020).u32(9).i32(-3).text(std::string("a\0b", 3))),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXCompoundMsgPkt>(p);
                 EXPECT_EQ(9u, q.rcptID());
                 EXPECT_EQ(-3, q.rcptType());
                 EXPECT_EQ(std::string("a\0b", 3), q.message());
               }});
  g.push_back({"1023 end of frame",
               [] {
                 auto p = boost::make_shared<KVXEndOfFramePkt>();
                 // Written as 78 56 34 12; four different bytes make a wrong byte order visible.
                 p->setFrameNumber(0x12345678);
                 return p;
               },
               end(frame(1023).u32(0x12345678)),
               [](const KVXPacket& p) {
                 EXPECT_EQ(0x12345678u, as<KVXEndOfFramePkt>(p).getFrameNumber());
               }});
  g.push_back({"1024 participant click",
               [] {
                 auto p = boost::make_shared<KVXParticipantClickPkt>();
                 p->setUserID(4);
                 // Coordinates are signed: -5 goes out as FB FF FF FF and must come back negative.
                 p->setX(-5);
                 p->setY(600);
                 return p;
               },
               end(frame(1024).u32(4).i32(-5).i32(600)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXParticipantClickPkt>(p);
                 EXPECT_EQ(4u, q.userID());
                 EXPECT_EQ(-5, q.x());
                 EXPECT_EQ(600, q.y());
               }});
  g.push_back({"1025 capabilities",
               [] {
                 auto p = boost::make_shared<KVXCapabilitiesPkt>();
                 p->setUserID(3);
                 // The two flags differ so that a swap would show. Each one takes a single byte on
                 // the wire.
                 p->setClicksEnabled(false);
                 p->setWhiteboardEnabled(true);
                 return p;
               },
               end(frame(1025).u32(3).u8(0).u8(1)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXCapabilitiesPkt>(p);
                 EXPECT_EQ(3u, q.userID());
                 EXPECT_FALSE(q.clicksEnabled());
                 EXPECT_TRUE(q.whiteboardEnabled());
               }});
  g.push_back({"1100 director promote",
               [] {
                 auto p = boost::make_shared<KVXDirectorPromotePkt>();
                 p->setRcptID(11);
                 p->setSenderID(12);
                 return p;
               },
               end(frame(1100).u32(11).u32(12)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXDirectorPromotePkt>(p);
                 EXPECT_EQ(11u, q.rcptID());
                 EXPECT_EQ(12u, q.senderID());
               }});
  g.push_back({"1101 director promote status",
               [] {
                 auto p = boost::make_shared<KVXDirectorPromoteStatusPkt>();
                 p->setRcptID(21);
                 // yes goes out as 2, in the field between the two ids.
                 p->setStatus(KVXDirectorPromoteStatusPkt::yes);
                 p->setDirectorID(22);
                 return p;
               },
               end(frame(1101).u32(21).u32(2).u32(22)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXDirectorPromoteStatusPkt>(p);
                 EXPECT_EQ(21u, q.rcptID());
                 EXPECT_EQ(KVXDirectorPromoteStatusPkt::yes, q.status());
                 EXPECT_EQ(22u, q.directorID());
               }});
  g.push_back(
      {"1102 keyboard",
       [] {
         auto p = boost::make_shared<KVXDirectorKeyboardEventPkt>();
         p->setCharacters("abc");
         p->setKeyDown(true);
         p->setKeyCode(0x61);
         // The top bit is set, so reading the field as signed would turn it negative.
         p->setModifiers(0x80000004);
         p->setAutorepeat(false);
         return p;
       },
       // The characters: count 3 and 61 62 63, no terminator.
       end(frame(1102).u32(3).u8(0x61).u8(0x62).u8(0x63).u8(1).u32(0x61).u32(0x80000004).u8(0)),
       [](const KVXPacket& p) {
         const auto& q = as<KVXDirectorKeyboardEventPkt>(p);
         EXPECT_EQ("abc", q.characters());
         EXPECT_TRUE(q.keyDown());
         EXPECT_EQ(0x61u, q.keyCode());
         EXPECT_EQ(0x80000004u, q.modifiers());
         EXPECT_FALSE(q.autorepeat());
       }});
  g.push_back({"1103 mouse",
               [] {
                 auto p = boost::make_shared<KVXDirectorMouseEventPkt>();
                 p->setType(2);
                 p->setButton(3);
                 p->setModifiers(1);
                 p->setX(-10);
                 p->setY(1079);
                 p->setClicks(2);
                 return p;
               },
               end(frame(1103).i32(2).i32(3).u32(1).i32(-10).i32(1079).i32(2)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXDirectorMouseEventPkt>(p);
                 EXPECT_EQ(2, q.type());
                 // type() of the mouse packet is a field of the event and hides the packet type of
                 // the base class. Only the qualified call gives 1103; the unqualified one above
                 // gives 2.
                 EXPECT_EQ(1103u, q.KVXPacket::type());
                 EXPECT_EQ(3, q.button());
                 EXPECT_EQ(1u, q.modifiers());
                 EXPECT_EQ(-10, q.x());
                 EXPECT_EQ(1079, q.y());
                 EXPECT_EQ(2, q.clicks());
               }});
  g.push_back({"1104 scroll wheel",
               [] {
                 auto p = boost::make_shared<KVXDirectorScrollWheelEventPkt>();
                 p->setDeltaX(-120);
                 p->setDeltaY(240);
                 p->setModifiers(8);
                 return p;
               },
               end(frame(1104).i32(-120).i32(240).u32(8)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXDirectorScrollWheelEventPkt>(p);
                 EXPECT_EQ(-120, q.deltaX());
                 EXPECT_EQ(240, q.deltaY());
                 EXPECT_EQ(8u, q.modifiers());
               }});
  g.push_back({"1105 clipboard",
               [] {
                 auto p = boost::make_shared<KVXDirectorClipboardContentPkt>();
                 // The cast passes a plain number, and it has to come back as 5 whether or not the
                 // enum names it.
                 p->setType(static_cast<KVXDirectorClipboardContentPkt::ContentType>(5));
                 // Data and content type are two arrays, each with its own count in front, so no
                 // separator is needed between them.
                 p->setData(bytesOf("hello"));
                 p->setContentType(bytesOf("text/plain"));
                 return p;
               },
               end(frame(1105).u32(5).text("hello").text("text/plain")),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXDirectorClipboardContentPkt>(p);
                 EXPECT_EQ(5u, q.type());
                 EXPECT_EQ(bytesOf("hello"), q.data());
                 EXPECT_EQ(bytesOf("text/plain"), q.contentType());
               }});
  g.push_back({"1106 presenter cursor",
               [] {
                 auto p = boost::make_shared<KVXPresenterCursorPkt>();
                 // Raw bytes with 00 and FF among them: neither may end the image early or be
                 // changed.
                 p->setImage(Bytes{0x89, 0x50, 0x00, 0xFF});
                 p->setHotSpotX(3);
                 p->setHotSpotY(-4);
                 return p;
               },
               end(frame(1106).u32(4).u8(0x89).u8(0x50).u8(0).u8(0xFF).i32(3).i32(-4)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXPresenterCursorPkt>(p);
                 EXPECT_EQ((Bytes{0x89, 0x50, 0x00, 0xFF}), q.image());
                 EXPECT_EQ(3, q.hotSpotX());
                 EXPECT_EQ(-4, q.hotSpotY());
               }});
  // A packet without fields consists of the frame alone, and its entryCount() is 0.
  g.push_back(
      {"1107 take control", [] { return boost::make_shared<KVXPresenterTakeControlPkt>(); },
       end(frame(1107)),
       [](const KVXPacket& p) { EXPECT_EQ(0u, as<KVXPresenterTakeControlPkt>(p).entryCount()); }});
  g.push_back({"1108 release control",
               [] { return boost::make_shared<KVXPresenterReleaseControlPkt>(); }, end(frame(1108)),
               [](const KVXPacket& p) {
                 EXPECT_EQ(0u, as<KVXPresenterReleaseControlPkt>(p).entryCount());
               }});
  g.push_back({"1109 director request",
               [] {
                 auto p = boost::make_shared<KVXDirectorRequestPkt>();
                 p->setRcptID(5);
                 p->setSenderID(7);
                 return p;
               },
               end(frame(1109).u32(5).u32(7)),
               [](const KVXPacket& p) {
                 const auto& q = as<KVXDirectorRequestPkt>(p);
                 EXPECT_EQ(5u, q.rcptID());
                 EXPECT_EQ(7u, q.senderID());
               }});
  g.push_back(
      {"1200 remote whiteboard allowed",
       [] {
         auto p = boost::make_shared<KVXRemoteWhiteBoardAllowedPkt>();
         p->setAllowed(true);
         return p;
       },
       end(frame(1200).u8(1)),
       [](const KVXPacket& p) { EXPECT_TRUE(as<KVXRemoteWhiteBoardAllowedPkt>(p).allowed()); }});
  g.push_back({"1201 whiteboard mode",
               [] {
                 auto p = boost::make_shared<KVXWhiteBoardModePkt>();
                 // whiteboard goes out as 1, while a new packet of this type carries 0.
                 p->setMode(KVXWhiteBoardModePkt::whiteboard);
                 return p;
               },
               end(frame(1201).i32(1)),
               [](const KVXPacket& p) {
                 EXPECT_EQ(KVXWhiteBoardModePkt::whiteboard, as<KVXWhiteBoardModePkt>(p).mode());
               }});
  g.push_back({"1202 whiteboard action",
               [] {
                 auto p = boost::make_shared<KVXWhiteBoardActionPkt>();
                 // EraseDrawings goes out as 3.
                 p->setAction(KVXWhiteBoardActionPkt::EraseDrawings);
                 return p;
               },
               end(frame(1202).i32(3)),
               [](const KVXPacket& p) {
                 EXPECT_EQ(KVXWhiteBoardActionPkt::EraseDrawings,
                           as<KVXWhiteBoardActionPkt>(p).action());
               }});
  return g;
}

// The bytes are typed out in full, so a mistake in frame() or end() cannot hide behind the same
// mistake in the codec. 1109 is 0x455 and 1107 is 0x453, and the two 32-bit fields add 8 bytes to
// the 12 of the frame.
TEST(ControlPacket, WorkedExamplesByteForByte) {
  KVXDirectorRequestPkt request;
  request.setRcptID(5);
  request.setSenderID(7);
  EXPECT_EQ("AA AA 00 00 55 04 00 00 05 00 00 00 07 00 00 00 BB BB 00 00", hex(encode(request)));
  KVXPresenterTakeControlPkt take;
  EXPECT_EQ("AA AA 00 00 53 04 00 00 BB BB 00 00", hex(encode(take)));
}

TEST(ControlPacket, GoldensOfEveryType) {
  const auto table = goldens();
  // Guards the table itself: an entry that got lost would otherwise just reduce what is tested.
  ASSERT_EQ(21u, table.size());
  for (const auto& g : table) {
    SCOPED_TRACE(g.name);
    const auto built = g.make();
    EXPECT_EQ(hex(g.wire), hex(encode(*built)));
    unsigned consumed = 0;
    boost::shared_ptr<KVXPacket> decoded;
    // ASSERT leaves the test here when decoding raises, because the checks below read through the
    // pointer.
    ASSERT_EQ("", raisedBy([&] { decoded = decode(g.wire, &consumed); }));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(built->type(), decoded->type());
    const KVXPacket& builtRef = *built;
    const KVXPacket& decodedRef = *decoded;
    // typeid on a reference to a polymorphic object gives its real class, so this shows that the
    // type number led to the class that was built.
    EXPECT_EQ(typeid(builtRef), typeid(decodedRef));
    // The read position must end right behind the end marker, with no byte left over and none
    // taken too many.
    EXPECT_EQ(g.wire.size(), consumed);
    g.check(*decoded);
    // Encoding the decoded packet again also covers what the accessors in check do not read.
    EXPECT_EQ(hex(g.wire), hex(encode(*decoded)));
  }
}

TEST(ControlPacket, DefaultsOfNewPackets) {
  // Pins what goes on the wire when no setter was called. A field that was never set is still
  // written, so an array shows up as a count of 0 and not as a gap.
  const struct {
    const char* name;
    std::function<boost::shared_ptr<KVXPacket>()> make;
    std::string wire;
  } cases[] = {
      {"1005", [] { return boost::make_shared<KVXSessionStatusPkt>(); }, end(frame(1005).i32(0))},
      {"1006", [] { return boost::make_shared<KVXScreenBlocksPkt>(); },
       end(frame(1006).i32(0).u32(0).u32(0).u32(0).u8(0))},
      {"1007", [] { return boost::make_shared<KVXDropPkt>(); }, end(frame(1007).u32(0))},
      // The one default that is not zero: recipient type 1.
      {"1020", [] { return boost::make_shared<KVXCompoundMsgPkt>(); },
       end(frame(1020).u32(0).i32(1).u32(0))},
      {"1023", [] { return boost::make_shared<KVXEndOfFramePkt>(); }, end(frame(1023).u32(0))},
      {"1024", [] { return boost::make_shared<KVXParticipantClickPkt>(); },
       end(frame(1024).u32(0).i32(0).i32(0))},
      {"1025", [] { return boost::make_shared<KVXCapabilitiesPkt>(); },
       end(frame(1025).u32(0).u8(0).u8(0))},
      {"1100", [] { return boost::make_shared<KVXDirectorPromotePkt>(); },
       end(frame(1100).u32(0).u32(0))},
      {"1101", [] { return boost::make_shared<KVXDirectorPromoteStatusPkt>(); },
       end(frame(1101).u32(0).u32(0).u32(0))},
      {"1102", [] { return boost::make_shared<KVXDirectorKeyboardEventPkt>(); },
       end(frame(1102).u32(0).u8(0).u32(0).u32(0).u8(0))},
      {"1103", [] { return boost::make_shared<KVXDirectorMouseEventPkt>(); },
       end(frame(1103).i32(0).i32(0).u32(0).i32(0).i32(0).i32(0))},
      {"1104", [] { return boost::make_shared<KVXDirectorScrollWheelEventPkt>(); },
       end(frame(1104).i32(0).i32(0).u32(0))},
      {"1105", [] { return boost::make_shared<KVXDirectorClipboardContentPkt>(); },
       end(frame(1105).u32(0).u32(0).u32(0))},
      {"1106", [] { return boost::make_shared<KVXPresenterCursorPkt>(); },
       end(frame(1106).u32(0).i32(0).i32(0))},
      {"1109", [] { return boost::make_shared<KVXDirectorRequestPkt>(); },
       end(frame(1109).u32(0).u32(0))},
      {"1200", [] { return boost::make_shared<KVXRemoteWhiteBoardAllowedPkt>(); },
       end(frame(1200).u8(0))},
      {"1201", [] { return boost::make_shared<KVXWhiteBoardModePkt>(); }, end(frame(1201).i32(0))},
      {"1202", [] { return boost::make_shared<KVXWhiteBoardActionPkt>(); },
       end(frame(1202).i32(0))},
  };
  for (const auto& c : cases) {
    const auto p = c.make();
    EXPECT_EQ(hex(c.wire), hex(encode(*p))) << c.name;
    // A packet without fields is 12 bytes; an empty array is its count alone.
    const auto decoded = decode(c.wire);
    EXPECT_EQ(hex(c.wire), hex(encode(*decoded))) << c.name;
  }
  // Start marker, type and end marker, four bytes each.
  EXPECT_EQ(12u, encode(KVXPresenterReleaseControlPkt()).size());
  // A character count of 0 gives an empty string and not an error.
  EXPECT_TRUE(
      as<KVXDirectorKeyboardEventPkt>(*decode(end(frame(1102).u32(0).u8(0).u32(0).u32(0).u8(0))))
          .characters()
          .empty());
}

TEST(ControlPacket, DecodingFaultsWordForWord) {
  const std::string request = end(frame(1109).u32(5).u32(7));
  const std::string start = "KVXPacket deserialization error: wrong start MB";
  const std::string unknown = "KVXPacket deserialization error: unknown packet type";
  const std::string wrongEnd = "KVXPacket deserialization error: wrong end MB";
  const std::string fetch = "Failed to fetch data from buffer";
  // The rows follow the order of the checks: start marker, type, fields, end marker. Type 0, for
  // example, is refused although its end marker is right. In the row with a count of 100, only the
  // x and the end marker remain, five bytes. 0x40000000 elements of four bytes make 2^32 bytes,
  // which is 0 in 32 bits, so that count has to be refused without relying on the product.
  const struct {
    const char* name;
    std::string wire;
    std::string error;
  } cases[] = {
      {"empty", "", fetch},
      {"wrong start", end(Wire().u32(0xAAAB).u32(1109).u32(5).u32(7)), start},
      {"start marker swapped", end(Wire().u32(0xAAAA0000).u32(1109).u32(5).u32(7)), start},
      {"type 1003", end(frame(1003)), unknown},
      {"type 1110", end(frame(1110)), unknown},
      {"type 0", end(frame(0)), unknown},
      {"type 0xFFFFFFFF", end(frame(0xFFFFFFFF)), unknown},
      {"wrong end", frame(1109).u32(5).u32(7).u32(0xBBBC).b, wrongEnd},
      {"end of the next field", frame(1107).u32(0xAAAA).b, wrongEnd},
      {"missing end", frame(1109).u32(5).u32(7).b, fetch},
      {"half an end", frame(1109).u32(5).u32(7).b + "\xBB\xBB", fetch},
      {"array count beyond the data", end(frame(1105).u32(1).u32(100).u8('x')), fetch},
      {"huge array count", frame(1105).u32(1).u32(0xFFFFFFFF).b + "abc", fetch},
      {"int array count beyond the data", end(frame(1006).i32(1).u32(0x40000000).i32(1)), fetch},
      {"int array cut in an element", frame(1006).i32(1).u32(2).i32(1).b + "\x02\x00", fetch},
  };
  // Each wire is decoded from a buffer of its own, so a failed case leaves no read position behind
  // for the next.
  for (const auto& c : cases)
    EXPECT_EQ(c.error, raisedBy([&] { decode(c.wire); })) << c.name;
  // Every proper prefix of a packet is short of its end marker.
  for (const auto& g : goldens())
    for (size_t n = 0; n < g.wire.size(); ++n)
      EXPECT_EQ(fetch, raisedBy([&] { decode(g.wire.substr(0, n)); })) << g.name << " cut at " << n;
  // A valid packet after a bad one is still read from where it starts.
  EXPECT_EQ("", raisedBy([&] { decode(request); }));
}

TEST(ControlPacket, ArrayCountBeyondTheDataTakesWhatIsThere) {
  Buffer in;
  // Frame start 8 bytes, type field 4, count 4 and three bytes of data: 19 in all, against the
  // 1000 that the count announces.
  const std::string wire = frame(1105).u32(1).u32(1000).b + "xyz";
  in.assign(wire.data(), static_cast<unsigned>(wire.size()), true);
  EXPECT_EQ("Failed to fetch data from buffer", raisedBy([&] { KVXPacket::deserialize(in); }));
  // A refused fetch() leaves the position alone, but a failed array ends at 19. After this error
  // the buffer has nothing left to decode another packet from.
  EXPECT_EQ(wire.size(), in.readPosition()) << "the remaining bytes are consumed";
}

TEST(ControlPacket, TrailingBytesAreLeftUnread) {
  const std::string first = end(frame(1201).i32(1));
  const std::string second = end(frame(1109).u32(5).u32(7));
  // The first packet takes 16 bytes and the second 20; the last two bytes belong to neither.
  const std::string both = first + second + "\x01\x02";
  Buffer in;
  in.assign(both.data(), static_cast<unsigned>(both.size()), true);
  auto a = KVXPacket::deserialize(in);
  EXPECT_EQ(1201u, a->type());
  EXPECT_EQ(first.size(), in.readPosition());
  // Goes on from position 16, where the first call stopped, which is how several packets are read
  // from one buffer in a row.
  auto b = KVXPacket::deserialize(in);
  EXPECT_EQ(7u, as<KVXDirectorRequestPkt>(*b).senderID());
  EXPECT_EQ(2u, in.remaining());
}

TEST(ControlPacket, AnyNonZeroBoolByteIsTrue) {
  // The values have the lowest bit, another bit, the top bit and all bits set, so a decoder that
  // tested only bit 0 or compared with 1 would fail.
  for (unsigned byte : {1u, 2u, 0x80u, 0xFFu}) {
    auto p = decode(end(frame(1200).u8(byte)));
    EXPECT_TRUE(as<KVXRemoteWhiteBoardAllowedPkt>(*p).allowed()) << byte;
    // Written back as 1.
    EXPECT_EQ(hex(end(frame(1200).u8(1))), hex(encode(*p))) << byte;
  }
  EXPECT_FALSE(as<KVXRemoteWhiteBoardAllowedPkt>(*decode(end(frame(1200).u8(0)))).allowed());
}

TEST(ControlPacket, EntryIndexIsChecked) {
  KVXDirectorPromoteStatusPkt p;
  const std::string error = "KVXPacket: wrong entry index";
  // The packet has three fields with the indexes 0 to 2. 3 is the first index past the end, and -1
  // must not be turned into a valid one.
  for (int index : {3, 5, -1})
    EXPECT_EQ(error, raisedBy([&] { p.entry<unsigned>(index); })) << index;
  // Writing is checked like reading, so setEntry cannot be used to add a fourth field.
  EXPECT_EQ(error, raisedBy([&] { p.setEntry<unsigned>(3, 1u); }));
  KVXPresenterTakeControlPkt none;
  // With no fields at all even index 0 is out of range.
  EXPECT_EQ(error, raisedBy([&] { none.entry<int>(0); }));
  // Index and named accessor reach the same field: entry 2 is the director id.
  p.setEntry<unsigned>(2, 99u);
  EXPECT_EQ(99u, p.directorID());
}

TEST(ControlPacket, LargeClipboardRoundTrip) {
  KVXDirectorClipboardContentPkt p;
  // 1048576 bytes, far more than one 4096-byte step of the buffer, so the packet needs a big
  // growth in one go.
  Bytes data(1 << 20);
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats, zero bytes
  // included.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 31 + 7);
  p.setType(static_cast<KVXDirectorClipboardContentPkt::ContentType>(1));
  p.setData(data);
  p.setContentType(bytesOf("application/octet-stream"));
  Buffer out;
  p.serialize(out);
  // 12 for the frame, 4 for the type, then a 4-byte count before each array. The content type has
  // 24 characters, which makes 1048624 bytes in total.
  EXPECT_EQ(12u + 4 + 4 + data.size() + 4 + 24, out.size());
  // Decodes straight from the buffer that was written. This works because serialize() leaves the
  // read position at the start.
  auto q = KVXPacket::deserialize(out);
  EXPECT_EQ(data, as<KVXDirectorClipboardContentPkt>(*q).data());
  EXPECT_EQ(out.size(), out.readPosition());
}

} // namespace controlpackettest
