#pragma once

// Field codecs of the screen-sharing control packets: one value or one array
// each, written to and read from a Buffer in little-endian order.

#include "Buffer.h"
#include "Exception/Exception.h"

#include <cstdint>
#include <type_traits>
#include <vector>

namespace tvrq {

class KVXPktStream {
public:
  virtual ~KVXPktStream() = default;
  virtual void read(Buffer& in) = 0;
  virtual void write(Buffer& out) const = 0;
  // The address of the value the codec holds.
  void* object() { return m_pObject; }
  const void* object() const { return m_pObject; }

protected:
  explicit KVXPktStream(void* object) : m_pObject(object) {}
  KVXPktStream(const KVXPktStream&) = delete;
  KVXPktStream& operator=(const KVXPktStream&) = delete;

private:
  void* m_pObject;
};

namespace kvxpkt {

// Wire width of a value: bool and bytes 1, enumerations and int 4, long long 8.
template <class T> constexpr unsigned wireWidth() {
  if constexpr (std::is_same_v<T, bool>)
    return 1;
  else
    return sizeof(T);
}

// The unsigned integer of a value's width (an enumeration's by its
// underlying type).
template <class T, bool = std::is_enum_v<T>> struct UnsignedOf {
  using type = std::make_unsigned_t<T>;
};
template <class T> struct UnsignedOf<T, true> {
  using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};
template <class T> using Unsigned = typename UnsignedOf<T>::type;

template <class T> void put(Buffer& out, const T& v) {
  static_assert(wireWidth<T>() == 1 || wireWidth<T>() == 4 || wireWidth<T>() == 8,
                "a field is 1, 4 or 8 bytes");
  unsigned char bytes[8];
  if constexpr (std::is_same_v<T, bool>) {
    bytes[0] = v ? 1 : 0;
  } else {
    using U = Unsigned<T>;
    const auto u = static_cast<U>(v);
    for (unsigned i = 0; i < sizeof(T); ++i)
      bytes[i] = static_cast<unsigned char>(static_cast<uint64_t>(u) >> (8 * i));
  }
  out.append(bytes, wireWidth<T>());
}

template <class T> T decode(const unsigned char* bytes) {
  if constexpr (std::is_same_v<T, bool>) {
    return bytes[0] != 0;
  } else {
    using U = Unsigned<T>;
    uint64_t u = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
      u |= uint64_t(bytes[i]) << (8 * i);
    return static_cast<T>(static_cast<U>(u));
  }
}

template <class T> T take(Buffer& in) {
  unsigned char bytes[8];
  in.fetch(bytes, wireWidth<T>());
  return decode<T>(bytes);
}

} // namespace kvxpkt

template <class T> class KVXPktEntry : public KVXPktStream {
public:
  explicit KVXPktEntry(const T& value = T()) : KVXPktStream(&m_value), m_value(value) {}
  void read(Buffer& in) override { m_value = kvxpkt::take<T>(in); }
  void write(Buffer& out) const override { kvxpkt::put(out, m_value); }

private:
  T m_value;
};

// A 4-byte element count, then the elements.
template <class T> class KVXPktArrayEntry : public KVXPktStream {
public:
  KVXPktArrayEntry() : KVXPktStream(&m_value) {}

  // Appends to the held elements. The elements are read in one fetch bounded
  // by the bytes left, so a count larger than the data reserves nothing: the
  // whole elements that are there are taken, then the fetch fails.
  void read(Buffer& in) override {
    const uint32_t count = kvxpkt::take<uint32_t>(in);
    const unsigned width = kvxpkt::wireWidth<T>();
    const uint32_t there = in.remaining() / width;
    const uint32_t n = count < there ? count : there;
    if (n) {
      const size_t old = m_value.size();
      if constexpr (sizeof(T) == 1) {
        m_value.resize(old + n);
        in.fetch(m_value.data() + old, n);
      } else {
        std::vector<unsigned char> bytes(size_t(n) * width);
        in.fetch(bytes.data(), static_cast<unsigned>(bytes.size()));
        m_value.reserve(old + n);
        for (uint32_t i = 0; i < n; ++i)
          m_value.push_back(kvxpkt::decode<T>(bytes.data() + size_t(i) * width));
      }
    }
    if (n < count) Exception::raise("Failed to fetch data from buffer");
  }

  void write(Buffer& out) const override {
    const auto count = static_cast<int32_t>(m_value.size());
    kvxpkt::put(out, count);
    if (count <= 0) return;
    if constexpr (sizeof(T) == 1) {
      out.append(m_value.data(), static_cast<unsigned>(count));
    } else {
      for (const T& v : m_value)
        kvxpkt::put(out, v);
    }
  }

private:
  std::vector<T> m_value;
};

} // namespace tvrq
