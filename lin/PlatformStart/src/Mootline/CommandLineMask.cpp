#include "Mootline/CommandLineMask.h"

#include <cctype>
#include <cstring>

namespace os {

const char* const kCommandLineMask = "***";

namespace {

// Long options whose values are credentials: the join password, the host's
// security token, the shared configuration token and the identity tokens.
const char* const kSecretLong[] = {"pwd", "s1", "st", "shared_token", "identity"};
// Every other long option: a single-dash word naming one of them is read as
// that long option, never as a cluster of short ones.
const char* const kOtherLong[] = {"host", "studio",         "join",        "phone",
                                  "help", "locale",         "user_locale", "media",
                                  "sbc",  "config",         "restart",     "spc_call_to",
                                  "tel",  "simulate_crash", "ui",          "gfx_engine"};
// Short options: those that take the rest of their word (or the next words)
// as value, the secret ones among them, and the flags.
const char kShortWithValue[] = "jnemustir";
const char kShortSecret[] = "stir";
const char kShortFlags[] = "hlpb";

bool listed(const std::string& name, const char* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (name == list[i]) return true;
  return false;
}

bool secretLong(const std::string& name) {
  return listed(name, kSecretLong, sizeof kSecretLong / sizeof *kSecretLong);
}
bool knownLong(const std::string& name) {
  return secretLong(name) || listed(name, kOtherLong, sizeof kOtherLong / sizeof *kOtherLong);
}

struct Reading {
  bool secret = false;
  // Where the value joined to the option word starts (npos: none).
  size_t inlineValue = std::string::npos;
};

// The option name of a long form ends at "=" or a blank (an argument that
// holds a blank is still one word for the parser).
size_t nameEnd(const std::string& arg, size_t from) {
  size_t end = from;
  while (end < arg.size() && arg[end] != '=' && !std::isspace(static_cast<unsigned char>(arg[end])))
    ++end;
  return end;
}

Reading readOption(const std::string& arg) {
  Reading r;
  if (arg.size() < 2 || arg[0] != '-') return r;
  if (arg[1] == '-') {
    const size_t end = nameEnd(arg, 2);
    r.secret = secretLong(arg.substr(2, end - 2));
    if (r.secret && end < arg.size()) r.inlineValue = end + 1;
    return r;
  }
  // A single dash: a long option in disguise when the name is one.
  const size_t end = nameEnd(arg, 1);
  const std::string name = arg.substr(1, end - 1);
  if (knownLong(name)) {
    r.secret = secretLong(name);
    if (r.secret && end < arg.size()) r.inlineValue = end + 1;
    return r;
  }
  // Otherwise a cluster of short options: flags, then at most one option
  // that takes the rest of the word as its value.
  for (size_t at = 1; at < arg.size(); ++at) {
    const char c = arg[at];
    if (std::strchr(kShortFlags, c)) continue;
    if (c != '\0' && std::strchr(kShortWithValue, c)) {
      r.secret = std::strchr(kShortSecret, c) != nullptr;
      if (r.secret && at + 1 < arg.size()) r.inlineValue = at + 1;
    }
    break;
  }
  return r;
}

} // namespace

std::string masked_command_line(const std::vector<std::string>& arguments) {
  std::string text;
  bool maskingValues = false;
  for (const std::string& arg : arguments) {
    std::string shown = arg;
    const size_t link = arg.find("://");
    if (link != std::string::npos) {
      // A launch link carries options in its path as well as its query.
      shown = arg.substr(0, link + 3) + kCommandLineMask;
      maskingValues = false;
    } else if (!arg.empty() && arg[0] == '-') {
      const Reading r = readOption(arg);
      maskingValues = r.secret;
      if (r.inlineValue != std::string::npos)
        shown = arg.substr(0, r.inlineValue) + kCommandLineMask;
    } else if (maskingValues) {
      shown = kCommandLineMask;
    }
    text += shown;
    text += ' ';
  }
  return text;
}

} // namespace os
