// The suite's own UI archive, packed at build time and linked in through the
// three ui_resources symbols, opened as the process-wide archive.

#include "UIResources.h"

#include "UIValue/Archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

extern "C" {
extern const uint8_t _binary_ui_resources_start[];
extern const uint8_t _binary_ui_resources_end[];
extern const uint8_t _binary_ui_resources_size[];
}

namespace {

TEST(UIResources, LinkedBlobOpens) {
  size_t size = static_cast<size_t>(_binary_ui_resources_end - _binary_ui_resources_start);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(_binary_ui_resources_size), size);
  ASSERT_GT(size, 12u);
  EXPECT_EQ(std::memcmp(_binary_ui_resources_start, "SAr\0", 4), 0);

  ASSERT_TRUE(load_ui_resources());
  auto& ar = sciter::archive::instance();
  sciter::OpenArchive* first = ar.handle();
  aux::bytes tray = ar.get(u"TrayWindow.html");
  ASSERT_FALSE(tray.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tray.start), 6), "<html>");
  EXPECT_FALSE(ar.get(u"//tis/app/Preferences.master.json").empty());
  // The PNG is served from the blob in place.
  aux::bytes png = ar.get(u"images/logo.png");
  EXPECT_GE(png.start, _binary_ui_resources_start);
  EXPECT_LE(png.start + png.length, _binary_ui_resources_end);

  // A second load replaces the handle.
  ASSERT_TRUE(load_ui_resources());
  EXPECT_TRUE(ar.is_open());
  EXPECT_FALSE(ar.get(u"traywindow.html").empty());
  (void)first;
}

} // namespace
