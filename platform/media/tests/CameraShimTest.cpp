// The scripted camera seen by a program of its own: v4l2-ctl, with the fake
// preloaded, finds its nodes in /dev, lists the fake's table and streams the
// fake's pictures (and a metadata node's blocks), byte for byte and count
// for count.

#include "support/Process.h"
#include "support/ScriptedCamera.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace {

using testsupport::ScriptedCamera;

constexpr char kTool[] = "/usr/bin/v4l2-ctl";

// The example camera and its metadata node, and a camera of test-pattern
// pictures, as the shim reads them.
constexpr char kCameras[] = "Integrated Camera|usb-0000:00:14.0-5|example;"
                            "Integrated Camera|usb-0000:00:14.0-5||meta;"
                            "Bars Camera|usb-bars|YUYV:320x180@30|pattern=moving";

class V4l2CaptureTool : public ::testing::Test {
protected:
  void SetUp() override {
    if (access(kTool, X_OK) != 0) GTEST_SKIP() << "v4l2-ctl (v4l-utils) is not installed";
  }

  // Runs the tool with the fake preloaded; its exit code, stdout in *out.
  int tool(const std::vector<std::string>& args, std::string* out) {
    testsupport::Process p;
    testsupport::Process::Options o;
    o.env = {std::string("LD_PRELOAD=") + VX_CAMERA_SHIM,
             std::string("VX_SCRIPTED_CAMERA=") + kCameras,
             "VX_SCRIPTED_CAMERA_REPORT=" + dir.file("report")};
    std::vector<std::string> argv{kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    p.start(argv, o);
    const int code = p.wait(std::chrono::seconds(60));
    p.waitForEnd(testsupport::Process::Stdout);
    p.waitForEnd(testsupport::Process::Stderr);
    *out = p.output() + p.output(testsupport::Process::Stderr);
    return code;
  }

  std::string file(const std::string& name) {
    std::ifstream in(dir.file(name), std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  testsupport::TempDir dir;
};

std::string fourcc(uint32_t f) {
  return std::string{char(f), char(f >> 8), char(f >> 16), char(f >> 24)};
}

TEST_F(V4l2CaptureTool, ListsTheFakesModes) {
  std::string out;
  ASSERT_EQ(0, tool({"-d", "/dev/video0", "--list-formats-ext"}, &out)) << out;
  // Each mode as format, size and rate, in the tool's order.
  std::vector<std::string> seen;
  std::string format, size;
  std::istringstream lines(out);
  const std::regex fmt(R"(\[\d+\]: '(\w{4})')"), sz(R"(Size: Discrete (\d+x\d+))"),
      iv(R"(Interval: Discrete [0-9.]+s \(([0-9]+)\.000 fps\))");
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, m, fmt))
      format = m[1];
    else if (std::regex_search(line, m, sz))
      size = m[1];
    else if (std::regex_search(line, m, iv))
      seen.push_back(format + " " + size + " " + m[1].str());
  }
  std::vector<std::string> want;
  for (const auto& mode : ScriptedCamera::exampleModes())
    want.push_back(fourcc(mode.fourcc) + " " + std::to_string(mode.width) + "x" +
                   std::to_string(mode.height) + " " + std::to_string(mode.fps));
  EXPECT_EQ(want, seen) << out;

  ASSERT_EQ(0, tool({"-d", "/dev/video1", "--all"}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("Bus info         : usb-0000:00:14.0-5")) << out;
  EXPECT_NE(std::string::npos, out.find("'UVCH'")) << "the metadata node's format\n" << out;
}

// A program that finds its cameras by reading /dev (as the tool's device
// list and the media layer do) sees the fake's nodes there.
TEST_F(V4l2CaptureTool, FindsTheFakesNodesInTheDeviceFolder) {
  std::string out;
  ASSERT_EQ(0, tool({"--list-devices"}, &out)) << out;
  EXPECT_NE(std::string::npos,
            out.find("Integrated Camera (usb-0000:00:14.0-5):\n\t/dev/video0\n\t/dev/video1\n"))
      << out;
}

TEST_F(V4l2CaptureTool, StreamsTheFakesPictures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int count;
    // The bytes the fake hands out, picture by picture.
    std::function<std::vector<uint8_t>(int)> bytes;
  } cases[] = {
      {"YUY2 640x480",
       {"-d", "/dev/video0", "--set-fmt-video=width=640,height=480,pixelformat=YUYV"},
       60,
       [](int i) {
         return ScriptedCamera::picture({V4L2_PIX_FMT_YUYV, 640, 480, 5}, i);
       }},
      {"MJPEG 1280x720",
       {"-d", "/dev/video0", "--set-fmt-video=width=1280,height=720,pixelformat=MJPG"},
       10, // pictures of their own sizes; fewer, as each is a JPEG to make
       [](int i) {
         return ScriptedCamera::picture({V4L2_PIX_FMT_MJPEG, 1280, 720, 30}, i);
       }},
      {"metadata node", {"-d", "/dev/video1"}, 60, &ScriptedCamera::metadataBlock},
      {"moving bars YUY2 320x180",
       {"-d", "/dev/video2"},
       90, // more than the bars' period: they wrap
       [](int i) {
         return ScriptedCamera::patternPicture({V4L2_PIX_FMT_YUYV, 320, 180, 30}, "moving",
                                               uint64_t(i));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--stream-mmap", "--stream-count=" + std::to_string(c.count),
                             "--stream-to=" + dir.file("stream")});
    std::string out;
    ASSERT_EQ(0, tool(args, &out)) << out;
    std::string want;
    for (int i = 0; i < c.count; ++i) {
      const auto b = c.bytes(i);
      want.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    const std::string got = file("stream");
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "the stream holds the fake's pictures in order";
    // The fake's own count, written by the preloaded library at exit.
    int delivered = -1;
    std::sscanf(file("report").c_str(), "delivered %d", &delivered);
    EXPECT_EQ(c.count, delivered);
  }
}

} // namespace
