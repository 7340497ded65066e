#pragma once

// Non-owning string views and their small companions. Nothing here allocates:
// every cut, split and search only moves a pointer and a length.

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <vector>

namespace Utils {

class EString {
public:
  static constexpr unsigned npos = 0xFFFFFFFFu;

  EString() : m_pData(nullptr), m_uLen(0) {}
  EString(const char* p, unsigned len) : m_pData(p), m_uLen(len) {}
  // NUL-terminated text; a null pointer gives the empty view.
  EString(const char* z) : m_pData(z), m_uLen(z ? static_cast<unsigned>(std::strlen(z)) : 0) {}
  EString(const std::string& s) : m_pData(s.data()), m_uLen(static_cast<unsigned>(s.size())) {}

  const char* data() const { return m_pData; }
  unsigned length() const { return m_uLen; }
  unsigned size() const { return m_uLen; }
  bool empty() const { return m_uLen == 0; }
  bool isNull() const { return m_pData == nullptr; }
  const char* begin() const { return m_pData; }
  const char* end() const { return m_pData + m_uLen; }
  char operator[](unsigned i) const { return m_pData[i]; }

  void set(const char* p, unsigned len) {
    m_pData = p;
    m_uLen = len;
  }
  void clear() { set(nullptr, 0); }
  std::string str() const { return m_uLen ? std::string(m_pData, m_uLen) : std::string(); }

  // Searching (npos when absent).
  unsigned findChar(char c) const;
  // setLen 0 means strlen(set).
  unsigned findChars(const char* set, int setLen = 0) const;

  // Numbers. The to* forms take every character as a digit without checking;
  // the parse* forms stop at the first non-digit. Overflow wraps.
  bool isNumber() const;
  int toInt() const;
  int64_t toInt64() const;
  int parseInt() const;
  int64_t parseInt64() const;
  unsigned toUnsigned() const;
  uint64_t toU64() const;
  unsigned parseUnsigned() const;
  uint64_t parseU64() const;
  unsigned lcutUnsigned();
  uint64_t lcutU64();
  unsigned parseHex() const;
  uint64_t parseHex64() const;
  uint64_t phoneNumber2U64() const;

  // Prefixes and suffixes.
  bool startWith(const char* z) const;
  bool startWithIC(const char* z) const;
  bool startWith(const char* p, int n) const;
  // n < 0 means strlen(p).
  bool endWith(const char* p, int n = -1) const;
  bool have(const char* p, int n = -1) const;

  // Cutting in place.
  bool lcutToChar(char c);
  bool lcut(const char* z);
  bool lcut(const char* p, unsigned n);
  bool rcutToChar(char c);
  bool rcutFromChar(char c);
  // n < 0 means strlen(p).
  bool rcut(const char* p, int n = -1);
  EString lsplit(char c);
  void ltrim();
  void rtrim();
  void trim() {
    ltrim();
    rtrim();
  }

  // Sub-views ((null, 0) when there is no match).
  EString subStrAfterLR(char c) const;
  EString subStrAfterRL(char c) const;
  EString subStrBeforeLR(char c) const;
  EString subStrBeforeRL(char c) const;
  EString subStrAfterLR(const char* p, int n = -1) const;
  EString subStrAfterRL(const char* p, int n = -1) const;
  EString subStrBeforeLR(const char* p, int n = -1) const;
  EString fileNameFromPath() const;

  // maxParts 0 or 1: no limit.
  void split(char c, std::vector<EString>& out, bool skipEmpty = false,
             unsigned maxParts = 0) const;

  bool operator==(const EString& o) const {
    return m_uLen == o.m_uLen && (m_uLen == 0 || std::memcmp(m_pData, o.m_pData, m_uLen) == 0);
  }
  bool operator==(const std::string& s) const { return *this == EString(s); }
  bool operator==(const char* z) const { return *this == EString(z); }
  bool operator!=(const EString& o) const { return !(*this == o); }
  bool operator!=(const std::string& s) const { return !(*this == s); }
  bool operator!=(const char* z) const { return !(*this == z); }
  // Byte order, shorter first on a common prefix (for ordered maps).
  bool operator<(const EString& o) const;

protected:
  const char* m_pData;
  unsigned m_uLen;
};

std::ostream& operator<<(std::ostream& os, const EString& s);

// An EString that owns its text.
class ConstString : public EString {
public:
  ConstString() : EString(), m_str() { point(); }
  ConstString(const char* z) : EString(), m_str(z ? z : "") { point(); }
  ConstString(const char* p, unsigned len) : EString(), m_str(p, len) { point(); }
  explicit ConstString(const std::string& s) : EString(), m_str(s) { point(); }
  ConstString(const ConstString& o) : EString(), m_str(o.m_str) { point(); }
  ConstString& operator=(const ConstString& o) {
    m_str = o.m_str;
    point();
    return *this;
  }

  const std::string& str() const { return m_str; }
  const char* c_str() const { return m_str.c_str(); }

private:
  void point() { set(m_str.data(), static_cast<unsigned>(m_str.size())); }
  std::string m_str;
};

// The empty ConstString ("").
extern const ConstString ZeroString;

// Decimal digits of a number, held inside the object (no NUL is written).
class UInt2Str : public EString {
public:
  UInt2Str() { setNumber(0); }
  explicit UInt2Str(unsigned long n) { setNumber(n); }
  UInt2Str(const UInt2Str& o) { copyFrom(o); }
  UInt2Str& operator=(const UInt2Str& o) {
    copyFrom(o);
    return *this;
  }
  void setNumber(unsigned long n);

private:
  void copyFrom(const UInt2Str& o) {
    std::memcpy(m_buf, o.m_buf, sizeof(m_buf));
    set(m_buf + (o.m_pData - o.m_buf), o.m_uLen);
  }
  char m_buf[20];
};

// A cursor over a character range [current, end).
class ChrIterator {
public:
  ChrIterator(const char* b, const char* e) : m_cur(b), m_end(e) {}
  explicit ChrIterator(const EString& s) : m_cur(s.data()), m_end(s.data() + s.length()) {}

  const char* current() const { return m_cur; }
  const char* end() const { return m_end; }
  bool atEnd() const { return m_cur >= m_end; }
  unsigned remaining() const { return atEnd() ? 0u : static_cast<unsigned>(m_end - m_cur); }
  EString rest() const { return EString(m_cur, remaining()); }
  void skip(unsigned n) { m_cur += n < remaining() ? n : remaining(); }

  // Decimal digits from the current position (0 and no advance without one).
  unsigned lcutU32();
  unsigned lcutHex32();
  // Past spaces, tabs, CR and LF.
  void skipSpaces();
  // Past s when the rest begins with it ignoring case.
  bool lcutIC(const EString& s);

private:
  const char* m_cur;
  const char* m_end;
};

} // namespace Utils
