#pragma once

// Shared pieces of the screen codec's encoder, decoder and stream tests.

#include "CodecGlobals.h"
#include "ScreenDecoder.h"
#include "ScreenEncoder.h"

#include "support/ScreenContent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace kvxtest {

// Sets the block compare mode for one test and puts the old one back.
class CompareMode {
public:
  explicit CompareMode(unsigned mode) : m_old(kvx::KVXC_IsBlockChangedV.exchange(mode)) {}
  ~CompareMode() { kvx::KVXC_IsBlockChangedV.store(m_old); }

private:
  unsigned m_old;
};

// A copy of a decoder's screen; rects receives its visible area.
inline testsupport::Screen screenOf(kvx::ScreenDecoder& dec, std::vector<kvx::Rect>& rects) {
  uint8_t* buf;
  int stride, w, h;
  dec.getScreenBuffer(buf, stride, w, h, rects);
  testsupport::Screen s(w, h);
  for (int y = 0; y < h; ++y)
    std::memcpy(s.bytes() + static_cast<size_t>(y) * s.stride(),
                buf + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4);
  return s;
}

// A receiver: a decoder fed from an encoder's meta record and queue.
class Receiver {
public:
  explicit Receiver(kvx::ScreenEncoder& enc) {
    std::vector<uint8_t> meta;
    enc.getInfoBlock(meta);
    dec = kvx::createScreenDecoder();
    dec->init(meta);
  }
  // Takes every queued block, then the end of the frame. Returns the
  // number of blocks taken.
  int drain(kvx::ScreenEncoder& enc) {
    int id, n = 0;
    std::vector<uint8_t> data;
    kvx::Rect r;
    while (enc.getBlock(id, data)) {
      dec->putBlock(id, data, r);
      ids.push_back(id);
      ++n;
    }
    dec->putBlock(0, nullptr, 0, r);
    return n;
  }
  testsupport::Screen screen() {
    std::vector<kvx::Rect> rects;
    return screenOf(*dec, rects);
  }

  std::unique_ptr<kvx::ScreenDecoder> dec;
  std::vector<int> ids;
};

// First differing pixel, for readable failures.
inline ::testing::AssertionResult sameScreen(const testsupport::Screen& got,
                                             const testsupport::Screen& want) {
  if (got.w != want.w || got.h != want.h) return ::testing::AssertionFailure() << "sizes differ";
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.w; ++x)
      if (got.at(x, y) != want.at(x, y))
        return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << std::hex
                                             << got.at(x, y) << " want " << want.at(x, y);
  return ::testing::AssertionSuccess();
}

} // namespace kvxtest
