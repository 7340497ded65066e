/*
 * Scans a style sheet once, copying comments, quoted strings and ordinary text through unchanged,
 * and rewrites the condition of each @media rule it meets outside them. A condition is split at
 * its top-level commas, each query is cut into words and parenthesised groups, and the variable
 * terms are settled against `vars` at once, leaving the standard terms for later evaluation. A
 * flag passed along the queries records whether a variable was named, which decides between the
 * rewritten condition and the original text.
 */
#include "UIEngine/MediaVars.h"

#include "UIValue/TextConvert.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace sciter {
namespace engine {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
    ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
    --b;
  return std::string(s.substr(a, b - a));
}

bool isMediaType(const std::string& w) {
  static const char* types[] = {"all",        "screen",   "print",   "speech",   "tty",  "tv",
                                "projection", "handheld", "braille", "embossed", "aural"};
  for (const char* t : types)
    if (w == t) return true;
  return false;
}

// Text counts by being non-empty, so a variable holding the text "false" or "0" is true. Undefined
// and other kinds of value are false, which is how an unknown name fails.
bool truthy(const value& v) {
  if (v.is_bool() || v.is_int()) return v.get(0) != 0;
  if (v.is_float()) return v.get(0.0) != 0.0;
  if (v.is_string()) return !v.get_chars().empty();
  return false;
}

value lookup(const value& vars, const std::string& name) {
  return vars.get_item(value(name));
}

bool isVariable(const value& vars, const std::string& name) {
  return !lookup(vars, name).is_undefined();
}

// The wanted text must be a number to its last character: for a variable of 1.5, "1.50" matches,
// while "1.5px" and an empty text do not.
bool equalsText(const value& v, const std::string& want) {
  if (v.is_int() || v.is_float() || v.is_bool()) {
    char* end = nullptr;
    double d = std::strtod(want.c_str(), &end);
    return end && *end == 0 && !want.empty() && d == v.get(0.0);
  }
  return lower(json::to_string(v)) == lower(want);
}

// Splits at top-level separators `sep` (outside parentheses).
std::vector<std::string> splitTop(std::string_view s, char sep) {
  // Yields at least one piece, even for empty input. "a, (b, c), d" gives "a", " (b, c)" and " d";
  // the callers trim the spaces.
  std::vector<std::string> out;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    // Clamped at zero so that a stray ")" cannot hide the separators after it.
    if (s[i] == ')') depth = std::max(0, depth - 1);
    if (s[i] == sep && depth == 0) {
      out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  out.emplace_back(s.substr(start));
  return out;
}

// Words and parenthesised groups of one query.
std::vector<std::string> tokens(std::string_view q) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < q.size()) {
    if (std::isspace(static_cast<unsigned char>(q[i]))) {
      ++i;
    } else if (q[i] == '(') {
      size_t j = i;
      int depth = 0;
      for (; j < q.size(); ++j) {
        if (q[j] == '(') ++depth;
        if (q[j] == ')' && --depth == 0) break;
      }
      // An unclosed group runs to the end of the query; the clamp keeps the length inside the
      // text.
      out.emplace_back(q.substr(i, std::min(j + 1, q.size()) - i));
      i = j + 1;
    } else {
      size_t j = i;
      // A word also ends at "(", so "and(x)" still gives "and" and "(x)".
      while (j < q.size() && !std::isspace(static_cast<unsigned char>(q[j])) && q[j] != '(')
        ++j;
      out.emplace_back(q.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

// Rewrites one query; `named` is set when it names a variable.
std::string rewriteQuery(const std::string& query, const value& vars, bool& named) {
  // With a true variable dark, "screen and dark and (min-width: 5em)" collects "screen" and the
  // group in `standard` and comes out as "screen and (min-width: 5em)". With dark false it becomes
  // "not all".
  std::vector<std::string> toks = tokens(query);
  bool negate = false;
  bool varsHold = true;
  bool anyVar = false;
  std::vector<std::string> standard;
  for (size_t i = 0; i < toks.size(); ++i) {
    std::string w = lower(toks[i]);
    if (i == 0 && w == "not") {
      negate = true;
      continue;
    }
    if (w == "and" || w == "only") {
      if (w == "only") standard.push_back(toks[i]);
      continue;
    }
    if (w[0] == '(') {
      std::string inner = trim(std::string_view(toks[i]).substr(1, toks[i].size() - 2));
      // "(theme: dark)" gives the name "theme" and the value "dark"; without a colon the whole
      // group is the name. A set variable takes precedence over a standard feature of the same
      // name.
      size_t colon = inner.find(':');
      std::string name = trim(inner.substr(0, colon));
      if (!isVariable(vars, name)) {
        standard.push_back(toks[i]);
        continue;
      }
      anyVar = true;
      value v = lookup(vars, name);
      bool holds =
          colon == std::string::npos ? truthy(v) : equalsText(v, trim(inner.substr(colon + 1)));
      varsHold = varsHold && holds;
      continue;
    }
    if (isMediaType(w)) {
      standard.push_back(toks[i]);
      continue;
    }
    // Looked up with its original spelling, since `w` is lowercased for the keyword tests alone.
    anyVar = true;
    varsHold = varsHold && truthy(lookup(vars, toks[i]));
  }
  // The caller's flag is left as it is here, because an earlier query of the same condition may
  // have set it.
  if (!anyVar) return query;
  named = true;
  std::string rest;
  for (size_t i = 0; i < standard.size(); ++i) {
    if (i && lower(standard[i - 1]) != "only")
      rest += " and ";
    else if (i)
      rest += ' ';
    rest += standard[i];
  }
  // Joining skips "and" after "only", so "only screen and dark" becomes "only screen".
  if (!negate) return varsHold ? (rest.empty() ? "all" : rest) : "not all";
  // not (vars and rest)
  if (!varsHold) return "all";
  // Negation covers the whole query: one failed variable makes "not (...)" true whatever the
  // standard part says, hence "all" above. When the variables hold, the result is the negated
  // standard part.
  return rest.empty() ? "not all" : "not " + rest;
}

} // namespace

std::string applyMediaVars(std::string_view css, const value& vars, bool* usesVariables) {
  std::string out;
  out.reserve(css.size());
  bool named = false;
  size_t i = 0;
  while (i < css.size()) {
    char c = css[i];
    if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      size_t end = css.find("*/", i + 2);
      end = end == std::string_view::npos ? css.size() : end + 2;
      out.append(css.substr(i, end - i));
      i = end;
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < css.size() && css[j] != c) {
        if (css[j] == '\\') ++j;
        ++j;
      }
      // An escape or a missing closing quote can carry `j` past the end, so it is clamped before
      // the copy.
      j = std::min(j + 1, css.size());
      out.append(css.substr(i, j - i));
      i = j;
    } else if (c == '@' && lower(css.substr(i, 6)) == "@media" &&
               (i + 6 >= css.size() || !std::isalnum(static_cast<unsigned char>(css[i + 6])))) {
      size_t brace = css.find('{', i + 6);
      if (brace == std::string_view::npos) {
        out.append(css.substr(i));
        break;
      }
      std::string_view cond = css.substr(i + 6, brace - i - 6);
      std::string rewritten;
      bool any = false;
      for (const std::string& q : splitTop(cond, ',')) {
        if (!rewritten.empty()) rewritten += ", ";
        rewritten += rewriteQuery(trim(q), vars, any);
      }
      // A condition without variables stays exactly as it was.
      if (any)
        out += "@media " + rewritten + ' ';
      else
        out.append(css.substr(i, brace - i));
      named = named || any;
      // Resumes at the brace, so the rule's body is scanned like other text and nested @media
      // rules are rewritten too.
      i = brace;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  if (usesVariables) *usesVariables = named;
  return out;
}

} // namespace engine
} // namespace sciter
