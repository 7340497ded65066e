#pragma once

// Single sign-on by window title: the user signs in in the system browser,
// whose pages show their address (with its query) in their titles. The
// controller looks through the desktop's window titles for the
// authorization page, then for the page that carries the result, and hands
// that title to the scripts. GTK main thread.
//
// Any X client of the session can give a window such a title; the scripts
// that read the result page check what it carries with the web API.

#include <cstdint>
#include <string>

namespace SSO {

// The value of the first "_t" query parameter (between the first two "?"),
// or empty.
std::string get_time_from_url(const std::string& url);

// The leading decimal integer of a "_t" value (leading blanks skipped,
// anything after the digits ignored); false when there is none or it does
// not fit 64 bits.
bool parse_time(const std::string& text, int64_t& value);

// Whether a window title is looked at: at most 4 KiB of valid UTF-8.
bool scannable_title(const std::string& title);

class Controller {
public:
  // Titles longer than this are skipped: the standard library's regular
  // expressions recurse per character and would exhaust the stack.
  static const size_t MaxTitleBytes = 4096;

  // The pattern of the result page's title, then the authorization page's.
  void login(const std::string& auth_token, const std::string& login_token);
  // The whole title of the result page's window, or empty.
  std::string get_access_token();

private:
  std::string auth_token;
  std::string login_token;
  int64_t login_time = -1;
};

} // namespace SSO
