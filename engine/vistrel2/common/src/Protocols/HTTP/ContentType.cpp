#include "Protocols/HTTP/ContentType.h"

#include <strings.h>

namespace Protocols {
namespace HTTP {

void EContentType::parse(Utils::EString& text) {
  // The pieces are walked in place rather than collected: nothing is
  // allocated whatever the number of parameters.
  const char* p = text.data();
  const char* const end = p + text.length();
  bool first = true;
  while (p < end) {
    const char* q = p;
    while (q < end && *q != ';')
      ++q;
    Utils::EString piece(p, static_cast<unsigned>(q - p));
    p = q < end ? q + 1 : end;
    if (piece.empty()) continue;
    if (first) {
      type = piece;
      first = false;
      continue;
    }
    // The first '=' with at least one character before it.
    unsigned eq = Utils::EString::npos;
    for (unsigned i = 1; i < piece.length(); ++i) {
      if (piece[i] == '=') {
        eq = i;
        break;
      }
    }
    if (eq == Utils::EString::npos) continue;
    Utils::EString name(piece.data(), eq);
    Utils::EString value(piece.data() + eq + 1, piece.length() - eq - 1);
    name.trim();
    if (name.length() == 7 && strncasecmp(name.data(), "charset", 7) == 0) {
      value.trim();
      charset = value;
      return;
    }
  }
}

} // namespace HTTP
} // namespace Protocols
