#include "Auth/AutoHTTP.h"

#include "Auth/BaseHTTP.h"
#include "Auth/NTLM.h"
#include "Log/Log.h"

#include <strings.h>

#include <cstring>

namespace Auth {

namespace {

bool equalsIC(const Utils::EString& s, const char* word) {
  const size_t n = strlen(word);
  return s.length() == n && strncasecmp(s.data(), word, n) == 0;
}

} // namespace

AutoHTTP::AutoHTTP(const std::string& user_, const std::string& password_)
    : user(user_), password(password_), challenged(false), selectedScheme(None) {}

AutoHTTP::~AutoHTTP() = default;

void AutoHTTP::hlpResponseStatusLine(const Utils::EString&, unsigned status,
                                     const Utils::EString&) {
  if (status == 401) challenged = true;
}

void AutoHTTP::hlpResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value) {
  if (!challenged || !equalsIC(name, "WWW-Authenticate")) return;
  Utils::EString scheme = value.subStrBeforeLR(' ');
  if (scheme.empty()) scheme = value;
  int rank = None;
  if (equalsIC(scheme, "BASIC")) {
    if (!basicAllowed) {
      VXLOG(Log::WRN, "HTTPLoader[%p] Basic authentication refused over plain http",
            static_cast<void*>(loader));
      return;
    }
    rank = Basic;
  } else if (equalsIC(scheme, "NTLM"))
    rank = Ntlm;
  else {
    VXLOG(Log::WRN, "Unsuported HTTP auth method [%.*s]", static_cast<int>(scheme.length()),
          scheme.data());
    return;
  }
  if (rank > selectedScheme) {
    selectedScheme = rank;
    VXLOG(Log::INF, "HTTPLoader[%p] select HTTP auth method [%.*s]", static_cast<void*>(loader),
          static_cast<int>(scheme.length()), scheme.data());
  }
}

bool AutoHTTP::hlpResponseHeaderParsed() {
  if (!challenged) return true;
  if (selectedScheme == Basic || selectedScheme == Ntlm) {
    ASIO::HTTPLoader* l = loader;
    l->doRestart(true);
    ASIO::HTTPLoader::Plugin* next;
    if (selectedScheme == Basic)
      next = new BaseHTTP(user, password);
    else
      next = new NTLM4HTTPLoader(user, password);
    // This plug-in is destroyed later, on the loop.
    l->replacePlugin(next, true);
    return false;
  }
  VXLOG(Log::FLT, "HTTPLoader[%p] auth method not selected", static_cast<void*>(loader));
  return true;
}

} // namespace Auth
