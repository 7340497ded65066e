/*
 * Checks single option values and turns the words of an option into fields of a ParsedValues. The
 * parsers that expect a pair of words leave the fields as they are when the count is wrong,
 * whereas a bad word in a complete pair clears what it would have set. parse_security_token writes
 * the same login and password as parse_credentials, and parse_identity the same map as
 * parse_access_token, so the caller's order decides which of them wins.
 */
#include "CommandLine/CommandLineValidation.h"

#include "Utils/EngineText.h"

#include <boost/lexical_cast.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/regex.hpp>

#include <iostream>

namespace {

bool holdsAnyOf(const std::string& text, const char* chars) {
  return text.find_first_of(chars) != std::string::npos;
}

// The pattern must cover the whole text, so a valid part inside a longer value does not count.
bool matchesWhole(const std::string& text, const char* pattern) {
  try {
    return boost::regex_match(text, boost::regex(pattern));
  } catch (const std::exception&) {
    // A text too complex for the matcher is no valid value.
    return false;
  }
}

} // namespace

bool is_password(const std::string& text) {
  return !text.empty();
}

bool is_meeting_id(const std::string& text) {
  return !text.empty();
}

bool is_phone_number(const std::string&) {
  return true;
}

// The limit counts bytes, so a UTF-8 name with accented letters reaches it before 40 characters.
// An empty name passes.
bool is_name(const std::string& text) {
  return text.size() <= 40 && !holdsAnyOf(text, "%\"&*");
}

// Unlike a name, a scheme may hold no blank: "--ui=https" passes, "--ui https" does not.
bool is_urlscheme(const std::string& text) {
  return text.size() <= 40 && !holdsAnyOf(text, " %\"&*");
}

bool is_joinPass(const std::string& text) {
  return text.size() >= 6 && text.size() <= 32 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

bool is_email(const std::string& text) {
  return text.size() <= 253 &&
         matchesWhole(text, "[a-zA-Z0-9_\\-\\.]+@([a-zA-Z0-9_\\-]+\\.)+[a-zA-Z]{2,4}");
}

bool is_login(const std::string& text) {
  return matchesWhole(text, "[a-zA-Z0-9_\\-\\.@]{1,}");
}

// The order of this list decides, not the position in the text: "callto:1 tel:2" gives "tel:".
std::string get_callscheme(const std::string& text) {
  for (const char* scheme : {"tel:", "callto:"})
    if (text.find(scheme) != std::string::npos) return scheme;
  return std::string();
}

// At most one of the four kinds may be given. Media needs a kind beside it: "join" with "media"
// passes, "media" alone fails.
bool validate_options(boost::program_options::variables_map& map) {
  int kinds = 0;
  for (const char* key : {"help", "host", "join", "studio"})
    kinds += map.count(key) ? 1 : 0;
  if (kinds > 1) return false;
  if (map.count("-s") && map.count("join")) return false;
  if (map.count("host") && map.count("pwd")) return false;
  if (kinds == 1) return true;
  return map.count("media") == 0;
}

// "%20" must become a blank before the check, because is_name refuses "%".
void parse_name(ParsedValues& values, const std::string& value) {
  std::string name = value;
  if (!name.empty()) {
    for (size_t at = name.find("%20"); at != std::string::npos; at = name.find("%20", at + 1))
      name.replace(at, 3, " ");
  }
  values.name = is_name(name) ? name : std::string();
}

void parse_credentials(ParsedValues& values, const std::vector<std::string>& words) {
  if (words.size() != 2) return;
  values.login = is_login(words[0]) ? words[0] : std::string();
  values.password = is_password(words[1]) ? words[1] : std::string();
}

// Only the first blank separates, so a password may hold blanks itself.
void parse_security_token(ParsedValues& values, const std::string& value) {
  std::string login, password;
  try {
    const std::string decoded = kvx::base64_2str(value);
    const size_t blank = decoded.find(' ');
    if (blank != std::string::npos) {
      login = decoded.substr(0, blank);
      password = decoded.substr(blank + 1);
    }
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
  // Without a usable pair, credentials stored earlier stay in force.
  if (login.empty() && password.empty()) return;
  values.login = is_login(login) ? login : std::string();
  values.password = is_password(password) ? password : std::string();
}

namespace {

// Two words: the token that stands for the account, then the access token.
void setIdentity(ParsedValues& values, const char* version, const char* firstKey,
                 const std::vector<std::string>& words) {
  if (words.size() != 2) return;
  // Clearing first keeps the key of the other identity form from staying behind.
  values.identity.clear();
  values.identity["version"] = version;
  values.identity[firstKey] = words[0];
  values.identity["access_token"] = words[1];
}

} // namespace

void parse_access_token(ParsedValues& values, const std::vector<std::string>& words) {
  setIdentity(values, "3", "subscription_id", words);
}

void parse_identity(ParsedValues& values, const std::vector<std::string>& words) {
  setIdentity(values, "4", "refresh_token", words);
}

void parse_session(ParsedValues& values, const std::vector<std::string>& words) {
  if (words.size() != 2) return;
  // The converter takes a sign and wraps "-1" round to the largest value;
  // only plain decimal digits are a session number.
  for (const std::string& word : words) {
    // An empty word gets past this test and fails in the conversion below.
    if (word.find_first_not_of("0123456789") != std::string::npos) {
      values.session_id = 0;
      values.session_key = 0;
      return;
    }
  }
  try {
    values.session_id = boost::lexical_cast<unsigned int>(words[0]);
    values.session_key = boost::lexical_cast<unsigned int>(words[1]);
  } catch (const boost::bad_lexical_cast&) {
    // The first number may already be stored when the second one overflows, so both are reset.
    values.session_id = 0;
    values.session_key = 0;
  }
}

void parse_media(ParsedValues& values, const std::vector<std::string>& words) {
  for (const std::string& word : words)
    if (word == "audio" || word == "video" || word == "screen_sharing") values.media.insert(word);
}

// The flag tells a given code from the default, even if that code is -1.
void parse_update_code(ParsedValues& values, int32_t code) {
  values.update_code = code;
  values.updated = true;
}
