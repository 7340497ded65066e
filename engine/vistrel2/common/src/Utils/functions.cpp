/*
 * Converts hexadecimal text, IPv4 and IPv6 addresses and UTF-8, moves whole blocks through file
 * descriptors, opens files and joins paths. The functions share no state; the overloads of hex2bin
 * and str2ip without a length measure the string and call the ones that take it. The stream
 * openers report failure through failbit instead of a return value.
 */
#include "Utils/functions.h"

#include "Log/Log.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace Utils {

namespace {

inline unsigned nibble(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return 0; // not a hexadecimal digit: not validated
}

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

// Two digits make one byte, high nibble first: "1f" gives 0x1F. An odd last digit is logged and
// dropped, so "abc" writes 0xAB and returns 1. out needs len / 2 bytes.
unsigned hex2bin(const char* hex, unsigned len, void* out) {
  if (!hex || !out) return 0;
  unsigned char* o = static_cast<unsigned char*>(out);
  unsigned n = len / 2;
  for (unsigned i = 0; i < n; ++i)
    o[i] = static_cast<unsigned char>((nibble(hex[2 * i]) << 4) | nibble(hex[2 * i + 1]));
  if (len % 2) VXLOG(Log::PNC, "hex2bin remain %u chars", len % 2);
  return n;
}

unsigned hex2bin(const char* hex, void* out) {
  return hex ? hex2bin(hex, static_cast<unsigned>(std::strlen(hex)), out) : 0;
}

const char* ip2str(char* buf, unsigned size, unsigned ip) {
  if (buf && size)
    std::snprintf(buf, size, "%i.%i.%i.%i", int(ip >> 24), int((ip >> 16) & 0xFF),
                  int((ip >> 8) & 0xFF), int(ip & 0xFF));
  return buf;
}

unsigned str2ip(const char* text, unsigned len) {
  if (!text) return 0;
  const char* p = text;
  const char* e = text + len;
  unsigned ip = 0;
  // Four rounds are made whatever the text holds, so absent parts count as zero: "10.1" gives 10,
  // 1, 0, 0, that is 0x0A010000. The first part ends up in the top byte, as ip2str expects.
  for (int k = 0; k < 4; ++k) {
    unsigned v = 0;
    while (p < e && isDigit(*p))
      v = v * 10u + unsigned(*p++ - '0');
    if (p < e && *p == '.') ++p;
    ip = ip * 256u + v;
  }
  return ip;
}

unsigned str2ip(const char* text) {
  return text ? str2ip(text, static_cast<unsigned>(std::strlen(text))) : 0;
}

// buf needs up to 40 bytes: eight groups of four digits, seven colons and the terminator.
const char* ip62str(char* buf, const void* addr) {
  if (!buf) return buf;
  const unsigned char* a = static_cast<const unsigned char*>(addr);
  unsigned g[8];
  for (int i = 0; i < 8; ++i)
    g[i] = (unsigned(a[2 * i]) << 8) | a[2 * i + 1];
  // The first longest run of two or more zero groups becomes "::".
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i]) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && !g[j])
      ++j;
    // Strictly greater keeps the earlier of two equal runs. Groups 1 0 0 2 0 0 0 3 end with
    // bestStart 4 and bestLen 3 and print as 1:0:0:2::3.
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  if (bestLen < 2) bestStart = -1;
  char* p = buf;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      *p++ = ':';
      *p++ = ':';
      i += bestLen - 1;
      continue;
    }
    // The group right after the run gets no colon, since "::" already ends in one.
    if (i && i != bestStart + bestLen) *p++ = ':';
    p += std::sprintf(p, "%x", g[i]);
  }
  *p = '\0';
  return buf;
}

bool utf8_verifyString(const char* s, unsigned len) {
  if (!s) return len == 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  for (unsigned i = 0; i < len;) {
    unsigned char c = p[i];
    unsigned follow;
    if (c < 0x80)
      follow = 0;
    else if ((c & 0xE0) == 0xC0)
      follow = 1;
    else if ((c & 0xF0) == 0xE0)
      follow = 2;
    else if ((c & 0xF8) == 0xF0)
      follow = 3;
    else if ((c & 0xFC) == 0xF8)
      follow = 4;
    else if ((c & 0xFE) == 0xFC)
      follow = 5;
    else
      return false;
    // i < len holds here, so the subtraction cannot wrap; the test stops the loop below from
    // reading past the end.
    if (follow > len - i - 1) return false;
    for (unsigned k = 1; k <= follow; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

unsigned utf8_addUnicodeChar(std::string& s, unsigned cp) {
  // The six-byte form carries 31 bits, so a value with bit 31 set appends nothing.
  if (cp & 0x80000000u) return 0;
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
    return 1;
  }
  unsigned n;
  unsigned char lead;
  if (cp < 0x800) {
    n = 2;
    lead = 0xC0;
  } else if (cp <= 0xFFFF) {
    n = 3;
    lead = 0xE0;
  } else if (cp <= 0x1FFFFF) {
    n = 4;
    lead = 0xF0;
  } else if (cp <= 0x3FFFFFF) {
    n = 5;
    lead = 0xF8;
  } else {
    n = 6;
    lead = 0xFC;
  }
  char out[6];
  // Fills from the last byte backwards, six bits at a time, leaving the lead byte's bits in cp:
  // 0x20AC becomes 0xE2 0x82 0xAC.
  for (unsigned i = n - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (cp & 0x3F));
    cp >>= 6;
  }
  out[0] = static_cast<char>(lead | cp);
  s.append(out, n);
  return n;
}

int readBlock(int fd, void* buf, unsigned size) {
  char* p = static_cast<char*>(buf);
  unsigned got = 0;
  while (got < size) {
    ssize_t r = ::read(fd, p + got, size - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // End of file: the count returned may be less than size.
    if (r == 0) break;
    got += static_cast<unsigned>(r);
  }
  return static_cast<int>(got);
}

int writeBlock(int fd, const void* buf, unsigned len) {
  const char* p = static_cast<const char*>(buf);
  unsigned done = 0;
  while (done < len) {
    ssize_t r = ::write(fd, p + done, len - done);
    if (r < 0 && errno == EINTR) continue;
    // Treating 0 as failure keeps the loop from spinning without progress.
    if (r <= 0) return -1;
    done += static_cast<unsigned>(r);
  }
  return static_cast<int>(len);
}

FILE* fopenUTF8(const char* path, const char* mode) {
  return std::fopen(path, mode);
}

FILE* fopen64UTF8(const char* path, const char* mode) {
  return ::fopen64(path, mode);
}

int unlinkUTF8(const char* path) {
  return ::unlink(path);
}

void ofOpenUTF8(std::ofstream& f, const char* path, std::ios::openmode m) {
  try {
    f.open(path, m | std::ios::out);
    if (f.is_open())
      f.clear();
    else
      f.setstate(std::ios::failbit);
  } catch (const std::exception&) {
    // setstate itself throws when the stream has exceptions enabled, but only after setting the
    // bit, so callers can test the state.
    try {
      f.setstate(std::ios::failbit);
    } catch (const std::exception&) {
    }
  }
}

void ifOpenUTF8(std::ifstream& f, const char* path, std::ios::openmode m) {
  try {
    f.open(path, m | std::ios::in);
    if (f.is_open())
      f.clear();
    else
      f.setstate(std::ios::failbit);
  } catch (const std::exception&) {
    try {
      f.setstate(std::ios::failbit);
    } catch (const std::exception&) {
    }
  }
}

std::string& catPath(std::string& path) {
  // An empty path stays empty, so joining a relative name to it does not move that name under the
  // root.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path;
}

std::string& catPath(std::string& path, const char* name) {
  catPath(path);
  if (name) path.append(name);
  return path;
}

} // namespace Utils
