#pragma once

// The fixed layout of the area shared with the background-effect add-on: the
// captured picture, the processed one, their size, flags and the effect
// settings. Packed, integers in the machine's byte order; both sides keep it
// byte for byte.

#include "Log/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ipc {

#pragma pack(push, 1)

template <unsigned W, unsigned H> struct I420_Buffer_t {
  static const unsigned width = W;
  static const unsigned height = H;
  uint8_t y[W * H];
  uint8_t u[(W / 2) * (H / 2)];
  uint8_t v[(W / 2) * (H / 2)];
};

template <class Frame, class Result> struct ExchangeBuffer_t {
  static const size_t kMaxPath = 255;

  uint8_t result_filled;
  uint8_t frame_filled;
  uint32_t original_width;
  uint32_t original_height;
  // Set once the effect settings below are written.
  uint8_t settings_filled;
  uint32_t effect;
  char bg_path[kMaxPath + 1];
  // Low byte of the effect's parameter.
  uint8_t effect_param;
  Frame frame;
  uint8_t reserved[8];
  Result result;

  // Empties the path first; a missing or over-long path leaves it empty.
  bool setBackgroundPath(const char* path) {
    bg_path[0] = 0;
    if (!path) {
      VXLOG(Log::FLT, "[ipc][client] invalid background url");
      return false;
    }
    const size_t n = ::strnlen(path, kMaxPath + 1);
    if (n > kMaxPath) {
      VXLOG(Log::FLT, "[ipc][client] url length exceeds 255 symbol constraint");
      return false;
    }
    std::memcpy(bg_path, path, n + 1);
    return true;
  }
};

#pragma pack(pop)

typedef I420_Buffer_t<1920, 1080> I420FullHD;
typedef ExchangeBuffer_t<I420FullHD, I420FullHD> ExchangeBuffer;

static_assert(sizeof(I420FullHD) == 3110400, "I420 picture of 1920x1080");
static_assert(offsetof(ExchangeBuffer, result_filled) == 0, "layout");
static_assert(offsetof(ExchangeBuffer, frame_filled) == 1, "layout");
static_assert(offsetof(ExchangeBuffer, original_width) == 2, "layout");
static_assert(offsetof(ExchangeBuffer, original_height) == 6, "layout");
static_assert(offsetof(ExchangeBuffer, settings_filled) == 10, "layout");
static_assert(offsetof(ExchangeBuffer, effect) == 11, "layout");
static_assert(offsetof(ExchangeBuffer, bg_path) == 15, "layout");
static_assert(sizeof(ExchangeBuffer::bg_path) == 256, "layout");
static_assert(offsetof(ExchangeBuffer, effect_param) == 271, "layout");
static_assert(offsetof(ExchangeBuffer, frame) == 272, "layout");
static_assert(offsetof(ExchangeBuffer, reserved) == 3110672, "layout");
static_assert(offsetof(ExchangeBuffer, result) == 3110680, "layout");
static_assert(sizeof(ExchangeBuffer) == 6221080, "the exchange area is 6,221,080 bytes");

} // namespace ipc
