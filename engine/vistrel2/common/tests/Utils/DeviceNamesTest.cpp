/*
 * Checks how matchDeviceName finds a wanted name in a list and how trimDeviceName strips the white
 * space around a name. An exact match wins; otherwise the longest listed name that the wanted name
 * starts with is chosen. Among equal candidates the first wins unless the last is asked for.
 */
#include "Utils/DeviceNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DeviceNameCase {
  const char* what;
  std::vector<std::string> names;
  std::string wanted;
  // Zero-based position in names, or -1 when nothing matches.
  int index;
};

class DeviceNamesTest : public ::testing::TestWithParam<DeviceNameCase> {};

TEST_P(DeviceNamesTest, PicksTheDeviceTheNameStandsFor) {
  const DeviceNameCase& c = GetParam();
  EXPECT_EQ(c.index, Utils::matchDeviceName(c.names, c.wanted)) << c.what;
}

// The match runs one way: the listed name must be the start of the wanted one. For "USB Audio
// Device" the candidates "USB", "USB Audio" and "US" have 3, 9 and 2 matching characters, so index
// 1 wins. No word boundary is needed, as "Head" matches "Headset". Blank entries must be skipped,
// because an empty string is the start of every name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceNamesTest,
    ::testing::Values(
        DeviceNameCase{
            "a leading part of the saved name", {"Built-in", "USB Audio"}, "USB Audio Device", 1},
        DeviceNameCase{"the exact name before a shorter leading part",
                       {"USB Audio", "USB Audio Device"},
                       "USB Audio Device",
                       1},
        DeviceNameCase{"the exact name listed first",
                       {"USB Audio Device", "USB Audio"},
                       "USB Audio Device",
                       0},
        DeviceNameCase{
            "the longest leading part", {"USB", "USB Audio", "US"}, "USB Audio Device", 1},
        DeviceNameCase{"the first of equal leading parts",
                       {"USB Audio", " USB Audio "},
                       "USB Audio Device",
                       0},
        DeviceNameCase{"white space around both is ignored", {"  Speakers\t"}, " Speakers \n", 0},
        DeviceNameCase{
            "a longer listed name does not match", {"USB Audio Device"}, "USB Audio", -1},
        DeviceNameCase{"a blank entry never matches", {"", "   ", "Speakers"}, "Headset", -1},
        DeviceNameCase{"a blank entry is skipped for a real match", {" ", "Head"}, "Headset", 1},
        DeviceNameCase{"an empty wanted name matches nothing", {"Speakers", ""}, "", -1},
        DeviceNameCase{"a blank wanted name matches nothing", {"Speakers"}, "  ", -1},
        DeviceNameCase{"case counts", {"usb audio"}, "USB Audio Device", -1},
        DeviceNameCase{"an empty list", {}, "Speakers", -1},
        DeviceNameCase{"the system default's name matches no device",
                       {"Null Output", "Monitor of Null Output"},
                       "Same as System",
                       -1},
        DeviceNameCase{"non-ASCII names compare byte by byte",
                       {"Lautsprecher (K\xc3\xbc"
                        "che)"},
                       "Lautsprecher (K\xc3\xbc"
                       "che) 2",
                       0}),
    [](const ::testing::TestParamInfo<DeviceNameCase>& info) {
      // Test names may not contain spaces, so the index is used here and the description appears
      // in the failure message instead.
      return "case" + std::to_string(info.index);
    });

TEST(DeviceNamesTrim, TheLastOfEqualCandidatesWhenAsked) {
  const std::vector<std::string> names = {"Null", "USB", "Null ", "USB"};
  EXPECT_EQ(0, Utils::matchDeviceName(names, "Null"));
  // "Null " equals "Null" once trimmed, so entries 0 and 2 are both exact matches and the flag
  // picks the later one.
  EXPECT_EQ(2, Utils::matchDeviceName(names, "Null", true));
  EXPECT_EQ(1, Utils::matchDeviceName(names, "USB Headset"));
  // Neither "USB" is exact, but both are leading parts of the same length, so the flag decides
  // between 1 and 3.
  EXPECT_EQ(3, Utils::matchDeviceName(names, "USB Headset", true));
  // An exact name still wins over a longer list of leading parts.
  EXPECT_EQ(2, Utils::matchDeviceName({"Null Out", "Null", "Null Output"}, "Null Output", true));
}

TEST(DeviceNamesTrim, RemovesOnlyTheOuterWhiteSpace) {
  EXPECT_EQ("a b", Utils::trimDeviceName(" \t a b \r\n"));
  EXPECT_EQ("", Utils::trimDeviceName("   "));
  EXPECT_EQ("", Utils::trimDeviceName(""));
  EXPECT_EQ("x", Utils::trimDeviceName("x"));
}

} // namespace
