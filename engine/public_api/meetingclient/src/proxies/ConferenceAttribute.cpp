/*
 * Translates conference attributes between their wire form, a name and a text, and a typed form, a
 * Type and a 32-bit value. One table, kRows, ties each type to its name, renderer and parser, and
 * four lookup tables are derived from it on first use and only read afterwards. Incoming text goes
 * through create: the name gives the type, the type's parser gives the number, and the Attribute
 * constructor renders that number back, so the stored text is the normalized one. An unknown name,
 * or a type without a parser, keeps the raw text instead.
 */
#include "proxies/ConferenceAttribute.h"

#include "Log/Log.h"
#include "RTConstants.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <unordered_map>

namespace tvrq {
namespace meeting {

using Type = types::ConferenceAttributeType;

namespace {

using Renderer = std::string (*)(uint32_t);
using Parser = uint32_t (*)(const std::string&);

// Goes up by one for each lookup table filled. It is atomic because two threads may be building
// different tables at once.
std::atomic<unsigned> g_tableBuilds{0};

bool contains(const std::string& text, char c) {
  return text.find(c) != std::string::npos;
}

// Role sets: one bit per role letter found anywhere in the text.
uint32_t parseRoles(const std::string& text, bool withTeam) {
  // Order and repeats make no difference and other characters are ignored: "tlh" gives 0x8 | 0x4 |
  // 0x1 = 0xD. Without withTeam a 't' is ignored too, so bit 0x8 stays clear.
  uint32_t v = 0;
  if (contains(text, 'h')) v |= 0x1;
  if (contains(text, 'p')) v |= 0x2;
  if (contains(text, 'l')) v |= 0x4;
  if (withTeam && contains(text, 't')) v |= 0x8;
  return v;
}

// The letters come out in a fixed order whatever the parsed text had: "th" parses to 0x9 and
// renders as "ht".
std::string renderRoles(uint32_t v, bool withTeam) {
  std::string out;
  if (v & 0x1) out += 'h';
  if (v & 0x2) out += 'p';
  if (v & 0x4) out += 'l';
  if (withTeam && (v & 0x8)) out += 't';
  return out;
}

uint32_t parseRolesHPLT(const std::string& t) {
  return parseRoles(t, true);
}
std::string renderRolesHPLT(uint32_t v) {
  return renderRoles(v, true);
}
uint32_t parseRolesHPL(const std::string& t) {
  return parseRoles(t, false);
}
std::string renderRolesHPL(uint32_t v) {
  return renderRoles(v, false);
}

uint32_t parseScreenSharingPolicy(const std::string& t) {
  VXLOG(Log::INF, "parse conf_ss_policy=%s", t.c_str());
  return parseRoles(t, true);
}

// Only the exact lower-case word counts as on; "ON", "1" and an empty text all give 0.
uint32_t parseSwitch(const std::string& t) {
  return t == "on" ? 1 : 0;
}
std::string renderSwitch(uint32_t v) {
  return v ? "on" : "off";
}
// Differs from renderSwitch for values above 1: 2 gives an empty text here, but "on" there.
std::string renderStrictSwitch(uint32_t v) {
  return v == 0 ? "off" : v == 1 ? "on" : "";
}

// A word table: parse gives the value of the word (or the fallback), render
// the word of the value (or empty).
struct Word {
  const char* word;
  uint32_t value;
};

// N is deduced from the table, so a new row needs no other change. The comparison is of whole
// words and heeds case.
template <size_t N>
uint32_t parseWord(const Word (&words)[N], const std::string& t, uint32_t other) {
  for (const Word& w : words)
    if (t == w.word) return w.value;
  return other;
}

template <size_t N> std::string renderWord(const Word (&words)[N], uint32_t v) {
  for (const Word& w : words)
    if (v == w.value) return w.word;
  return std::string();
}

const Word kRecording[] = {{"off", 0}, {"on", 1}, {"auto", 2}};
const Word kShowAttendees[] = {{"all", 1}, {"host", 2}};
const Word kChatStatus[] = {{"off", 0}, {"on", 1}, {"text", 2}};
const Word kLobby[] = {{RT_LOBBY_MODE_OFF, 1},
                       {RT_LOBBY_MODE_WAIT, 2},
                       {RT_LOBBY_MODE_REJECT, 3},
                       {RT_LOBBY_MODE_TEAM, 4}};
const Word kStartStop[] = {{"moderator", 0}, {"first", 1}, {"last", 2}};

uint32_t parseRecording(const std::string& t) {
  return parseWord(kRecording, t, 0);
}
std::string renderRecording(uint32_t v) {
  return renderWord(kRecording, v);
}
uint32_t parseShowAttendees(const std::string& t) {
  return parseWord(kShowAttendees, t, 0);
}
std::string renderShowAttendees(uint32_t v) {
  return renderWord(kShowAttendees, v);
}
uint32_t parseChatStatus(const std::string& t) {
  // An unknown word counts as 1, "on", whereas the other word tables fall back to 0.
  return parseWord(kChatStatus, t, 1);
}
std::string renderChatStatus(uint32_t v) {
  return renderWord(kChatStatus, v);
}
uint32_t parseLobby(const std::string& t) {
  return parseWord(kLobby, t, 0);
}
std::string renderLobby(uint32_t v) {
  return renderWord(kLobby, v);
}
uint32_t parseStartStop(const std::string& t) {
  return parseWord(kStartStop, t, 0);
}
std::string renderStartStop(uint32_t v) {
  return renderWord(kStartStop, v);
}

// A decimal number as a 32-bit pattern ("-1" is 0xFFFFFFFF). A text outside
// -2^31 .. 2^32-1 saturates at the nearer bound, so a hostile number never
// wraps into an ordinary one; no leading number gives 0xFFFFFFFF.
uint32_t parseWait(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
    ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return 0xFFFFFFFFu;
  // The bounds are 4294967295 without a minus and 2147483648 with one. "-3000000000" therefore
  // stops at 2147483648 and is returned as 0x80000000, the pattern of -2^31.
  const int64_t upper = negative ? int64_t(1) << 31 : int64_t(0xFFFFFFFF);
  int64_t v = 0;
  for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) {
    v = v * 10 + (t[i] - '0');
    // Testing after every digit keeps v at or below upper before the next multiplication, so the
    // 64-bit arithmetic can't overflow however many digits follow. Text behind the digits is
    // ignored: "30s" gives 30.
    if (v > upper) {
      v = upper;
      break;
    }
  }
  return static_cast<uint32_t>(negative ? -v : v);
}

std::string renderWait(uint32_t v) {
  if (v == 0) return "-1";
  return std::to_string(v);
}

// The chat policy: presence bits 0x2 (h) 0x4 (p) 0x8 (l) 0x10 (t), 0x20 for
// the detailed form, then three permission bits per role from 0x40, shifted
// by 0 (h), 3 (p) or 6 (l).
constexpr uint32_t kChatDetailed = 0x20;
// These three are the bits for h. Shifted by 3 they become 0x200, 0x400 and 0x800 for p, and by 6
// they become 0x1000, 0x2000 and 0x4000 for l, so the groups don't overlap.
constexpr uint32_t kChatPublicToAll = 0x40;
constexpr uint32_t kChatPrivateToAll = 0x80;
constexpr uint32_t kChatPrivateToHost = 0x100;
constexpr uint32_t kChatAllKinds = kChatPublicToAll | kChatPrivateToAll | kChatPrivateToHost;

int chatShift(char role) {
  switch (role) {
  case 'h':
    return 0;
  case 'p':
    return 3;
  case 'l':
    return 6;
  default:
    return -1;
  }
}

uint32_t chatPresence(char role) {
  switch (role) {
  case 'h':
    return 0x2;
  case 'p':
    return 0x4;
  case 'l':
    return 0x8;
  default:
    return 0;
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

uint32_t parseChatPolicy(const std::string& t) {
  uint32_t v = 0;
  if (contains(t, 'h')) v |= 0x2;
  if (contains(t, 'p')) v |= 0x4;
  if (contains(t, 'l')) v |= 0x8;
  if (contains(t, 't')) v |= 0x10;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (isDigit(c)) continue;
    // The last character is its own successor; as digits were skipped above, it then counts as a
    // letter with no digit.
    const char next = i + 1 < t.size() ? t[i + 1] : c;
    const int shift = chatShift(c);
    if (!isDigit(next)) {
      // A role letter with no digit grants all three kinds: "hp" gives presence 0x6 plus 0x1C0 for
      // h and 0xE00 for p, together 0xFC6.
      if (shift >= 0) v |= kChatAllKinds << shift;
      continue;
    }
    // One letter with a digit marks the whole policy as detailed, even a letter that has no
    // permission bits of its own.
    v |= kChatDetailed;
    if (next == '0') {
      // A zero removes the role again: "h0" ends as 0x20 alone, which renderChatPolicy writes as
      // "h0p0l0".
      v &= ~chatPresence(c);
      continue;
    }
    if (shift < 0) continue;
    // Only the low three bits of the digit count, so '9' acts as 1, and '8' grants nothing while
    // the role's presence stays set.
    const unsigned digit = unsigned(next - '0') & 7u;
    if (digit & RT_CHAT_MSG_PUBLIC_TO_ALL) v |= kChatPublicToAll << shift;
    if (digit & RT_CHAT_MSG_PRIVATE_TO_ALL) v |= kChatPrivateToAll << shift;
    if (digit & RT_CHAT_MSG_PRIVATE_TO_HOST) v |= kChatPrivateToHost << shift;
  }
  return v;
}

std::string renderChatPolicy(uint32_t v) {
  std::string out;
  // The detailed form names h, p and l in any case and takes each digit from the permission bits
  // alone; the presence bits, 't' among them, are not written.
  if (v & kChatDetailed) {
    for (char role : {'h', 'p', 'l'}) {
      const int shift = chatShift(role);
      unsigned digit = 0;
      if (v & (kChatPublicToAll << shift)) digit += RT_CHAT_MSG_PUBLIC_TO_ALL;
      if (v & (kChatPrivateToAll << shift)) digit += RT_CHAT_MSG_PRIVATE_TO_ALL;
      if (v & (kChatPrivateToHost << shift)) digit += RT_CHAT_MSG_PRIVATE_TO_HOST;
      out += role;
      out += char('0' + digit);
    }
    return out;
  }
  if (v & 0x2) out += 'h';
  if (v & 0x4) out += 'p';
  if (v & 0x8) out += 'l';
  if (v & 0x10) out += 't';
  return out;
}

struct Row {
  Type type;
  const char* name; // null: no wire name
  Renderer render;  // null: raw text
  Parser parse;
};

// Switch8 has no name, so it can't be reached from text, but a value of that type still renders.
// SubConferenceRooms has neither renderer nor parser and stays raw text. Types and names must be
// unique, since emplace keeps the first of two equal keys.
const Row kRows[] = {
    {Type::ChatPolicy, "conference_chat_policy", renderChatPolicy, parseChatPolicy},
    {Type::ScreenSharingPolicy, "conference_ss_policy", renderRolesHPLT, parseScreenSharingPolicy},
    {Type::VideoPolicy, "conference_video_policy", renderRolesHPLT, parseRolesHPLT},
    {Type::MutePolicy, "conference_mute_policy", renderRolesHPLT, parseRolesHPLT},
    {Type::AnnounceParticipantsCount, "call_announceparticipantcount", renderRolesHPL,
     parseRolesHPL},
    {Type::EntryTones, "conference_entrytones", renderSwitch, parseSwitch},
    {Type::ExitTones, "conference_exittones", renderSwitch, parseSwitch},
    {Type::Switch8, nullptr, renderStrictSwitch, parseSwitch},
    {Type::Recording, "conference_recording", renderRecording, parseRecording},
    {Type::SubConferencePolicy, "conference_subconf_policy", renderRolesHPLT, parseRolesHPLT},
    {Type::SubConferenceRooms, "conference_subconf_rooms", nullptr, nullptr},
    {Type::ShowAttendees, "conference_show_attendees", renderShowAttendees, parseShowAttendees},
    {Type::ChatStatus, "conference_chat_status", renderChatStatus, parseChatStatus},
    {Type::Lobby, "conference_lobby", renderLobby, parseLobby},
    {Type::StartWait, "conference_start_wait", renderWait, parseWait},
    {Type::StartHow, "conference_start_how", renderStartStop, parseStartStop},
    {Type::StopWait, "conference_stop_wait", renderWait, parseWait},
    {Type::StopHow, "conference_stop_how", renderStartStop, parseStartStop},
    {Type::ChatMessagePrivate, "conference_chat_message_private", renderSwitch, parseSwitch},
    {Type::ChatMessagePublic, "conference_chat_message_public", renderSwitch, parseSwitch},
    {Type::ChatMessageHost, "conference_chat_message_host", renderSwitch, parseSwitch},
};

// Each table is built by the first call that needs it; the language makes
// concurrent first calls wait for that one build.
template <class Table, class Fill> Table buildTable(Fill fill) {
  Table t;
  for (const Row& r : kRows)
    fill(t, r);
  g_tableBuilds.fetch_add(1);
  return t;
}

const std::map<Type, std::string>& nameTable() {
  static const auto t = buildTable<std::map<Type, std::string>>([](auto& m, const Row& r) {
    if (r.name) m.emplace(r.type, r.name);
  });
  return t;
}

const std::unordered_map<std::string, Type>& idTable() {
  static const auto t =
      buildTable<std::unordered_map<std::string, Type>>([](auto& m, const Row& r) {
        if (r.name) m.emplace(r.name, r.type);
      });
  return t;
}

const std::map<Type, Renderer>& rendererTable() {
  static const auto t = buildTable<std::map<Type, Renderer>>([](auto& m, const Row& r) {
    if (r.render) m.emplace(r.type, r.render);
  });
  return t;
}

const std::map<Type, Parser>& parserTable() {
  static const auto t = buildTable<std::map<Type, Parser>>([](auto& m, const Row& r) {
    if (r.parse) m.emplace(r.type, r.parse);
  });
  return t;
}

} // namespace

Attribute::Attribute(Type t, const std::string& text)
    : type(t), parsedValue(kTextOnly), value(text) {}

// The text is rendered from the number, not taken from the caller: an unknown recording word
// parses to 0 and is stored as "off".
Attribute::Attribute(Type t, unsigned int v)
    : type(t), parsedValue(v), value(details::getValue(t, v)) {}

std::string Attribute::getName() const {
  return details::getName(type);
}

Attribute Attribute::create(const std::string& name, const std::string& text) {
  return details::create(name, text);
}

namespace details {

std::string getName(Type type) {
  const auto& t = nameTable();
  const auto it = t.find(type);
  return it == t.end() ? std::string() : it->second;
}

Type getId(const std::string& name) {
  const auto& t = idTable();
  const auto it = t.find(name);
  return it == t.end() ? Type::None : it->second;
}

std::string getValue(Type type, unsigned int value) {
  const auto& t = rendererTable();
  const auto it = t.find(type);
  return it == t.end() ? std::string() : it->second(value);
}

// An empty result means only that the type has no parser. The parsers themselves always return a
// number, with a fallback for text they don't recognize.
std::optional<uint32_t> getParsedValue(Type type, const std::string& text) {
  const auto& t = parserTable();
  const auto it = t.find(type);
  if (it == t.end()) {
    VXLOG(Log::WRN, "Can't parse the attribute '%s', raw value will be used",
          getName(type).c_str());
    return std::nullopt;
  }
  return it->second(text);
}

Attribute create(const std::string& name, const std::string& text) {
  const Type id = getId(name);
  if (id != Type::None) {
    if (const std::optional<uint32_t> v = getParsedValue(id, text)) {
      VXLOG(Log::INF, "Conference attribute '%s=%s' -> %d", name.c_str(), text.c_str(),
            static_cast<int>(*v));
      return Attribute(id, *v);
    }
    // Reached when the name is known but its type has no parser, as with conference_subconf_rooms.
    VXLOG(Log::INF, "Conference attribute '%s=%s' parsing failed", name.c_str(), text.c_str());
  }
  // An unknown name ends here too, as Type::None with the text; the name itself is not passed on.
  return Attribute(id, text);
}

unsigned tableBuildCount() {
  return g_tableBuilds.load();
}

} // namespace details

namespace attribute {
std::string getName(Type type) {
  return details::getName(type);
}
std::string getValue(Type type, unsigned int value) {
  return details::getValue(type, value);
}
Attribute create(const std::string& name, const std::string& text) {
  return details::create(name, text);
}
} // namespace attribute

} // namespace meeting
} // namespace tvrq
