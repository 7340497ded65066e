// The wide-text conversions of the desktop helpers, in a unit of their own:
// programs that only convert text do not take the GTK helpers with them.

#include "Mootline/LinuxTools.h"

#include "UIValue/TextConvert.h"

#include <cstdint>

namespace {

// Continuation bytes have the top bits 10, that is 0x80 to 0xBF.
bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

} // namespace

std::wstring s2ws(const std::string& utf8) {
  std::wstring out;
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      value = lead & 0x07;
    } else {
      // C0, C1, F5 to FF and lone continuation bytes can't start a sequence; one byte is skipped.
      ++i;
      continue;
    }
    size_t used = 1;
    bool ok = true;
    for (; used <= extra; ++used) {
      if (i + used >= n || !continuation(static_cast<unsigned char>(utf8[i + used]))) {
        ok = false;
        break;
      }
      // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      value = (value << 6) | (static_cast<unsigned char>(utf8[i + used]) & 0x3F);
    }
    // After a failure, used covers only the lead and the good continuations, so the offending byte
    // is read again as a new lead.
    i += used;
    if (!ok) continue;
    // Rejects overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must
    // reach.
    const uint32_t shortest = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
    if (value < shortest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) continue;
    out += static_cast<wchar_t>(value);
  }
  return out;
}

std::string ws2s(const std::wstring& wide) {
  std::string out;
  for (wchar_t w : wide) {
    const uint32_t c = static_cast<uint32_t>(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    aux::append_utf8(out, c);
  }
  return out;
}
