#include "WebEntities.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <ostream>

namespace tvrq {
namespace web {

// ---- string_entity ----

string_entity::string_entity() : kind(Answered), code(0) {}

string_entity::string_entity(const string_entity& other)
    : Printable(), kind(other.kind), code(other.code), body(other.body) {}

string_entity& string_entity::copy_from(const string_entity& other) {
  if (this != &other) {
    kind = other.kind;
    code = other.code;
    body = other.body;
  }
  return *this;
}

string_entity::~string_entity() = default;

void string_entity::printOn(std::ostream& os) const {
  os << body;
}

bool string_entity::valid() {
  return !body.empty();
}

void string_entity::update() {}

const std::string& string_entity::get_string() const {
  return body;
}

// ---- json_entity ----

struct json_entity::Document {
  rapidjson::Document doc;
  rapidjson::ParseResult result;
  bool parsed = false;
};

json_entity::json_entity() : document(new Document()) {}

json_entity::json_entity(const json_entity& other)
    : string_entity(other), document(new Document()) {}

json_entity& json_entity::operator=(const json_entity& other) {
  if (this != &other) {
    copy_from(other);
    document.reset(new Document());
  }
  return *this;
}

json_entity::~json_entity() = default;

bool json_entity::valid() {
  if (body.empty()) return false;
  get_json();
  return document->parsed && !document->result.IsError();
}

rapidjson::Value& json_entity::get_json() const {
  Document& d = *document;
  if (d.doc.IsObject()) return d.doc;
  const std::string& text = get_string();
  // A fresh document per parse: a failure keeps the previous root, and
  // repeated parses do not pile up in one memory pool.
  rapidjson::Document fresh;
  // The reader takes a NUL byte for the end of the text; JSON never holds
  // one raw, so the text up to it is parsed and what follows is an error.
  const void* nul = memchr(text.data(), 0, text.size());
  const size_t length = nul ? static_cast<const char*>(nul) - text.data() : text.size();
  // Iterative: the depth of outside input must not decide the stack use.
  fresh.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(text.data(),
                                                                                      length);
  d.parsed = true;
  d.result = rapidjson::ParseResult(fresh.GetParseError(), fresh.GetErrorOffset());
  if (nul && !fresh.HasParseError())
    d.result = rapidjson::ParseResult(rapidjson::kParseErrorDocumentRootNotSingular, length);
  if (!d.result.IsError()) d.doc.Swap(fresh);
  return d.doc;
}

bool json_entity::parse_succeeded() const {
  return document->parsed && !document->result.IsError();
}

unsigned json_entity::parse_error() const {
  return static_cast<unsigned>(document->result.Code());
}

size_t json_entity::parse_offset() const {
  return document->result.Offset();
}

// ---- data_entity ----

data_entity::data_entity() : retcode(0) {}

data_entity::data_entity(const data_entity& other) : json_entity(other), retcode(other.retcode) {}

data_entity& data_entity::operator=(const data_entity& other) {
  if (this != &other) {
    json_entity::operator=(other);
    retcode = other.retcode;
    error.clear();
    error_description.clear();
  }
  return *this;
}

data_entity::~data_entity() = default;

void data_entity::update() {
  const rapidjson::Value& root = get_json();
  retcode = 0;
  if (!root.IsObject()) return;
  const auto rc = root.FindMember("retcode");
  if (rc == root.MemberEnd() || !rc->value.IsInt()) return;
  retcode = rc->value.GetInt();
  if (retcode == 0) return;
  const auto err = root.FindMember("error");
  if (err == root.MemberEnd() || !err->value.IsString()) return;
  error.assign(err->value.GetString(), err->value.GetStringLength());
  const auto desc = root.FindMember("error_description");
  if (desc != root.MemberEnd() && desc->value.IsString())
    error_description.assign(desc->value.GetString(), desc->value.GetStringLength());
}

namespace {

// Reads the first "retcode" member of a top-level object while the reader
// checks the whole text, as the document would hold it: an int is one that
// fits 32 bits signed (rapidjson's IsInt).
struct RetcodeReader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RetcodeReader> {
  unsigned depth = 0;
  bool rootObject = false;
  bool atRetcode = false;
  bool found = false;
  int32_t retcode = 0;

  bool Default() { return value(false, 0); }
  bool Int(int i) { return value(true, i); }
  bool Uint(unsigned u) { return value(u <= 0x7FFFFFFFu, static_cast<int32_t>(u)); }
  bool StartObject() {
    if (depth == 0) rootObject = true;
    value(false, 0);
    ++depth;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool StartArray() {
    value(false, 0);
    ++depth;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    atRetcode = depth == 1 && rootObject && !found && n == 7 && std::memcmp(s, "retcode", 7) == 0;
    return true;
  }
  bool value(bool isInt, int32_t v) {
    if (atRetcode) {
      found = true;
      if (isInt) retcode = v;
    }
    atRetcode = false;
    return true;
  }
};

} // namespace

int32_t data_entity::retcode_of(const std::string& text) {
  // As get_json: the text up to a NUL byte, and one after it is an error.
  if (text.empty() || std::memchr(text.data(), 0, text.size())) return 0;
  RetcodeReader handler;
  rapidjson::Reader reader;
  rapidjson::MemoryStream ms(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
  // Text of ASCII bytes alone is valid UTF-8: the byte-wise check is only
  // needed for the others.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const rapidjson::ParseResult r =
      ascii ? reader.Parse<rapidjson::kParseIterativeFlag>(is, handler)
            : reader.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
                  is, handler);
  return r.IsError() ? 0 : handler.retcode;
}

} // namespace web
} // namespace tvrq
