#pragma once

// The process-wide holder of what the program was started with: program
// arguments, a launch link ("scheme://..."), a call link ("tel:", "callto:")
// or the command line a second start handed over. Every parse starts from a
// clean set of values, except program_path and ui.

#include "Mootline/Singleton.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

template <class CharT> class AbstractParser {
public:
  typedef std::basic_string<CharT> string_type;

  string_type command_line;
  string_type program_path;
  string_type parse_text;
  string_type phone;
  string_type meeting_id;
  string_type name;
  string_type login;
  string_type email;
  string_type password;
  string_type security_token;
  string_type sbc_url;
  string_type shared_config_token;
  std::map<string_type, string_type> identity;
  string_type config;
  string_type ui;
  string_type gfx_engine;
  string_type locale;
  string_type user_locale;
  string_type spc_call_to;
  string_type tel;
  string_type join_password;
  int32_t update_code = -1;
  uint32_t session_id = 0;
  uint32_t session_key = 0;
  bool broadcast = false;
  bool updated = false;
  bool remember = false;
  bool leave = false;
  bool help = false;
  bool simulate_crash = false;
  int32_t action = 9;
  int32_t host_kind = 0;
  bool restart = false;
  std::set<string_type> media;
};

class CommandLine : public Singleton<CommandLine>, public AbstractParser<char> {
  friend class Singleton<CommandLine>;

public:
  // Where a text comes from. Only the program's own arguments may set the
  // debugging options (ui, config, gfx_engine, simulate_crash) and the
  // signalling server (sbc): a launch link or a hand-over from another start
  // is outside input. Arguments that are not plain options with their values
  // (a link the desktop passed on) count as received.
  enum class Source { Program, Received };

  // `action` values.
  enum Action : int32_t {
    ActionJoin = 3,
    ActionHost = 4,
    ActionLeave = 7,
    ActionNone = 9,
    ActionHostToken = 18
  };
  // `host_kind` values.
  enum HostKind : int32_t { KindNone = 0, KindHost = 1, KindStudio = 2, KindJoin = 3 };

  // Never throws for bad input: option errors go to standard error and leave
  // no launch derived from the failing values. A value holding control bytes
  // (after percent-decoding) is refused: left empty, with one WRN line.
  void parse_cmdline(const std::string& text, Source source = Source::Received);
  // The arguments after argv[0] joined for the text form (see join_arguments);
  // argv[0] becomes program_path. A null argument ends the list.
  void parse_cmdline(int argc, const char** argv);

  // The launch scheme of the last parse ("" when the text was no launch link).
  const std::string& scheme() const { return _scheme; }

  // The command-line style of the parse: the library's unix style without
  // abbreviations, with single-dash long options.
  static int style();

private:
  CommandLine() = default;
  ~CommandLine() override = default;

  void reset(const std::string& text);
  std::string _scheme;
};

// The arguments joined with one blank after each, so that the text splits
// back into the same words: an argument holding a blank, tab, quote or
// backslash is enclosed in double quotes with backslash escapes; any other
// goes as it is, so that launch and call links keep their form.
std::string join_arguments(int argc, const char** argv);

// Percent-decoding of launch links: "%" and two hexadecimal digits become
// one byte; any other "%" stays as it is.
std::string percent_decode(const std::string& text);
