/*
 * Turns the program's arguments, or a text received from outside, into launch settings. An
 * argument list is joined into one text; parse_cmdline() then resets the earlier result, unwraps a
 * launch or call link, splits the text into words and matches them against an option table built
 * for that parse. Option callbacks fill the members, values with control characters are emptied,
 * and last the launch kind and action are chosen. The source of the text and the link scheme found
 * in it decide whether the debug options and sbc take effect.
 */
#include "CommandLine/CommandLine.h"

#include "CommandLine/CommandLineValidation.h"
#include "Log/Log.h"
#include "Protocols/HTTP/URL.h"

#include <boost/program_options.hpp>

#include <cctype>
#include <iostream>
#include <set>
#include <strings.h>
#include <vector>

namespace po = boost::program_options;

namespace {

const char* const kProgramName = "QZV";

// The option description that takes the result owns it. With a null store the value reaches only
// the map and the option's notifier.
template <class T> po::typed_value<T>* construct_value(T* store, const char* value_name) {
  po::typed_value<T>* value = po::value<T>(store);
  if (value_name) value->value_name(value_name);
  return value;
}

typedef std::vector<std::string> Words;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> splitAll(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// Options that only the program's own arguments may set; a parse of other
// text stores them here and drops them. The signalling server is among them:
// it receives the hello with the user's name, e-mail, number and token.
struct TrustedValues {
  std::string ui, config, gfx_engine, sbc;
};

// "-s" and "--user_locale" pass; "-5", a lone "--" and "--ui=x" do not, so an option with its
// value joined by "=" is not an option word.
bool isOptionWord(const std::string& arg) {
  size_t at = 1;
  if (arg.size() < 2 || arg[0] != '-') return false;
  if (arg[1] == '-') ++at;
  if (at >= arg.size() || !std::isalpha(static_cast<unsigned char>(arg[at]))) return false;
  for (++at; at < arg.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(arg[at]);
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// "<scheme>:" at the start: a letter, then letters, digits, "+", "-", ".".
bool hasSchemeForm(const std::string& arg) {
  if (arg.empty() || !std::isalpha(static_cast<unsigned char>(arg[0]))) return false;
  for (size_t at = 1; at < arg.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(arg[at]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// A percent escape that decodes to a word separator, a quote or a backslash
// turns the argument into other words once a link is decoded.
bool splitsWhenDecoded(const std::string& arg) {
  // "%22" gives 2 * 16 + 2 = 34, a double quote, and is caught. One level is looked at, just as
  // percent_decode() makes a single pass.
  for (size_t i = 0; i + 2 < arg.size(); ++i) {
    if (arg[i] != '%') continue;
    const int high = hexDigit(arg[i + 1]), low = hexDigit(arg[i + 2]);
    if (high < 0 || low < 0) continue;
    const char c = static_cast<char>(high * 16 + low);
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') return true;
  }
  return false;
}

// The program's arguments are the user's own only when they read as options
// with their values: a link that the desktop hands over (one argument such as
// "qzv:...") is outside input, however its scheme looks. So the first
// argument is an option word, a "<scheme>:" argument stands only as the value
// right after an option word (--ui https://...), and no argument becomes
// other words when decoded.
bool plainArguments(int argc, const char** argv) {
  bool afterOption = false;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const std::string arg = argv[i];
    if (splitsWhenDecoded(arg)) return false;
    if (isOptionWord(arg)) {
      afterOption = true;
      continue;
    }
    // An option word does not get this far, so a first argument that does is a plain word or a
    // link. In "--join 1 qzv:x" the value "1" clears afterOption, so the link after it makes the
    // whole list count as received.
    if (i == 1 || (hasSchemeForm(arg) && !afterOption)) return false;
    afterOption = false;
  }
  return true;
}

bool holdsControl(const std::string& text) {
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // A tab is a blank that the quoted form of an argument carries.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

// The border controller's address goes to the signalling channel, which
// speaks to ws, wss, http and https addresses with a host: anything else
// would only fail later, when a meeting starts, far from the option's name.
bool isBorderControllerAddress(const std::string& text) {
  for (char c : text)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '<' || c == '>')
      return false;
  try {
    Protocols::HTTP::URL url(text);
    const std::string scheme(url.scheme.data(), url.scheme.size());
    bool known = false;
    for (const char* s : {"ws", "wss", "http", "https"})
      if (strcasecmp(scheme.c_str(), s) == 0) known = true;
    if (!known) return false;
    const std::string port(url.port.data(), url.port.size());
    if (port.empty()) return true;
    // At most five digits keeps std::stoul() from overflowing; the range test below then refuses 0
    // and five-digit numbers above 65535, such as 70000.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::stoul(port);
    return n > 0 && n <= 65535;
  } catch (const std::exception&) {
    return false;
  }
}

} // namespace

// Decodes in one pass: "%41" becomes 4 * 16 + 1 = 65, "A". An escape that is cut short or lacks
// hex digits stays as written, and "+" is not turned into a blank.
std::string percent_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexDigit(text[i + 1]);
      const int low = hexDigit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Builds a text that the split in parse_cmdline() can take apart again: an argument with a blank,
// quote or backslash goes into double quotes, with its quotes and backslashes escaped. argv[0] is
// left out, and a null entry ends the list.
std::string join_arguments(int argc, const char** argv) {
  std::string text;
  for (int i = 1; i < argc && argv[i]; ++i) {
    const std::string arg = argv[i];
    if (arg.find_first_of(" \t\"'\\") == std::string::npos) {
      text += arg;
    } else {
      text += '"';
      for (char c : arg) {
        if (c == '"' || c == '\'' || c == '\\') text += '\\';
        text += c;
      }
      text += '"';
    }
    text += ' ';
  }
  return text;
}

// Guessing is off, so a shortened name such as --stud is an error rather than --studio. The added
// flag lets long names follow a single dash, as in -join.
int CommandLine::style() {
  return (po::command_line_style::unix_style & ~po::command_line_style::allow_guessing) |
         po::command_line_style::allow_long_disguise;
}

void CommandLine::parse_cmdline(int argc, const char** argv) {
  // Set before the parse because reset() carries program_path over. An empty argument list still
  // parses an empty text, which resets the earlier result.
  if (argc > 0 && argv && argv[0]) program_path = argv[0];
  if (argc <= 0 || !argv) {
    parse_cmdline(std::string(), Source::Program);
    return;
  }
  parse_cmdline(join_arguments(argc, argv),
                plainArguments(argc, argv) ? Source::Program : Source::Received);
}

void CommandLine::reset(const std::string& text) {
  // The base's members go back to their defaults except program_path and ui: a parse assigns ui
  // only when the option is given, so an earlier address stays in force. A _scheme left from an
  // earlier link would make the next text be read as a link's.
  AbstractParser<char> clean;
  clean.program_path = program_path;
  clean.ui = ui;
  static_cast<AbstractParser<char>&>(*this) = clean;
  parse_text = text;
  command_line = text;
  _scheme.clear();
}

void CommandLine::parse_cmdline(const std::string& text, Source source) {
  // The text may be one of the members (a re-parse of command_line).
  reset(std::string(text));

  // Launch link.
  if (command_line.find("://") != std::string::npos) {
    std::string trimmed = command_line;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
      trimmed.pop_back();
    std::string decoded = percent_decode(trimmed);
    if (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
    command_line = decoded;
    parse_text = decoded;
    const std::vector<std::string> pieces = splitAll(parse_text, "://");
    // When is_urlscheme() does not accept the part before the first "://", the decoded text is
    // parsed whole and _scheme stays empty.
    if (is_urlscheme(pieces[0])) {
      _scheme = pieces[0];
      // A bare scheme has nothing after it to parse.
      parse_text = pieces.size() > 1 ? pieces[1] : std::string();
    }
  }

  // Call link.
  const std::string callScheme = get_callscheme(command_line);
  if (!callScheme.empty()) {
    const std::vector<std::string> pieces = splitAll(parse_text, callScheme);
    // Without the scheme in the text to parse there is no number.
    std::string number = pieces.size() > 1 ? pieces[1] : std::string();
    // Blanks are taken out so that the number stays one word for the parser: "+1 23 45" becomes
    // "--tel +12345". With no number the option lacks its value, which the parser reports as an
    // error.
    std::string compact;
    for (char c : number)
      if (c != ' ') compact += c;
    parse_text = "--tel " + compact;
  }

  // Both are needed: a text with a launch scheme counts as received even if it came as the
  // program's own argument.
  const bool trusted = source == Source::Program && _scheme.empty();
  // The restricted options are parsed into this local whatever the source, so they are still
  // recognised in a received text; the members are set from it further down, only when `trusted`
  // holds.
  TrustedValues debug;

  // The option table, anew for every parse.
  po::options_description host("Host options", 80, 40);
  // An option with a short form only, such as ",s", is found in the map as "-s", while "help,h" is
  // found as "help"; the lookups below depend on this. The stores and notifiers run later, in
  // po::notify().
  host.add_options()("host", "Host meeting")("studio", "start a studio recording")(
      ",s",
      construct_value<Words>(nullptr, "login password")
          ->multitoken()
          ->notifier([this](const Words& w) { parse_credentials(*this, w); }),
      "provide credentials to host meeting");

  po::options_description hostAdvanced("Host advanced options", 80, 40);
  hostAdvanced.add_options()(
      "s1",
      construct_value<std::string>(&security_token, nullptr)
          ->notifier([this](const std::string& v) { parse_security_token(*this, v); }),
      "provide security token to host meeting");
  // Outside a link -t takes an account access token; in a link it is the shared configuration
  // token added further down. The two must stay exclusive, or one short name would have two
  // meanings in the same table.
  if (_scheme.empty()) {
    hostAdvanced.add_options()(
        ",t",
        construct_value<Words>(nullptr, "subscriptionId accessToken")
            ->multitoken()
            ->notifier([this](const Words& w) { parse_access_token(*this, w); }),
        "provide account access token to host meeting")(
        "identity,i",
        construct_value<Words>(nullptr, "refreshToken accessToken")
            ->multitoken()
            ->notifier([this](const Words& w) { parse_identity(*this, w); }),
        "provide account access token (v4) to host meeting");
  }

  po::options_description join("Join options", 80, 40);
  join.add_options()(
      "join,j",
      construct_value<std::string>(nullptr, "meetingId")->notifier([this](const std::string& v) {
        // A malformed id is stored as empty text instead of raising an error, so the remaining
        // options still count; the e-mail and phone notifiers do the same.
        meeting_id = is_meeting_id(v) ? v : std::string();
      }),
      "join a meeting")(",n",
                        construct_value<std::string>(nullptr, "\"firstName lastName\"")
                            ->notifier([this](const std::string& v) { parse_name(*this, v); }),
                        "sets special name\nshould be used with -s and --join commands")(
      ",e", construct_value<std::string>(nullptr, nullptr)->notifier([this](const std::string& v) {
        email = is_email(v) ? v : std::string();
      }),
      "sets email address\nshould be used with --join")(
      "pwd", construct_value<std::string>(&join_password, nullptr),
      "sets password\nshould be used with --join");

  po::options_description joinAdvanced("Join advanced options", 80, 40);
  joinAdvanced.add_options()(",r",
                             construct_value<Words>(nullptr, "sessionId sessionKey")
                                 ->multitoken()
                                 ->notifier([this](const Words& w) { parse_session(*this, w); }),
                             "provide call replacement details")(",b",
                                                                 "start broadcast automatically")(
      "phone",
      construct_value<std::string>(nullptr, nullptr)->notifier([this](const std::string& v) {
        phone = is_phone_number(v) ? v : std::string();
      }),
      "provide phone number to join the meeting");

  po::options_description generic("Generic options", 80, 40);
  generic.add_options()("help,h", "Help screen")(",l", "leave meeting")(
      ",p", "persist user related input")("locale", construct_value<std::string>(&locale, nullptr),
                                          "use specific UI locale: system de en es fr ru uk")(
      "user_locale", construct_value<std::string>(&user_locale, nullptr),
      "use specific user locale: en, en_US, en_GB")(
      "media,m",
      construct_value<Words>(nullptr, nullptr)->multitoken()->notifier([this](const Words& w) {
        parse_media(*this, w);
      }),
      "start media on joining a meeting: audio video screen_sharing");

  po::options_description genericAdvanced("Generic advanced options", 80, 40);
  genericAdvanced.add_options()(
      ",u", construct_value<int32_t>(nullptr, nullptr)->notifier([this](int32_t code) {
        parse_update_code(*this, code);
      }),
      "self-update result code (provided by installer)")(
      "st", construct_value<std::string>(&shared_config_token, nullptr), "provide shared token")(
      "shared_token", construct_value<std::string>(&shared_config_token, nullptr),
      "provide shared token")("sbc", construct_value<std::string>(&debug.sbc, nullptr),
                              "provide sbc")(
      "config", construct_value<std::string>(&debug.config, nullptr),
      "provide custom config.xml file")("restart", "app is being restarted")(
      "spc_call_to", construct_value<std::string>(&spc_call_to, nullptr),
      "soft phone call to number")("tel", construct_value<std::string>(&tel, nullptr),
                                   "soft phone call to number");
  if (!_scheme.empty())
    genericAdvanced.add_options()(",t", construct_value<std::string>(&shared_config_token, nullptr),
                                  "provide sharedConfig token for meeting");

  po::options_description debugGroup("Debug options", 80, 40);
  debugGroup.add_options()("simulate_crash", "simulate crash for test reasons")(
      "ui", construct_value<std::string>(&debug.ui, nullptr), "Load UI from the provided URL")(
      "gfx_engine", construct_value<std::string>(&debug.gfx_engine, nullptr),
      "use specified graphics engine (CoreGraphics, Skia, SkiaOpenGL)");

  po::options_description allowed("Allowed Options", 80, 40);
  allowed.add(host)
      .add(hostAdvanced)
      .add(join)
      .add(joinAdvanced)
      .add(generic)
      .add(genericAdvanced)
      .add(debugGroup);

  po::variables_map map;
  bool parsed = false;
  try {
    const std::vector<std::string> words = po::split_unix(parse_text, " \t", "'\"", "\\");
    po::store(po::command_line_parser(words).options(allowed).style(style()).run(), map);
    // Storing only fills the map; this call writes the members and runs the notifiers, so an error
    // in the words leaves the option members as reset() set them.
    po::notify(map);
    parsed = true;
  } catch (const std::exception& e) {
    // Option errors and unbalanced escapes alike: the user sees why, the
    // launch kind comes from what was stored before the failure.
    std::cerr << e.what() << std::endl;
  }

  // Percent-decoding can put any byte into a value (a NUL cuts it short
  // further on, CR and LF forge lines): such a value is no value.
  {
    std::set<std::string> refused;
    // Must run before the values are used: an emptied password keeps decideHost() from choosing
    // ActionHost, and an emptied debug value is what gets copied below. It runs after a failed
    // parse too, as some notifiers may have stored values by then.
    auto check = [&refused](std::string& value, const char* option) {
      if (!holdsControl(value)) return;
      value.clear();
      refused.insert(option);
    };
    check(meeting_id, "join");
    check(name, "-n");
    check(email, "-e");
    check(login, "-s");
    check(password, "-s");
    check(security_token, "s1");
    check(join_password, "pwd");
    check(phone, "phone");
    check(tel, "tel");
    check(spc_call_to, "spc_call_to");
    check(locale, "locale");
    check(user_locale, "user_locale");
    check(shared_config_token, "st");
    check(debug.sbc, "sbc");
    check(debug.ui, "ui");
    check(debug.config, "config");
    check(debug.gfx_engine, "gfx_engine");
    for (auto& entry : identity)
      check(entry.second, "identity");
    // Only option names are logged, as the values can be passwords or tokens. The set lists "-s"
    // once even when login and password are both refused.
    if (!refused.empty()) {
      std::string names;
      for (const std::string& option : refused)
        names += (names.empty() ? "" : ", ") + option;
      VXLOG(Log::WRN, "Option values holding control characters refused: %s", names.c_str());
    }
  }

  if (parsed) {
    help = map.count("help") != 0;
    leave = map.count("-l") != 0;
    remember = map.count("-p") != 0;
    broadcast = map.count("-b") != 0;
    restart = map.count("restart") != 0;
    const bool trustedGiven = map.count("ui") || map.count("config") || map.count("gfx_engine") ||
                              map.count("simulate_crash") || map.count("sbc");
    if (trusted) {
      // Assigned only when given, since reset() kept the earlier address; the other values are
      // copied either way and are empty when not given.
      if (map.count("ui")) ui = debug.ui;
      config = debug.config;
      gfx_engine = debug.gfx_engine;
      simulate_crash = map.count("simulate_crash") != 0;
      sbc_url = debug.sbc;
      if (!sbc_url.empty() && !isBorderControllerAddress(sbc_url)) {
        VXLOG(Log::WRN, "Option sbc refused: not a ws, wss, http or https address with a host");
        sbc_url.clear();
      }
    } else if (trustedGiven) {
      VXLOG(Log::WRN, "Debug options and sbc are taken from the program's own arguments only; "
                      "ignored");
    }

    // Help ends the parse here, so the steps below that choose host_kind and action are skipped.
    if (help) {
      std::cout << "\nUSAGE: " << kProgramName << " [option]" << std::endl;
      std::cout << allowed << std::endl;
      std::cout << "\n\nEXAMPLE:\n\t" << kProgramName
                << " --join 2-811-111 -n \"myName myLastName\"" << std::endl;
      return;
    }
  }

  if (!validate_options(map)) {
    host_kind = KindNone;
    action = ActionNone;
    return;
  }

  // The token test comes second, so with both credentials and a token the action ends as
  // ActionHostToken. With neither, it becomes ActionNone unless a host kind or ActionLeave is
  // already set.
  auto decideHost = [&](int32_t kind) {
    if ((map.count("-s") || map.count("s1")) && !login.empty() && !password.empty()) {
      action = ActionHost;
      host_kind = kind;
    }
    if (map.count("-t") || map.count("identity")) {
      action = ActionHostToken;
      host_kind = kind;
    } else if (host_kind == KindNone && action != ActionLeave) {
      action = ActionNone;
    }
  };
  // These tests are not exclusive and the later one wins: --host with --studio and credentials
  // gives KindStudio, and --join overrides both without needing credentials.
  if (map.count("host")) decideHost(KindHost);
  if (map.count("studio")) decideHost(KindStudio);
  if (map.count("join")) {
    host_kind = KindJoin;
    action = ActionJoin;
  }
}
