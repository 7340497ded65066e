// Optional cross-check of the RTP header reader with tshark's RTP dissector:
// the header tables' packets written to a capture file (UDP on port 5004)
// and read back by tshark, field by field. Skipped where tshark is missing
// (scripts/bootstrap installs it).

#include "RTPPacket.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Compares the RTP header reader with tshark, an independent reader of the same bytes. The test
// builds three packets, wraps them as UDP in a capture file, lets tshark print chosen fields and
// expects the same line from the packet class. The two put helpers append numbers in the machine's
// own byte order, which the capture format allows, while the network headers inside the frames are
// laid out byte by byte in big-endian order.
void put32(std::string& s, uint32_t v) {
  s.append(reinterpret_cast<const char*>(&v), 4);
}
void put16(std::string& s, uint16_t v) {
  s.append(reinterpret_cast<const char*>(&v), 2);
}

// A classic pcap file (link type 1, Ethernet) of UDP datagrams to port 5004.
std::string pcap(const std::vector<Bytes>& payloads) {
  std::string f;
  // A reader learns the byte order of the file's own fields from this magic number, so it must be
  // written with the same helper as the rest.
  put32(f, 0xa1b2c3d4);
  put16(f, 2);
  put16(f, 4);
  put32(f, 0);
  put32(f, 0);
  put32(f, 65535);
  put32(f, 1);
  // Gives the packets the capture times 1, 2 and 3 seconds, in the order they are written.
  uint32_t t = 1;
  for (const Bytes& p : payloads) {
    // Twelve filler bytes stand for the two Ethernet addresses; the type that follows marks the
    // content as IPv4.
    std::string frame(12, '\x02');
    frame.append("\x08\x00", 2); // IPv4 (a string literal would stop at the zero)
    // The IP length counts both headers: a 32-byte RTP packet gives 20 + 8 + 32 = 60, and the UDP
    // length below gives 40. Both must match the data, or the dissector would cut or reject the
    // packet.
    const uint16_t ipLen = static_cast<uint16_t>(20 + 8 + p.size());
    const unsigned char ip[20] = {0x45,
                                  0,
                                  static_cast<unsigned char>(ipLen >> 8),
                                  static_cast<unsigned char>(ipLen),
                                  0,
                                  0,
                                  0x40,
                                  0,
                                  64,
                                  17,
                                  0,
                                  0,
                                  127,
                                  0,
                                  0,
                                  1,
                                  127,
                                  0,
                                  0,
                                  1};
    frame.append(reinterpret_cast<const char*>(ip), 20);
    const uint16_t udpLen = static_cast<uint16_t>(8 + p.size());
    // 0x138c is 5004, used for both ports. A zero checksum means that none was computed, which UDP
    // over IPv4 permits.
    const unsigned char udp[8] = {0x13,
                                  0x8c,
                                  0x13,
                                  0x8c,
                                  static_cast<unsigned char>(udpLen >> 8),
                                  static_cast<unsigned char>(udpLen),
                                  0,
                                  0};
    frame.append(reinterpret_cast<const char*>(udp), 8);
    frame.append(reinterpret_cast<const char*>(p.data()), p.size());
    // The record header holds seconds, microseconds, stored length and original length. The
    // lengths are equal because nothing is cut off, and the frame has to be complete before its
    // size can be written.
    put32(f, t++);
    put32(f, 0);
    put32(f, static_cast<uint32_t>(frame.size()));
    put32(f, static_cast<uint32_t>(frame.size()));
    f += frame;
  }
  return f;
}

TEST(RTPPacketTshark, HeaderFieldsAgreeWithTheDissector) {
  std::string version;
  // Stays -1 if starting tshark throws, so a missing program and a failing one both lead to the
  // skip below.
  int rc = -1;
  try {
    rc = testsupport::Process::run({"tshark", "--version"}, &version);
  } catch (const std::exception&) {
  }
  if (rc != 0) GTEST_SKIP() << "tshark (its RTP dissector) is not installed";
  std::vector<Bytes> packets;
  for (unsigned cc : {0u, 1u, 15u}) {
    Bytes b = {static_cast<unsigned char>(0x80 | cc),
               0xE0,
               0x12,
               0x34,
               0xDE,
               0xAD,
               0xBE,
               0xEF,
               1,
               2,
               3,
               4};
    for (unsigned i = 0; i < cc; ++i)
      b.insert(b.end(), {0xA0, 0xB0, 0xC0, static_cast<unsigned char>(i)});
    // Adds 20 payload bytes after the CSRC list, which makes the packets 32, 36 and 92 bytes long.
    b.resize(b.size() + 20, 0x55);
    packets.push_back(b);
  }
  testsupport::TempDir dir;
  const std::string file = dir.file("rtp.pcap");
  {
    // The file is closed at the end of this block, so all its bytes are written out before tshark
    // opens it.
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string bytes = pcap(packets);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string out;
  // The -d option makes tshark decode port 5004 as RTP. Fields come out tab-separated in the order
  // of the -e options, one line per packet, and the expected line below must keep that order.
  ASSERT_EQ(testsupport::Process::run({"tshark", "-r", file, "-d", "udp.port==5004,rtp", "-T",
                                       "fields", "-e", "rtp.p_type", "-e", "rtp.seq", "-e",
                                       "rtp.timestamp", "-e", "rtp.ssrc", "-e", "rtp.cc"},
                                      &out),
            0)
      << out;
  std::istringstream lines(out);
  for (const Bytes& b : packets) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << out;
    const kvx::RTPPacket p(b.data(), static_cast<unsigned>(b.size()));
    std::ostringstream want;
    want << p.payloadType() << "\t" << p.sequence() << "\t" << p.timestamp() << "\t0x" << std::hex;
    // The width applies to the next value only, so it is set right before the SSRC. Going back to
    // decimal afterwards matters for the count, as 15 would otherwise print as f. The last packet
    // gives 96, 4660, 3735928559, 0x01020304 and 15.
    want.width(8);
    want.fill('0');
    want << p.SSRC() << std::dec << "\t" << p.CSRCs().size();
    EXPECT_EQ(line, want.str());
  }
}

} // namespace
