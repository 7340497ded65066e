/*
 * Finds the sign-in pages by searching the desktop's window titles with two regular expressions,
 * in two stages kept apart by login_time. login stores the patterns and sets login_time to -1,
 * which means that the authorization page is still awaited. Each get_access_token call reads the
 * titles afresh. The first stage takes login_time from the matching title's "_t" value and returns
 * nothing; later calls search for the result page and return its title, unless its "_t" is lower
 * than login_time. The caller therefore has to call repeatedly.
 */
#include "SSO.h"

#include "Log/Log.h"
#include "MonitorsList.h"
#include "SDK/SdkAPI.h"
#include "SharedItemsList.h"
#include "proxies/ScreenCaptureProxy.h"

#include <cerrno>
#include <cstdlib>
#include <list>
#include <regex>
#include <vector>

namespace SSO {
namespace {

// Empty pieces are kept and text without the separator comes back whole, so the result has at
// least one element: "_t=" gives "_t" and "".
std::vector<std::string> split(const std::string& text, char at) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t to = text.find(at, from);
    parts.push_back(text.substr(from, to == std::string::npos ? std::string::npos : to - from));
    if (to == std::string::npos) return parts;
    from = to + 1;
  }
}

bool validUtf8(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    size_t n;
    // The lowest code point that needs this many bytes. It rejects overlong forms: C0 80 decodes
    // to 0, which is below 0x80.
    unsigned min;
    if (c < 0x80) {
      ++p;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      min = 0x10000;
    } else {
      return false;
    }
    // The sequence needs n + 1 bytes. E2 82 at the end of the text leaves 2 with n = 2 and is
    // refused before the loop could read past the end.
    if (static_cast<size_t>(end - p) <= n) return false;
    // The mask keeps the lead byte's payload, 0x0F for n = 2. E2 82 AC goes from 0x2 to 0x82 to
    // 0x20AC.
    unsigned cp = c & (0x3F >> n);
    for (size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += n + 1;
  }
  return true;
}

// The titles of the windows on each monitor, in the capture's order.
std::vector<std::string> windowTitles() {
  std::vector<std::string> titles;
  boost::shared_ptr<tvrq::capture::ScreenCapture> capture = SdkAPI::instance()->screenCapture();
  if (!capture) return titles;
  SharedItemsList* items = capture->sharedItems();
  MonitorsList* monitors = capture->monitors();
  capture->refresh();
  if (!items || !monitors) return titles;
  // The loop works on a copy of the monitors, taken after the refresh, and passes pointers into
  // that copy.
  const std::vector<MonitorInfo> list = monitors->monitors;
  for (const MonitorInfo& m : list) {
    std::list<SharedItemInfo*> windows;
    items->getWindowsOnMonitor(windows, &m);
    for (const SharedItemInfo* w : windows)
      titles.push_back(w->name);
  }
  return titles;
}

} // namespace

std::string get_time_from_url(const std::string& url) {
  const std::vector<std::string> pieces = split(url, '?');
  if (pieces.size() < 2) return std::string();
  for (const std::string& parameter : split(pieces[1], '&')) {
    const std::vector<std::string> parts = split(parameter, '=');
    // From "page?a=1&_t=1700 - Browser" this returns "1700 - Browser"; parse_time then ignores the
    // tail.
    if (parts.size() >= 2 && parts[0] == "_t") return parts[1];
  }
  return std::string();
}

bool parse_time(const std::string& text, int64_t& value) {
  // strtoll stops at a NUL; the text is the query's, which may hold one.
  const std::string copy(text.c_str());
  const char* begin = copy.c_str();
  // The blanks are skipped by hand so that the digit test sees the character where the number
  // starts. Without that test, text with no digits would need telling apart from a real 0.
  while (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))
    ++begin;
  const char* digits = begin + ((*begin == '+' || *begin == '-') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // taken for this call's.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(begin, &end, 10);
  if (errno == ERANGE || end == begin) return false;
  value = v;
  return true;
}

bool scannable_title(const std::string& title) {
  return title.size() <= Controller::MaxTitleBytes && validUtf8(title);
}

void Controller::login(const std::string& auth, const std::string& loginPattern) {
  VXLOG(Log::EVT, "[SSO] login auth_token = %s login_token = %s", auth.c_str(),
        loginPattern.c_str());
  auth_token = auth;
  login_token = loginPattern;
  login_time = -1;
}

std::string Controller::get_access_token() {
  VXLOG(Log::EVT, "[SSO] try get_access_token");
  const bool waitingForLogin = login_time < 0;
  std::regex pattern;
  try {
    // The patterns are compiled here and not in login, so a malformed one shows up as an empty
    // result on each call.
    pattern = std::regex(waitingForLogin ? login_token : auth_token, std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    VXLOG(Log::WRN, "[SSO] get_access_token bad pattern: %s", e.what());
    return std::string();
  }
  for (const std::string& title : windowTitles()) {
    if (!scannable_title(title)) continue;
    bool match = false;
    try {
      match = std::regex_search(title, pattern);
    } catch (const std::regex_error& e) {
      // A search can also fail while matching, for example when it grows too complex; that costs
      // this title only.
      VXLOG(Log::WRN, "[SSO] get_access_token pattern failed on a title: %s", e.what());
      continue;
    }
    if (!match) continue;
    // The first matching title decides the call: whatever its time stamp leads to, the titles
    // after it are not looked at.
    const std::string t = get_time_from_url(title);
    int64_t value = -1;
    if (!t.empty() && !parse_time(t, value)) {
      VXLOG(Log::WRN, "[SSO] get_access_token invalid time stamp in a title");
      return std::string();
    }
    if (waitingForLogin) {
      // A match without "_t" leaves login_time at -1, so the next call looks for the authorization
      // page again.
      if (!t.empty()) login_time = value;
      VXLOG(Log::EVT, "[SSO] get_access_token logged in %lld", static_cast<long long>(login_time));
      return std::string();
    }
    // With login_time 1700, a page stamped 1699 belongs to an earlier sign-in and is refused,
    // while 1700 passes.
    if (!t.empty() && value < login_time) {
      VXLOG(Log::WRN, "[SSO] get_access_token invalid auth_time %lld login_time is %lld",
            static_cast<long long>(value), static_cast<long long>(login_time));
      return std::string();
    }
    VXLOG(Log::EVT, "[SSO] get_access_token succeeded");
    return title;
  }
  VXLOG(Log::EVT, "[SSO] get_access_token no token");
  return std::string();
}

} // namespace SSO
