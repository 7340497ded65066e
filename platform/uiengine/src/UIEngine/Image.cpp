// Native pixels to PNG and JPEG through gdk-pixbuf's encoders.

#include "UIEngine/Image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace sciter {

// Holds the one reference the image has to its pixbuf, so destroying or replacing an image gives
// up its pixels.
struct image::Impl {
  GdkPixbuf* pixbuf = nullptr;
  ~Impl() {
    if (pixbuf) g_object_unref(pixbuf);
  }
};

// Defaulted here and not in the header because unique_ptr needs the complete Impl to delete it.
image::image() = default;
image::~image() = default;
image::image(image&&) noexcept = default;
image& image::operator=(image&&) noexcept = default;

// One test is enough: create() makes an Impl just before storing a non-null pixbuf in it, so an
// image with an Impl has pixels. A moved-from image is empty again and reports 0.
int image::width() const {
  return m_impl ? gdk_pixbuf_get_width(m_impl->pixbuf) : 0;
}

int image::height() const {
  return m_impl ? gdk_pixbuf_get_height(m_impl->pixbuf) : 0;
}

image image::create(int width, int height, bool withAlpha, const uint8_t* pixels) {
  image out;
  // gdk-pixbuf's rows are sized in int: 16384 a side keeps them well inside.
  if (!pixels || width <= 0 || height <= 0 || width > 16384 || height > 16384) return out;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, withAlpha, 8, width, height);
  if (!pb) return out;
  // Rows of a pixbuf may be padded, so each row starts at a multiple of the stride, not of width *
  // channels: three RGB pixels take 9 bytes in a row of 12. The source rows have no padding.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  guchar* dst = gdk_pixbuf_get_pixels(pb);
  const int channels = withAlpha ? 4 : 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = pixels + size_t(y) * size_t(width) * 4;
    guchar* d = dst + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x, s += 4, d += channels) {
      const unsigned a = withAlpha ? s[3] : 255;
      // Premultiplied to straight colour.
      auto un = [a](unsigned c) -> guchar {
        // Opaque pixels need no division, and alpha 0 would divide by zero.
        if (a == 255) return static_cast<guchar>(c);
        if (a == 0) return 0;
        // Adding a / 2 rounds to nearest: c 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
        // colour larger than its alpha would pass 255, hence the clamp below.
        const unsigned v = (c * 255 + a / 2) / a;
        return static_cast<guchar>(v > 255 ? 255 : v);
      };
      // The source has blue first and the pixbuf red first, so the outer two channels swap.
      d[0] = un(s[2]);
      d[1] = un(s[1]);
      d[2] = un(s[0]);
      if (withAlpha) d[3] = static_cast<guchar>(a);
    }
  }
  out.m_impl.reset(new Impl);
  out.m_impl->pixbuf = pb;
  return out;
}

std::vector<uint8_t> image::encode(image_encoding encoding, unsigned quality) const {
  std::vector<uint8_t> bytes;
  if (!m_impl) return bytes;
  GdkPixbuf* source = m_impl->pixbuf;
  GdkPixbuf* flat = nullptr;
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  gboolean ok = FALSE;
  if (encoding == image_encoding::png) {
    ok = gdk_pixbuf_save_to_buffer(source, &buffer, &size, "png", &error, "compression", "6",
                                   nullptr);
  } else {
    if (gdk_pixbuf_get_has_alpha(source)) {
      // Over black, as the alpha of an opaque picture would leave it.
      flat = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, gdk_pixbuf_get_width(source),
                            gdk_pixbuf_get_height(source));
      if (flat) {
        gdk_pixbuf_fill(flat, 0x000000FF);
        gdk_pixbuf_composite(source, flat, 0, 0, gdk_pixbuf_get_width(source),
                             gdk_pixbuf_get_height(source), 0, 0, 1, 1, GDK_INTERP_NEAREST, 255);
        // From here source is merely borrowed from flat; the image's own pixbuf is neither changed
        // nor released by encoding.
        source = flat;
      }
    }
    const std::string q = std::to_string(quality > 100 ? 100 : quality);
    ok = gdk_pixbuf_save_to_buffer(source, &buffer, &size, "jpeg", &error, "quality", q.c_str(),
                                   nullptr);
  }
  // Bytes are copied on success alone, so an empty vector is how save() learns of a failure.
  if (ok && buffer)
    bytes.assign(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
  g_free(buffer);
  if (error) g_error_free(error);
  if (flat) g_object_unref(flat);
  return bytes;
}

bool image::save(writer& out, image_encoding encoding, unsigned quality) const {
  const std::vector<uint8_t> bytes = encode(encoding, quality);
  if (bytes.empty()) return false;
  return out.write(bytes.data(), bytes.size());
}

} // namespace sciter
