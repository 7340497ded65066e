// Replays the seed corpora of the meeting client's fuzz targets through the
// entry functions the targets call.

#include "fuzz/AttendeeIdentityFuzzEntry.h"
#include "fuzz/AttributeTextFuzzEntry.h"
#include "fuzz/KvxPacketFuzzEntry.h"
#include "fuzz/PhoneNumberFuzzEntry.h"
#include "fuzz/RtMessageFuzzEntry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Feeds each file of a corpus directory under VX_SOURCE_DIR to a fuzz entry function as raw bytes
// and returns how many files it fed. The tests pair one directory with one entry and require a
// minimum count, so a corpus that has lost its seeds fails instead of passing with nothing run.
template <class Entry> size_t replay(const char* corpus, Entry entry) {
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus" / corpus;
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A rejected seed doesn't end the loop: it is reported by file name and still counted, so the
    // remaining seeds run too.
    EXPECT_TRUE(entry(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  return n;
}

TEST(ConferenceAttributeFuzzReplay, SeedCorpus) {
  EXPECT_GE(replay("attribute_text_fuzz", vxfuzz::attributeTextFuzzOne), 20u);
}

TEST(ControlPacketFuzzReplay, SeedCorpus) {
  EXPECT_GE(replay("kvx_packet_fuzz", vxfuzz::kvxPacketFuzzOne), 27u);
}

TEST(NetworkIdentifierFuzzReplay, SeedCorpus) {
  EXPECT_GE(replay("attendee_identity_fuzz", vxfuzz::attendeeIdentityFuzzOne), 20u);
}

TEST(PhoneNumbersFuzzReplay, SeedCorpus) {
  EXPECT_GE(replay("phone_number_fuzz", vxfuzz::phoneNumberFuzzOne), 20u);
}

TEST(RTProtocolFuzzReplay, SeedCorpus) {
  EXPECT_GE(replay("rt_message_fuzz", vxfuzz::rtMessageFuzzOne), 20u);
}

} // namespace
