/*
 * Parses and cuts text through views that do not own their bytes. Cutting moves the start pointer
 * or shortens the length, and substrings are new views into the same memory, so the text must
 * outlive them all. Number methods share a few templates: the "to" forms take every byte as a
 * digit, while the "parse" forms stop at the first byte that is not one. Searches report a missing
 * match as npos, which the cutting methods turn into false with the view unchanged, and the
 * substring methods into an empty view.
 */
#include "Utils/EString.h"

#include <cctype>
#include <ostream>
#include <strings.h>

namespace Utils {

const ConstString ZeroString("");

namespace {

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A negative n means the pattern ends at a NUL and is measured here; a null pattern then counts as
// empty.
inline unsigned patternLength(const char* p, int n) {
  if (n >= 0) return static_cast<unsigned>(n);
  return p ? static_cast<unsigned>(std::strlen(p)) : 0u;
}

// Unsigned accumulation so that overflow wraps instead of being undefined.
template <class U> U accumulate(const char* p, const char* e, bool checkDigits) {
  // For "12a" the checked form stops at 12, while the unchecked form goes on with 'a' - '0' = 49
  // and gives 169.
  U v = 0;
  for (; p < e; ++p) {
    if (checkDigits && !isDigit(*p)) break;
    v = v * 10u + static_cast<U>(static_cast<unsigned char>(*p) - '0');
  }
  return v;
}

template <class S, class U> S signedValue(const char* p, unsigned len, bool checkDigits) {
  const char* e = p + len;
  bool neg = false;
  if (p < e && *p == '-') {
    neg = true;
    ++p;
  }
  U v = accumulate<U>(p, e, checkDigits);
  // Negated while still unsigned, so the lowest value works: "-2147483648" accumulates 2147483648,
  // which does not fit a positive int but converts to the right negative one.
  if (neg) v = U(0) - v;
  return static_cast<S>(v);
}

// Stops at the first character that is not a hex digit, so a "0x" prefix yields 0. Extra digits
// push the top ones out: "123456789" in 32 bits gives 0x23456789.
template <class U> U hexValueOf(const char* p, unsigned len) {
  U v = 0;
  for (const char* e = p + len; p < e; ++p) {
    int h = hexValue(*p);
    if (h < 0) break;
    v = (v << 4) | static_cast<U>(h);
  }
  return v;
}

} // namespace

unsigned EString::findChar(char c) const {
  if (!m_uLen) return npos;
  const void* f = std::memchr(m_pData, c, m_uLen);
  return f ? static_cast<unsigned>(static_cast<const char*>(f) - m_pData) : npos;
}

unsigned EString::findChars(const char* set, int setLen) const {
  // Zero or a negative setLen means the set is NUL-terminated; a null set then finds nothing.
  unsigned n = setLen > 0 ? static_cast<unsigned>(setLen) : set ? unsigned(std::strlen(set)) : 0u;
  if (!n) return npos;
  for (unsigned i = 0; i < m_uLen; ++i)
    if (std::memchr(set, m_pData[i], n)) return i;
  return npos;
}

// A sign is not a digit, so "-5" is not a number here, and neither is empty text.
bool EString::isNumber() const {
  if (!m_uLen) return false;
  for (unsigned i = 0; i < m_uLen; ++i)
    if (!isDigit(m_pData[i])) return false;
  return true;
}

int EString::toInt() const {
  return signedValue<int, uint32_t>(m_pData, m_uLen, false);
}
int64_t EString::toInt64() const {
  return signedValue<int64_t, uint64_t>(m_pData, m_uLen, false);
}
int EString::parseInt() const {
  return signedValue<int, uint32_t>(m_pData, m_uLen, true);
}
int64_t EString::parseInt64() const {
  return signedValue<int64_t, uint64_t>(m_pData, m_uLen, true);
}
unsigned EString::toUnsigned() const {
  return accumulate<uint32_t>(m_pData, m_pData + m_uLen, false);
}
uint64_t EString::toU64() const {
  return accumulate<uint64_t>(m_pData, m_pData + m_uLen, false);
}
unsigned EString::parseUnsigned() const {
  return accumulate<uint32_t>(m_pData, m_pData + m_uLen, true);
}
uint64_t EString::parseU64() const {
  return accumulate<uint64_t>(m_pData, m_pData + m_uLen, true);
}

// Removes the digits it reads: "42;x" returns 42 and leaves ";x". With no leading digit it returns
// 0 and the view stays as it was, so compare lengths to tell that from a real zero.
unsigned EString::lcutUnsigned() {
  unsigned v = 0, i = 0;
  for (; i < m_uLen && isDigit(m_pData[i]); ++i)
    v = v * 10u + unsigned(m_pData[i] - '0');
  m_pData += i;
  m_uLen -= i;
  return v;
}

uint64_t EString::lcutU64() {
  uint64_t v = 0;
  unsigned i = 0;
  for (; i < m_uLen && isDigit(m_pData[i]); ++i)
    v = v * 10u + uint64_t(m_pData[i] - '0');
  m_pData += i;
  m_uLen -= i;
  return v;
}

unsigned EString::parseHex() const {
  return hexValueOf<uint32_t>(m_pData, m_uLen);
}
uint64_t EString::parseHex64() const {
  return hexValueOf<uint64_t>(m_pData, m_uLen);
}

// Skips everything but digits, so "+1 (23) 4" gives 1234. Leading zeros are lost.
uint64_t EString::phoneNumber2U64() const {
  uint64_t v = 0;
  for (unsigned i = 0; i < m_uLen; ++i)
    if (isDigit(m_pData[i])) v = v * 10u + uint64_t(m_pData[i] - '0');
  return v;
}

bool EString::startWith(const char* z) const {
  // An empty view fails here even for an empty pattern, whereas the form with a length accepts
  // that pair.
  if (!m_uLen) return false;
  return startWith(z, static_cast<int>(patternLength(z, -1)));
}

bool EString::startWithIC(const char* z) const {
  if (!m_uLen) return false;
  unsigned n = patternLength(z, -1);
  if (n > m_uLen) return false;
  for (unsigned i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(m_pData[i])) !=
        std::toupper(static_cast<unsigned char>(z[i])))
      return false;
  return true;
}

bool EString::startWith(const char* p, int n) const {
  unsigned len = patternLength(p, n);
  // The length test comes first so memcmp stays inside the view; an empty pattern matches without
  // touching either pointer.
  return m_uLen >= len && (len == 0 || std::memcmp(m_pData, p, len) == 0);
}

bool EString::endWith(const char* p, int n) const {
  unsigned len = patternLength(p, n);
  return m_uLen >= len && (len == 0 || std::memcmp(m_pData + m_uLen - len, p, len) == 0);
}

namespace {

// First start position of the pattern (npos when absent); every position up
// to and including length - patternLength is examined.
unsigned findPattern(const char* d, unsigned len, const char* p, unsigned n) {
  // An empty pattern is found at the start, so have("") is true even for an empty view.
  if (n == 0) return 0;
  if (n > len) return EString::npos;
  const void* f = memmem(d, len, p, n);
  return f ? static_cast<unsigned>(static_cast<const char*>(f) - d) : EString::npos;
}

unsigned rfindPattern(const char* d, unsigned len, const char* p, unsigned n) {
  // Seen from the right, an empty pattern is found at the very end.
  if (n == 0) return len;
  if (n > len) return EString::npos;
  // The decrement inside the test lets the unsigned index reach 0 without wrapping. For "abcab"
  // and "ab", i starts at 3 and matches there at once.
  for (unsigned i = len - n + 1; i-- > 0;)
    if (d[i] == p[0] && std::memcmp(d + i, p, n) == 0) return i;
  return EString::npos;
}

} // namespace

bool EString::have(const char* p, int n) const {
  return findPattern(m_pData, m_uLen, p, patternLength(p, n)) != npos;
}

// Drops everything up to and including the first c.
bool EString::lcutToChar(char c) {
  unsigned i = findChar(c);
  if (i == npos) return false;
  m_pData += i + 1;
  m_uLen -= i + 1;
  return true;
}

bool EString::lcut(const char* z) {
  if (!m_uLen) return false;
  return lcut(z, patternLength(z, -1));
}

bool EString::lcut(const char* p, unsigned n) {
  if (!startWith(p, static_cast<int>(n))) return false;
  m_pData += n;
  m_uLen -= n;
  return true;
}

// Cuts at the last c, and rcutFromChar at the first; both drop c as well. From "a/b/c" this leaves
// "a/b", the other "a".
bool EString::rcutToChar(char c) {
  if (!m_uLen) return false;
  const void* f = memrchr(m_pData, c, m_uLen);
  if (!f) return false;
  m_uLen = static_cast<unsigned>(static_cast<const char*>(f) - m_pData);
  return true;
}

bool EString::rcutFromChar(char c) {
  unsigned i = findChar(c);
  if (i == npos) return false;
  m_uLen = i;
  return true;
}

bool EString::rcut(const char* p, int n) {
  unsigned len = patternLength(p, n);
  if (!endWith(p, static_cast<int>(len))) return false;
  m_uLen -= len;
  return true;
}

EString EString::lsplit(char c) {
  unsigned i = findChar(c);
  // Without a separator the whole text is the last piece and the view is emptied, which lets a
  // caller loop until it is empty. In such a loop "a," yields only "a", because nothing remains
  // after the comma.
  if (i == npos) {
    EString all = *this;
    clear();
    return all;
  }
  EString head(m_pData, i);
  m_pData += i + 1;
  m_uLen -= i + 1;
  return head;
}

void EString::ltrim() {
  while (m_uLen && isBlank(*m_pData)) {
    ++m_pData;
    --m_uLen;
  }
}

void EString::rtrim() {
  while (m_uLen && isBlank(m_pData[m_uLen - 1]))
    --m_uLen;
}

EString EString::subStrAfterLR(char c) const {
  unsigned i = findChar(c);
  return i == npos ? EString() : EString(m_pData + i + 1, m_uLen - i - 1);
}

EString EString::subStrAfterRL(char c) const {
  if (!m_uLen) return EString();
  const void* f = memrchr(m_pData, c, m_uLen);
  if (!f) return EString();
  unsigned i = static_cast<unsigned>(static_cast<const char*>(f) - m_pData);
  return EString(m_pData + i + 1, m_uLen - i - 1);
}

EString EString::subStrBeforeLR(char c) const {
  // A separator at index 0 would give an empty name: it does not count.
  if (m_uLen < 2) return EString();
  // The search starts at index 1 but the length counts from index 0, so ":a:b" split at ':' gives
  // ":a".
  const void* f = std::memchr(m_pData + 1, c, m_uLen - 1);
  return f ? EString(m_pData, static_cast<unsigned>(static_cast<const char*>(f) - m_pData))
           : EString();
}

EString EString::subStrBeforeRL(char c) const {
  if (!m_uLen) return EString();
  const void* f = memrchr(m_pData, c, m_uLen);
  return f ? EString(m_pData, static_cast<unsigned>(static_cast<const char*>(f) - m_pData))
           : EString();
}

EString EString::subStrAfterLR(const char* p, int n) const {
  unsigned len = patternLength(p, n);
  unsigned i = findPattern(m_pData, m_uLen, p, len);
  // An empty pattern returns the whole view here, but an empty one in the search from the right.
  return i == npos ? EString() : EString(m_pData + i + len, m_uLen - i - len);
}

EString EString::subStrAfterRL(const char* p, int n) const {
  unsigned len = patternLength(p, n);
  unsigned i = rfindPattern(m_pData, m_uLen, p, len);
  return i == npos ? EString() : EString(m_pData + i + len, m_uLen - i - len);
}

EString EString::subStrBeforeLR(const char* p, int n) const {
  unsigned i = findPattern(m_pData, m_uLen, p, patternLength(p, n));
  return i == npos ? EString() : EString(m_pData, i);
}

EString EString::fileNameFromPath() const {
  for (unsigned i = m_uLen; i-- > 0;) {
    if (m_pData[i] == '/' || m_pData[i] == '\\') {
      // A path ending in a separator has no last name, so "dir/" comes back whole.
      if (i + 1 == m_uLen) return *this;
      return EString(m_pData + i + 1, m_uLen - i - 1);
    }
  }
  return *this;
}

// Appends to out without clearing it. A maxParts of 0 or 1 means no limit. An empty piece after a
// final separator is not added, even when skipEmpty is false: "a," gives just "a".
void EString::split(char c, std::vector<EString>& out, bool skipEmpty, unsigned maxParts) const {
  if (!m_uLen) return;
  const bool limited = maxParts > 1;
  unsigned allowance = maxParts;
  const char* start = m_pData;
  const char* const e = m_pData + m_uLen;
  for (const char* p = m_pData; p < e; ++p) {
    if (*p != c) continue;
    EString piece(start, static_cast<unsigned>(p - start));
    start = p + 1;
    // Skipped pieces do not use up the allowance.
    if (piece.empty() && skipEmpty) continue;
    out.push_back(piece);
    if (limited) {
      // One part is left, so the rest goes in unsplit: "a,b,c" with maxParts 2 gives "a" and
      // "b,c".
      if (allowance == 2) {
        if (start < e) out.emplace_back(start, static_cast<unsigned>(e - start));
        return;
      }
      --allowance;
    }
  }
  if (start < e) out.emplace_back(start, static_cast<unsigned>(e - start));
}

// Compares bytes as unsigned values, not by locale; when one text begins the other, the shorter
// sorts first.
bool EString::operator<(const EString& o) const {
  unsigned n = m_uLen < o.m_uLen ? m_uLen : o.m_uLen;
  int r = n ? std::memcmp(m_pData, o.m_pData, n) : 0;
  return r < 0 || (r == 0 && m_uLen < o.m_uLen);
}

std::ostream& operator<<(std::ostream& os, const EString& s) {
  if (s.length()) os.write(s.data(), s.length());
  return os;
}

// Writes digits from the end of the buffer backwards, then points the view at the first one. The
// loop body runs before the test so that 0 yields "0".
void UInt2Str::setNumber(unsigned long n) {
  char* e = m_buf + sizeof(m_buf);
  char* p = e;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n && p > m_buf);
  set(p, static_cast<unsigned>(e - p));
}

unsigned ChrIterator::lcutU32() {
  unsigned v = 0;
  while (m_cur < m_end && isDigit(*m_cur))
    v = v * 10u + unsigned(*m_cur++ - '0');
  return v;
}

unsigned ChrIterator::lcutHex32() {
  unsigned v = 0;
  int h;
  // The character that ends the number is not consumed, so the caller can examine it next.
  while (m_cur < m_end && (h = hexValue(*m_cur)) >= 0) {
    v = (v << 4) | unsigned(h);
    ++m_cur;
  }
  return v;
}

void ChrIterator::skipSpaces() {
  while (m_cur < m_end && isBlank(*m_cur))
    ++m_cur;
}

bool ChrIterator::lcutIC(const EString& s) {
  // Must come before the comparison, which could otherwise read past m_end.
  if (s.length() > remaining()) return false;
  if (s.length() && strncasecmp(m_cur, s.data(), s.length()) != 0) return false;
  m_cur += s.length();
  return true;
}

} // namespace Utils
