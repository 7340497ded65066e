/*
 * Drives painters with mouse input and carries records and committed states between a host and a
 * participant by direct calls. A Session owns both painters; its send moves the participant's
 * changes to the host, and its commit then returns what the host applied, so send comes first. The
 * picture helpers compare or count pixels of the results.
 */
#include "PainterFixture.h"

#include "Reference.h"

#include <gtest/gtest.h>

#include <sstream>

namespace wbtest {

// The points must not be empty. A single point gives a press and a release with no move between.
void stroke(WhiteBoard::Painter& p, const Points& pts) {
  p.onMouseDown(pts[0].first, pts[0].second);
  for (size_t i = 1; i < pts.size(); ++i)
    p.onMouseMove(pts[i].first, pts[i].second);
  p.onMouseUp(pts.back().first, pts.back().second);
}

void stroke(WhiteBoard::Painter& p, uint32_t tool, uint32_t colour, const Points& pts) {
  p.setTool(tool);
  p.setColor(colour);
  stroke(p, pts);
}

void placeArrow(WhiteBoard::Painter& p, int x, int y, uint32_t colour) {
  p.setTool(WhiteBoard::Painter::TOOL_ARROW);
  p.setColor(colour);
  p.onMouseDown(x, y);
  p.onMouseUp(x, y);
}

WhiteBoard::UserHistory* userHistory(WhiteBoard::LocalPainter& host, uint32_t user) {
  Utils::LockGuard<Utils::Mutex> g(host.mutex());
  return host.locked_userHistory(user);
}

WhiteBoard::ArrowList& arrowsOf(WhiteBoard::Painter& p) {
  Utils::LockGuard<Utils::Mutex> g(p.mutex());
  return p.arrows();
}

WhiteBoard::Arrow* myArrowOf(WhiteBoard::Painter& p) {
  Utils::LockGuard<Utils::Mutex> g(p.mutex());
  return p.myArrow();
}

Session::Session()
    : host(new WhiteBoard::LocalPainter(1, kHostUser, kW, kH, kHostBg)),
      part(new WhiteBoard::RemotePainter(2, kUser, kW, kH, kOverlayBg)) {
  part->onHostReady(true);
}

Session::~Session() {
  host->release();
  part->release();
}

int Session::send() {
  int n = 0;
  for (;;) {
    // One buffer serves each pass, so it is emptied before the next record.
    buf.reset();
    if (!part->flushChangedItem(buf)) return n;
    // Copied before delivery, so a record on which the host throws is still kept.
    sent.emplace_back(buf.data(), buf.data() + buf.size());
    host->onRemoteData(kUser, buf.data(), buf.size());
    ++n;
  }
}

int Session::commit() {
  int n = 0;
  for (;;) {
    WhiteBoard::PainterDrawState st;
    uint32_t user;
    {
      Utils::LockGuard<Utils::Mutex> g(host->mutex());
      user = host->locked_flushPeerState(st);
    }
    if (!user) return n;
    EXPECT_EQ(kUser, user);
    part->onHostCommited(st);
    ++n;
  }
}

int diffPictures(const ARGB::ImageView& a, const ARGB::ImageView& b, const std::string& name,
                 int penStrokes, ARGB::Pixel background) {
  if (a.width != b.width || a.height != b.height) {
    // Stops here because the loops index both pictures by the first one's size.
    ADD_FAILURE() << name << ": sizes differ";
    return -1;
  }
  int n = 0, coverage = 0;
  std::ostringstream first;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const ARGB::Pixel pa = a.at(x, y), pb = b.at(x, y);
      if (pa == pb) continue;
      if (n++ < 4)
        first << " (" << x << "," << y << ": " << std::hex << pa << " " << pb << std::dec << ")";
      // Counts a pixel only when exactly one side is background; two different stroke colours add
      // to n alone.
      coverage += (pa == background) != (pb == background);
    }
  // With 2 strokes 24 differing pixels pass and 25 fail; with 0, one is enough.
  if (coverage || n > 12 * penStrokes) {
    ADD_FAILURE() << name << ": " << n << " pixels differ, " << coverage << " covered by one only"
                  << first.str() << "; " << writePng(a, name + "_a") << " "
                  << writePng(b, name + "_b");
  }
  return n;
}

int countNot(const ARGB::ImageView& v, ARGB::Pixel value) {
  int n = 0;
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x)
      n += v.at(x, y) != value;
  return n;
}

} // namespace wbtest
