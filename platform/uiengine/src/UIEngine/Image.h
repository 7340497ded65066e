#pragma once

// Images made from native 32-bit pixels and encoded as PNG or JPEG: what a
// native handler saves (a captured frame). Any thread; no window needed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sciter {

// Where encoded bytes go; true when it took every byte.
class writer {
public:
  virtual ~writer() = default;
  virtual bool write(const uint8_t* data, size_t size) = 0;
};

enum class image_encoding { png, jpeg };

class image {
public:
  // width x height pixels from rows of width x 4 bytes, 32-bit premultiplied
  // ARGB words (bytes blue, green, red, alpha); withAlpha false reads every
  // pixel as opaque. Empty for a size that is not positive or too large,
  // or no pixels.
  static image create(int width, int height, bool withAlpha, const uint8_t* pixels);

  image();
  ~image();
  image(image&&) noexcept;
  image& operator=(image&&) noexcept;

  bool is_valid() const { return m_impl != nullptr; }
  int width() const;
  int height() const;
  // Encodes the picture (quality 0 to 100 for JPEG) into the writer; false
  // when it is empty, the encoder fails or the writer refuses bytes. JPEG
  // has no alpha: pixels are laid over black.
  bool save(writer& out, image_encoding encoding, unsigned quality) const;
  // The encoded bytes (empty on failure).
  std::vector<uint8_t> encode(image_encoding encoding, unsigned quality) const;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

} // namespace sciter
