#include "Utils/EngineText.h"

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/binary_from_base64.hpp>
#include <boost/archive/iterators/dataflow_exception.hpp>
#include <boost/archive/iterators/transform_width.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kvx {

namespace bai = boost::archive::iterators;

std::string str_tolower(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> str_tokenize(const std::string& text, char separator) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (true) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    words.emplace_back(text, pos, end - pos);
    pos = text.find_first_not_of(separator, end);
    if (pos == std::string::npos) break;
  }
  return words;
}

std::string base64_encode(const unsigned char* data, int length) {
  if (!data || length <= 0) return std::string();
  using It = bai::base64_from_binary<bai::transform_width<const unsigned char*, 6, 8>>;
  std::string out(It(data), It(data + length));
  out.append((3 - length % 3) % 3, '=');
  return out;
}

std::string base64_encode(const std::vector<unsigned char>& data) {
  return base64_encode(data.data(), static_cast<int>(data.size()));
}

std::vector<unsigned char> base64_decode(const std::string& text) {
  const size_t data = text.find('=');
  const size_t pad = data == std::string::npos ? 0 : text.size() - data;
  // Read as zero bits, a "=" inside the text would decode to other bytes
  // of the right length (a wrong key instead of a refused one).
  const bool badPadding =
      pad > 2 ||
      (pad && (text.find_first_not_of('=', data) != std::string::npos || text.size() % 4 != 0));
  if (badPadding || (text.size() - pad) % 4 == 1)
    throw bai::dataflow_exception(bai::dataflow_exception::invalid_base64_character);
  const size_t length = (text.size() - pad) * 3 / 4;
  std::vector<unsigned char> out;
  out.reserve(length);
  using It = bai::transform_width<bai::binary_from_base64<std::string::const_iterator>, 8, 6>;
  // The iterator reads its input lazily: only the characters that carry the
  // wanted bytes are looked at, so the padding is never decoded.
  It it(text.begin());
  for (size_t i = 0; i < length; ++i, ++it)
    out.push_back(static_cast<unsigned char>(*it));
  return out;
}

std::string base64_2str(const std::string& text) {
  const std::vector<unsigned char> bytes = base64_decode(text);
  // An empty text decodes to no storage at all, which memchr must not see.
  if (bytes.empty()) return std::string();
  const unsigned char* zero =
      static_cast<const unsigned char*>(memchr(bytes.data(), 0, bytes.size()));
  const size_t n = zero ? static_cast<size_t>(zero - bytes.data()) : bytes.size();
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

} // namespace kvx
