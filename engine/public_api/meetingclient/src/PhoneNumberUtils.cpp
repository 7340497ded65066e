#include "proxies/PhoneNumberUtils.h"

#include <algorithm>
#include <cstring>
#include <locale>

namespace tvrq {

namespace {

const CountryCallingCode kCodes[] = {
    {"US", "USA", 1},     {"CA", "CAN", 1},      {"RU", "RUS", 7},       {"EG", "EGY", 20},
    {"ZA", "ZAF", 27},    {"GR", "GRC", 30},     {"NL", "NLD", 31},      {"BE", "BEL", 32},
    {"FR", "FRA", 33},    {"ES", "ESP", 34},     {"HU", "HUN", 36},      {"IT", "ITA", 39},
    {"RO", "ROU", 40},    {"CH", "CHE", 41},     {"AT", "AUT", 43},      {"GB", "GBR", 44},
    {"DK", "DNK", 45},    {"SE", "SWE", 46},     {"NO", "NOR", 47},      {"PL", "POL", 48},
    {"DE", "DEU", 49},    {"PE", "PER", 51},     {"MX", "MEX", 52},      {"CU", "CUB", 53},
    {"AR", "ARG", 54},    {"BR", "BRA", 55},     {"CL", "CHL", 56},      {"CO", "COL", 57},
    {"VE", "VEN", 58},    {"MY", "MYS", 60},     {"AU", "AUS", 61},      {"ID", "IDN", 62},
    {"PH", "PHL", 63},    {"NZ", "NZL", 64},     {"SG", "SGP", 65},      {"TH", "THA", 66},
    {"KZ", "KAZ", 76},    {"KZ", "KAZ", 77},     {"JP", "JPN", 81},      {"KR", "KOR", 82},
    {"VN", "VNM", 84},    {"CN", "CHN", 86},     {"TR", "TUR", 90},      {"IN", "IND", 91},
    {"PK", "PAK", 92},    {"AF", "AFG", 93},     {"LK", "LKA", 94},      {"MM", "MMR", 95},
    {"IR", "IRN", 98},    {"MA", "MAR", 212},    {"DZ", "DZA", 213},     {"TN", "TUN", 216},
    {"LY", "LBY", 218},   {"GM", "GMB", 220},    {"SN", "SEN", 221},     {"MR", "MRT", 222},
    {"ML", "MLI", 223},   {"GN", "GIN", 224},    {"CI", "CIV", 225},     {"BF", "BFA", 226},
    {"NE", "NER", 227},   {"TG", "TGO", 228},    {"BJ", "BEN", 229},     {"MU", "MUS", 230},
    {"LR", "LBR", 231},   {"SL", "SLE", 232},    {"GH", "GHA", 233},     {"NG", "NGA", 234},
    {"TD", "TCD", 235},   {"CF", "CAF", 236},    {"CM", "CMR", 237},     {"CV", "CPV", 238},
    {"ST", "STP", 239},   {"GQ", "GNQ", 240},    {"GA", "GAB", 241},     {"CG", "COG", 242},
    {"CD", "COD", 243},   {"AO", "AGO", 244},    {"GW", "GNB", 245},     {"SC", "SYC", 248},
    {"SD", "SDN", 249},   {"RW", "RWA", 250},    {"ET", "ETH", 251},     {"SO", "SOM", 252},
    {"DJ", "DJI", 253},   {"KE", "KEN", 254},    {"TZ", "TZA", 255},     {"UG", "UGA", 256},
    {"BI", "BDI", 257},   {"MZ", "MOZ", 258},    {"ZM", "ZMB", 260},     {"MG", "MDG", 261},
    {"YT", "MYT", 262},   {"ZW", "ZWE", 263},    {"NA", "NAM", 264},     {"MW", "MWI", 265},
    {"LS", "LSO", 266},   {"BW", "BWA", 267},    {"SZ", "SWZ", 268},     {"KM", "COM", 269},
    {"SH", "SHN", 290},   {"ER", "ERI", 291},    {"AW", "ABW", 297},     {"FO", "FRO", 298},
    {"GL", "GRL", 299},   {"GI", "GIB", 350},    {"PT", "PRT", 351},     {"LU", "LUX", 352},
    {"IE", "IRL", 353},   {"IS", "ISL", 354},    {"AL", "ALB", 355},     {"MT", "MLT", 356},
    {"CY", "CYP", 357},   {"FI", "FIN", 358},    {"BG", "BGR", 359},     {"LT", "LTU", 370},
    {"LV", "LVA", 371},   {"EE", "EST", 372},    {"MD", "MDA", 373},     {"AM", "ARM", 374},
    {"BY", "BLR", 375},   {"AD", "AND", 376},    {"MC", "MCO", 377},     {"SM", "SMR", 378},
    {"VA", "VAT", 379},   {"UA", "UKR", 380},    {"RS", "SRB", 381},     {"ME", "MNE", 382},
    {"HR", "HRV", 385},   {"SI", "SVN", 386},    {"BA", "BIH", 387},     {"MK", "MKD", 389},
    {"CZ", "CZE", 420},   {"SK", "SVK", 421},    {"LI", "LIE", 423},     {"FK", "FLK", 500},
    {"BZ", "BLZ", 501},   {"GT", "GTM", 502},    {"SV", "SLV", 503},     {"HN", "HND", 504},
    {"NI", "NIC", 505},   {"CR", "CRC", 506},    {"PA", "PAN", 507},     {"PM", "SPM", 508},
    {"HT", "HTI", 509},   {"BL", "BLM", 590},    {"BO", "BOL", 591},     {"GY", "GUY", 592},
    {"EC", "ECU", 593},   {"PY", "PRY", 595},    {"SR", "SUR", 597},     {"UY", "URY", 598},
    {"AN", "ANT", 599},   {"TL", "TLS", 670},    {"AQ", "ATA", 672},     {"BN", "BRN", 673},
    {"NR", "NRU", 674},   {"PG", "PNG", 675},    {"TO", "TON", 676},     {"SB", "SLB", 677},
    {"VU", "VUT", 678},   {"FJ", "FJI", 679},    {"PW", "PLW", 680},     {"WF", "WLF", 681},
    {"CK", "COK", 682},   {"NU", "NIU", 683},    {"WS", "WSM", 685},     {"KI", "KIR", 686},
    {"NC", "NCL", 687},   {"TV", "TUV", 688},    {"PF", "PYF", 689},     {"TK", "TKL", 690},
    {"FM", "FSM", 691},   {"MH", "MHL", 692},    {"KP", "PRK", 850},     {"HK", "HKG", 852},
    {"MO", "MAC", 853},   {"KH", "KHM", 855},    {"LA", "LAO", 856},     {"PN", "PCN", 870},
    {"BD", "BGD", 880},   {"TW", "TWN", 886},    {"MV", "MDV", 960},     {"LB", "LBN", 961},
    {"JO", "JOR", 962},   {"SY", "SYR", 963},    {"IQ", "IRQ", 964},     {"KW", "KWT", 965},
    {"SA", "SAU", 966},   {"YE", "YEM", 967},    {"OM", "OMN", 968},     {"AE", "ARE", 971},
    {"IL", "ISR", 972},   {"BH", "BHR", 973},    {"QA", "QAT", 974},     {"BT", "BTN", 975},
    {"MN", "MNG", 976},   {"NP", "NPL", 977},    {"TJ", "TJK", 992},     {"TM", "TKM", 993},
    {"AZ", "AZE", 994},   {"GE", "GEO", 995},    {"KG", "KGZ", 996},     {"UZ", "UZB", 998},
    {"BS", "BHS", 1242},  {"BB", "BRB", 1246},   {"AI", "AIA", 1264},    {"AG", "ATG", 1268},
    {"VG", "VGB", 1284},  {"VI", "VIR", 1340},   {"KY", "CYM", 1345},    {"BM", "BMU", 1441},
    {"GD", "GRD", 1473},  {"MF", "MAF", 1599},   {"TC", "TCA", 1649},    {"MS", "MSR", 1664},
    {"MP", "MNP", 1670},  {"GU", "GUM", 1671},   {"AS", "ASM", 1684},    {"LC", "LCA", 1758},
    {"DM", "DMA", 1767},  {"VC", "VCT", 1784},   {"PR", "PRI", 1787},    {"DO", "DOM", 1809},
    {"TT", "TTO", 1868},  {"KN", "KNA", 1869},   {"JM", "JAM", 1876},    {"PR", "PRI", 1939},
    {"VA", "VAT", 39066}, {"IM", "IMN", 441624}, {"CC", "CCK", 6189162}, {"CX", "CXR", 6189164},
};

constexpr size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
static_assert(kCodeCount == 232, "the calling-code table has 232 rows");

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isSeparator(char c) {
  return c != '\0' && std::strchr("/.()- ", c) != nullptr;
}
bool isDialChar(char c) {
  return c != '\0' && std::strchr("*#N,;", c) != nullptr;
}

const CountryCallingCode* searchCode(unsigned code) {
  if (code == 1) return &kCodes[0];
  const CountryCallingCode* end = kCodes + kCodeCount;
  const CountryCallingCode* it = std::lower_bound(
      kCodes, end, code, [](const CountryCallingCode& e, unsigned c) { return e.code < c; });
  return it != end && it->code == code ? it : nullptr;
}

// Upper-cased with the global locale, compared whole.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const std::locale loc;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(a[i], loc) != std::toupper(b[i], loc)) return false;
  return true;
}

size_t effectiveLength(const std::string& parsed, int limit) {
  if (limit >= 0 && static_cast<size_t>(limit) <= parsed.size()) return static_cast<size_t>(limit);
  return parsed.size();
}

} // namespace

const CountryCallingCode* PhoneNumberUtils::countryCallingCodes() {
  return kCodes;
}
size_t PhoneNumberUtils::countryCallingCodeCount() {
  return kCodeCount;
}

unsigned PhoneNumberUtils::validatePhoneNumber(const std::string& number) {
  if (number.size() < 4) return 0;
  unsigned flags = 0;
  unsigned digits = 0;
  for (const char c : number) {
    if (isDigit(c)) {
      if (!(flags & HasDialPart) && ++digits >= 4) flags |= FourDigits;
    } else if (c == '+') {
      if (!(flags & (LeadingPlus | FourDigits | HasDialPart))) flags |= LeadingPlus;
    } else if (isSeparator(c)) {
      flags |= HasSeparators;
    } else if (isDialChar(c)) {
      flags |= HasDialPart;
    } else {
      return 0;
    }
  }
  return flags;
}

std::string PhoneNumberUtils::parsePhoneNumber(const std::string& number, bool keepPlus,
                                               bool keepDialPart, int* dialPos) {
  if (dialPos) *dialPos = -1;
  std::string out;
  bool dialCopied = false;
  const size_t n = number.size();
  for (size_t i = 0; i < n && out.size() < kMaxLength; ++i) {
    const char c = number[i];
    if (isDigit(c)) {
      out += c;
    } else if (c == '+') {
      if (out.empty() && keepPlus) out += c;
    } else if (c == '(' && !dialCopied) {
      // "(0)" (blanks allowed inside) is the national trunk prefix of an
      // international number: drop the whole group.
      size_t j = i + 1;
      while (j < n && number[j] == ' ')
        ++j;
      if (j < n && number[j] == '0') {
        ++j;
        while (j < n && number[j] == ' ')
          ++j;
        if (j < n && number[j] == ')') i = j;
      }
    } else if (isDialChar(c)) {
      if (!keepDialPart) break;
      if (!dialCopied && dialPos) *dialPos = static_cast<int>(out.size());
      dialCopied = true;
      out += c;
    }
  }
  return out;
}

std::string PhoneNumberUtils::extractPhoneNumberDigits(const std::string& number, bool keepPlus) {
  return parsePhoneNumber(number, keepPlus, false, nullptr);
}

bool PhoneNumberUtils::isParsedPhoneNumberContainsCallingCode(const std::string& parsed,
                                                              int limit) {
  return effectiveLength(parsed, limit) != 0 && parsed[0] == '+';
}

const CountryCallingCode*
PhoneNumberUtils::extractCountryCallingCodeFromParsedPhoneNumber(const std::string& parsed,
                                                                 int limit) {
  const size_t len = effectiveLength(parsed, limit);
  if (!isParsedPhoneNumberContainsCallingCode(parsed, limit) || len <= 1) return nullptr;
  unsigned value = 0;
  for (size_t i = 1; i < len && i <= 6 && isDigit(parsed[i]); ++i)
    value = value * 10 + unsigned(parsed[i] - '0');
  for (; value != 0; value /= 10)
    if (const CountryCallingCode* e = searchCode(value)) return e;
  return nullptr;
}

bool PhoneNumberUtils::isPhoneNumberContainsCallingCode(const std::string& number) {
  return isParsedPhoneNumberContainsCallingCode(parsePhoneNumber(number, true, false, nullptr), -1);
}

const CountryCallingCode* PhoneNumberUtils::extractCountryCallingCode(const std::string& number) {
  return extractCountryCallingCodeFromParsedPhoneNumber(
      parsePhoneNumber(number, true, false, nullptr), -1);
}

const CountryCallingCode* PhoneNumberUtils::findCountryCallingCode(unsigned code) {
  return searchCode(code);
}

const CountryCallingCode* PhoneNumberUtils::findCountryCallingCodeByIso2(const std::string& iso2) {
  if (iso2.size() != 2) return nullptr;
  for (const CountryCallingCode& e : kCodes)
    if (equalIgnoringCase(e.iso2, iso2)) return &e;
  return nullptr;
}

const CountryCallingCode* PhoneNumberUtils::findCountryCallingCodeByIso3(const std::string& iso3) {
  if (iso3.size() != 3) return nullptr;
  for (const CountryCallingCode& e : kCodes)
    if (equalIgnoringCase(e.iso3, iso3)) return &e;
  return nullptr;
}

unsigned PhoneNumberUtils::getCallingCodeLength(unsigned code) {
  unsigned n = 0;
  for (; code != 0; code /= 10)
    ++n;
  return n;
}

bool PhoneNumberUtils::searchCharInPhoneNumber(char c, const std::string& number,
                                               unsigned* position) {
  if (!position) return false;
  size_t i = *position;
  while (i < number.size() && number[i] == ' ')
    ++i;
  if (i >= number.size() || number[i] != c) return false;
  *position = static_cast<unsigned>(i + 1);
  return true;
}

std::string PhoneNumberUtils::formatPhoneNumberByPattern(const std::string& parsed,
                                                         const char* pattern) {
  if (!pattern) return parsed;
  std::string out;
  size_t si = 0;
  const char* p = pattern;
  while (si < parsed.size() && out.size() < kMaxLength) {
    if (*p) {
      out += *p == 'x' ? parsed[si++] : *p;
      ++p;
    } else {
      out += parsed[si++];
    }
  }
  return out;
}

std::string PhoneNumberUtils::formatPhoneNumber(const std::string& number, bool dropDialPart) {
  if (!(validatePhoneNumber(number) & FourDigits)) return number;
  int dialPos = -1;
  const std::string parsed = parsePhoneNumber(number, true, !dropDialPart, &dialPos);
  const long n = dialPos >= 0 ? dialPos : static_cast<long>(parsed.size());
  if (n == 0) return number;
  if (parsed[0] == '+') {
    const CountryCallingCode* cc = extractCountryCallingCodeFromParsedPhoneNumber(parsed, dialPos);
    if (!cc) return number;
    const long codeLength = getCallingCodeLength(cc->code);
    const long national = n - 1 - codeLength;
    if (national <= 3) return number;
    if (codeLength > 7) return parsed;
    const std::string pattern =
        std::string(codeLength + 1, 'x') + (national == 10 ? " (xxx) xxx-xxxx" : " ");
    return formatPhoneNumberByPattern(parsed, pattern.c_str());
  }
  if (n <= 3) return number;
  if (n == 10) return formatPhoneNumberByPattern(parsed, "(xxx) xxx-xxxx");
  if (n == 11 && parsed[0] == '1') return formatPhoneNumberByPattern(parsed, "+x (xxx) xxx-xxxx");
  return parsed;
}

} // namespace tvrq
