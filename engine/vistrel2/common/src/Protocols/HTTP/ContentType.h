#pragma once

// A parsed Content-Type value: media type and charset, as views into the
// parsed text (which must outlive the object).

#include "Utils/EString.h"

namespace Protocols {
namespace HTTP {

class EContentType {
public:
  EContentType() = default;
  explicit EContentType(Utils::EString text) { parse(text); }

  // Splits at ';' (empty pieces dropped): the first piece is the type as
  // written; the first "charset=" parameter (name case-insensitive, trimmed)
  // gives the charset, quotes kept.
  void parse(Utils::EString& text);

  Utils::EString type;
  Utils::EString charset;
};

} // namespace HTTP
} // namespace Protocols
