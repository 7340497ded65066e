#pragma once

// Checks of single option values, the call-link recogniser, the option
// combination check and the value parsers of the command line. A value that
// fails its check becomes an empty text; nothing here reports to the user
// except the Base64 error of a security token.

#include "CommandLine/CommandLine.h"

#include <string>
#include <vector>

namespace boost {
namespace program_options {
class variables_map;
}
} // namespace boost

bool is_password(const std::string& text);
bool is_name(const std::string& text);
bool is_meeting_id(const std::string& text);
bool is_phone_number(const std::string& text);
bool is_urlscheme(const std::string& text);
bool is_joinPass(const std::string& text);
bool is_email(const std::string& text);
bool is_login(const std::string& text);

// "tel:" or "callto:" when found anywhere in text (tel: first), else "".
std::string get_callscheme(const std::string& text);

bool validate_options(boost::program_options::variables_map& map);

typedef AbstractParser<char> ParsedValues;
void parse_name(ParsedValues& values, const std::string& value);
void parse_credentials(ParsedValues& values, const std::vector<std::string>& words);
void parse_security_token(ParsedValues& values, const std::string& value);
void parse_access_token(ParsedValues& values, const std::vector<std::string>& words);
void parse_identity(ParsedValues& values, const std::vector<std::string>& words);
void parse_session(ParsedValues& values, const std::vector<std::string>& words);
void parse_media(ParsedValues& values, const std::vector<std::string>& words);
void parse_update_code(ParsedValues& values, int32_t code);
