#pragma once

// A picture of samples of type T with C channels a pixel; rows are stride
// bytes apart. An owning image frees its data on release().

#include <cstdint>
#include <cstdlib>

namespace kvx {

template <typename T, int C> struct ImageT {
  int width = 0;
  int height = 0;
  T* data = nullptr;
  int stride = 0;
  bool owns = false;

  ImageT() = default;
  ImageT(const ImageT&) = delete;
  ImageT& operator=(const ImageT&) = delete;
  ~ImageT() { release(); }

  // A new owned picture of zero bytes; false when memory runs out.
  bool allocate(int w, int h) {
    release();
    size_t rowBytes = static_cast<size_t>(w) * C * sizeof(T);
    void* p = std::calloc(rowBytes * static_cast<size_t>(h) + 1, 1);
    if (!p) return false;
    width = w;
    height = h;
    data = static_cast<T*>(p);
    stride = static_cast<int>(rowBytes);
    owns = true;
    return true;
  }
  void release() {
    if (owns) std::free(data);
    width = height = stride = 0;
    data = nullptr;
    owns = false;
  }
  T* row(int y) const {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(data) +
                                static_cast<size_t>(y) * static_cast<size_t>(stride));
  }
};

using Image = ImageT<uint8_t, 4>;

} // namespace kvx
