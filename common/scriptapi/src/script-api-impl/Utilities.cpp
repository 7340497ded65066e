#include "script-api-impl/Utilities.h"

#include "Mootline/DirectorEventsMapHelper.h"

#include "InitAPI.h"
#include "Log/Log.h"
#include "Mootline/Mootline.h"
#include "UIValue/Archive.h"
#include "UIValue/TextConvert.h"
#include "proxies/PhoneNumberUtils.h"
#include "script-api-impl/Guard.h"

#include <cerrno>
#include <clocale>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/random.h>
#include <unistd.h>

using sciter::value;
using scriptapi::guarded;
using scriptapi::guardedElse;

namespace {

// A function-local static exists from its first use, whatever the order of static initialisation.
// The path is opened anew for each id, so a change counts from the next one.
std::string& randomSource() {
  static std::string path = "/dev/urandom";
  return path;
}

// read may deliver fewer bytes than asked for, hence the loop. An interrupted call is repeated; an
// error, or the end of the file before `length` bytes, is a failure and may leave `out` partly
// filled.
bool readAll(int fd, uint8_t* out, size_t length) {
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, out + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool randomBytes(uint8_t* out, size_t length) {
  const int fd = ::open(randomSource().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const bool ok = readAll(fd, out, length);
    ::close(fd);
    if (ok) return true;
  }
  // Without the device (a sandbox, a chroot): the kernel's generator itself.
  size_t got = 0;
  // Starts again at the first byte, so whatever a failed read left in the buffer is overwritten.
  while (got < length) {
    const ssize_t n = ::getrandom(out + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Formats with the locale's date or time format. A named locale applies to
// this thread only, for this call: other threads keep formatting in theirs.
value formatLocal(const value& date, const value& locale, nl_item item) {
  if (!date.is_date()) {
    VXLOGS(Log::WRN, "Not a date");
    return value();
  }
  int64_t ticks = 0;
  if (ValueInt64Data(&date, &ticks) != sciter::ResultOk) {
    VXLOGS(Log::WRN, "Bad data");
    return value();
  }
  // Ten million ticks make a second, and the subtraction moves the start to the Unix epoch:
  // 116444736000000000 ticks give 11644473600 seconds and so 0. The division drops fractions of a
  // second.
  const time_t seconds = static_cast<time_t>(ticks / 10000000 - 11644473600LL);
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return value();

  const std::string name = json::to_string(locale);
  locale_t named = name.empty() ? static_cast<locale_t>(0)
                                : newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(0));
  char buffer[128];
  size_t length = 0;
  if (named) {
    // Formatting has to come before freelocale, because the pattern from nl_langinfo_l belongs to
    // the locale. The buffer holds a text of its own and outlives it.
    length = strftime_l(buffer, sizeof buffer, nl_langinfo_l(item, named), &local, named);
    freelocale(named);
  } else {
    // No name, or one the system does not know: the thread's current locale.
    const locale_t current = uselocale(static_cast<locale_t>(0));
    // LC_GLOBAL_LOCALE is a marker and not a locale object that the _l functions accept, so the
    // plain calls serve a thread that has set no locale of its own.
    if (current == LC_GLOBAL_LOCALE)
      length = strftime(buffer, sizeof buffer, nl_langinfo(item), &local);
    else
      length = strftime_l(buffer, sizeof buffer, nl_langinfo_l(item, current), &local, current);
  }
  // strftime returns 0 when the text does not fit the buffer. The explicit length then makes an
  // empty string and the buffer's undefined bytes are not read.
  return json::to_val(std::string(buffer, length));
}

// The low byte of each unit: the key characters and modifier words are ASCII.
std::string narrow(const value& v) {
  const std::u16string text = v.to_string(sciter::ConvertSimple);
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i)
    out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

} // namespace

namespace scriptapi {
void setRandomSource(const std::string& path) {
  randomSource() = path;
}
} // namespace scriptapi

value sapi_formatDateLocal(value date, value locale) {
  return guarded("formatDateLocal", [&] { return formatLocal(date, locale, D_FMT); });
}

value sapi_formatTimeLocal(value date, value locale) {
  return guarded("formatTimeLocal", [&] { return formatLocal(date, locale, T_FMT); });
}

// The number is handed on with its length because a string_view need not end in a zero. The first
// function gives the text back as it came, the second gives the formatted one.
value sapi_formatPhoneNumber(std::u16string_view number, bool flag) {
  return guardedElse(
      "formatPhoneNumber", [&] { return value::string(number.data(), number.size()); },
      [&] {
        return json::to_val(tvrq::PhoneNumberUtils::formatPhoneNumber(aux::w2utf(number), flag));
      });
}

value sapi_generateUUID() {
  return guarded("generate_uuid", value(u""), [] {
    uint8_t b[16];
    // Without random bytes the answer is empty text, so the scripts get no id made from an
    // unfilled buffer.
    if (!randomBytes(b, sizeof b)) {
      VXLOGS(Log::WRN, "No random source for an id");
      return value(u"");
    }
    // Marks the id as a random one (version 4) in the standard UUID layout: the high half of byte
    // 6 becomes 4, the top two bits of byte 8 become 10. For example, 0xAB in byte 6 turns into
    // 0x4B and 0xFF in byte 8 into 0xBF.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
      // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, together the
      // 36 characters reserved.
      if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
      text.push_back(digits[b[i] >> 4]);
      text.push_back(digits[b[i] & 0x0F]);
    }
    return value(text);
  });
}

value sapi_getCpuInfo() {
  return guarded("getCpuInfo", [] {
    // Built once, on the first call. If building throws, the static stays unset and the next call
    // tries again.
    static const value info = [] {
      const auto& cpu = tvrq::InstructionSet::CPU_Rep;
      value map = value::make_map();
      map.set_item("vendor", json::to_val(cpu.vendor));
      map.set_item("brand", json::to_val(cpu.brand));
      // Bit 28 of the third register (ECX) of leaf 1 is the processor's AVX flag. The size check
      // keeps the index valid on a processor that reports no leaf 1.
      const bool avx = cpu.basicLeaves.size() > 1 && ((cpu.basicLeaves[1][2] >> 28) & 1) != 0;
      value instructions = value::make_map();
      instructions.set_item("avx", value(avx));
      map.set_item("instructions", instructions);
      return map;
    }();
    return info.isolate();
  });
}

value sapi_getJSONFromResources(value path) {
  return guarded("getJSONFromResources", [&] {
    std::u16string text = path.to_string(sciter::ConvertSimple);
    // Archive items are looked up without the leading slashes: "//ui/a.json" becomes "ui/a.json".
    // One pair is removed, and from the start alone.
    if (text.compare(0, 2, u"//") == 0) text.erase(0, 2);
    const aux::bytes item = sciter::archive::instance().get(text);
    const std::u16string json =
        aux::widen_bytes(reinterpret_cast<const char*>(item.start), item.length);
    return sciter::parse_json_literal(json);
  });
}

// Shortens runs of the listed characters to one; `characters` is an array of UTF-16 codes. With
// [32], "a  b--c" becomes "a b--c", as the hyphen is not listed. Anything but an array leaves the
// text unchanged.
value sapi_removeDuplicates(std::u16string text, value characters) {
  return guarded("removeDuplicates", value(text), [&] {
    if (!characters.is_array()) return value(text);
    std::u16string codes;
    characters.each([&codes](const value&, const value& element) {
      codes.push_back(static_cast<char16_t>(element.get(0)));
      return true;
    });
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      // Single code units are compared, so a repeated character that is written as a surrogate
      // pair is kept: its neighbouring units differ.
      if (!out.empty() && out.back() == c && i > 0 && text[i - 1] == c &&
          codes.find(c) != std::u16string::npos)
        continue;
      out.push_back(c);
    }
    return value(out);
  });
}

value sapi_startKeyEventsTracking() {
  return guarded("startKeyEventsTracking", [] {
    os::startKeyEventsTracking();
    return value();
  });
}

value sapi_registerKeyboardShortcut(value name, value keyCode, value keyChar, value modifiers,
                                    value identifier, value global) {
  return guarded("registerKeyboardShortcut", value(false), [&] {
    // The id is the handle for later: sapi_removeKeyboardShortcutWithId takes the same number. An
    // unreadable one becomes 0.
    const int id = identifier.get(0);
    os::registerHotKey(json::to_string(name), static_cast<unsigned>(keyCode.get(0)),
                       narrow(keyChar), narrow(modifiers), id, global.get(false));
    // The shortcut manager answers nothing useful: whether the key is now
    // registered is what the scripts need to know.
    return value(os::isHotKeyActive(id));
  });
}

value sapi_isSafeKeyboardShortcut(value keyCode, value modifiers) {
  return guarded("isSafeKeyboardShortcut", value(false), [&] {
    return value(os::isSafeHotKey(static_cast<unsigned>(keyCode.get(0)), narrow(modifiers)));
  });
}

value sapi_removeKeyboardShortcutWithId(value identifier, value global) {
  return guarded("removeKeyboardShortcutWithId", value(false), [&] {
    return value(os::removeHotKey(identifier.get(0), global.get(false)) != 0);
  });
}

value sapi_universalKeyCode(value keysym) {
  return guarded("universalKeyCode", value(0), [&] {
    // Shift held gives the capital's keysym; the table has the letter's.
    int k = keysym.get(0);
    // The keysyms of the basic Latin letters equal their ASCII codes: 'A', 65, becomes 'a', 97.
    // Other keysyms pass unchanged.
    if (k >= 'A' && k <= 'Z') k += 'a' - 'A';
    return value(FromLinToMac(k, false));
  });
}

value sapi_platformKeyCode(value universalCode) {
  // An unreadable code becomes -1, so it is not mistaken for the code 0.
  return guarded("platformKeyCode", value(0),
                 [&] { return value(FromMacToLin(universalCode.get(-1))); });
}

value sapi_setShortcutsConfigurationInProgress(value flag) {
  return guarded("setShortcutsConfigurationInProgress", [&] {
    os::setShortcutsConfigurationInProgress(flag.get(false));
    return value();
  });
}

value sapi_setCursorLocation(int x, int y) {
  return guarded("setCursorLocation", [&] {
    os::setCursorLocation(x, y);
    return value();
  });
}

value sapi_modifiersState() {
  return guarded("modifiersState", value(0), [] { return value(os::modifiersState()); });
}

value sapi_osLanguage() {
  return guarded("osLanguage", value(u"en"), [] { return os::osLanguage(); });
}

value sapi_osUserLocale() {
  return guarded("osUserLocale", value(u"en"), [] { return os::osUserLocale(); });
}

value sapi_isStandalone() {
  return value(false);
}

value sapi_isApplicationActive() {
  return guarded("isApplicationActive", value(true),
                 [] { return value(os::isApplicationActive()); });
}

value sapi_setApplicationIcon(value badge) {
  return guarded("setApplicationIcon", [&] {
    os::setApplicationIcon(badge);
    return value();
  });
}

value sapi_notifyUserLoggedIn(bool loggedIn) {
  return guarded("notifyUserLoggedIn", [&] {
    os::notifyUserLoggedIn(loggedIn);
    return value();
  });
}

value sapi_notifyPhoneCall(bool inCall) {
  return guarded("notifyPhoneCall", [&] {
    os::notifyPhoneCall(inCall);
    return value();
  });
}

value sapi_setNativeUIEnabled(value flag) {
  return guarded("setNativeUIEnabled", [&] {
    os::setNativeUIEnabled(flag.get(false));
    return value();
  });
}

value sapi_dnsQuery(value, value) {
  return value();
}

// Answers at once, without a dialog or a question to the system.
value sapi_hasAccessabilityPermissionAndShowDialogIfNot() {
  return value(true);
}
value sapi_hasMicrophonePermissionGranted() {
  return value(true);
}
value sapi_hasMicrophonePermissionDenied() {
  return value(true);
}
value sapi_tryShowMicrophonePermissionRequest() {
  return value(true);
}
value sapi_hasCameraPermissionGranted() {
  return value(true);
}
value sapi_hasCameraPermissionDenied() {
  return value(true);
}
value sapi_tryShowCameraPermissionRequest() {
  return value(true);
}
value sapi_hasScreenRecordingPermissionAndShowDialogIfNot() {
  return value(true);
}
value sapi_openSystemPreferences(value pane) {
  (void)pane.to_string(sciter::ConvertSimple);
  return value();
}
