#pragma once

// The result of a web call: how it ended, the HTTP status or failure code
// and the response text (string_entity); the text read as JSON on demand
// (json_entity); the service's own result code and error texts (data_entity).
// Entity<T>::Callbacks is the pair through which a result is delivered.

#include "Exception/Exception.h"

#include <rapidjson/fwd.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tvrq {
namespace web {

class string_entity : public Printable {
public:
  enum Kind : int32_t { Answered = 0, HttpFailure = 1, TransportFailure = 2 };

  string_entity();
  string_entity(const string_entity& other);
  string_entity& operator=(const string_entity& other) { return copy_from(other); }
  // Copies kind, code and body.
  string_entity& copy_from(const string_entity& other);

  // The body only.
  void printOn(std::ostream& os) const override;
  ~string_entity() override;
  // True when the body is not empty.
  virtual bool valid();
  virtual void update();
  // The text that get_json parses.
  virtual const std::string& get_string() const;

  int32_t kind;
  int32_t code;
  std::string body;
};

class json_entity : public string_entity {
public:
  json_entity();
  // Copies the string part; the copy parses its own body when asked.
  json_entity(const json_entity& other);
  json_entity& operator=(const json_entity& other);
  ~json_entity() override;

  // False for an empty body; otherwise whether the body parses.
  bool valid() override;
  // The root value, parsing get_string() first unless the root already holds
  // an object: strict RFC 8259 in UTF-8, exactly one value of any kind.
  // A failed parse leaves the root as it was (null for a fresh entity).
  virtual rapidjson::Value& get_json() const;

  // Result of the last parse: false also before any parse.
  bool parse_succeeded() const;
  // rapidjson's error code of the last parse (0 when none or success).
  unsigned parse_error() const;
  // Offset of the error in the text.
  size_t parse_offset() const;

private:
  struct Document;
  mutable std::unique_ptr<Document> document;
};

class data_entity : public json_entity {
public:
  data_entity();
  // Copies kind, code, body and retcode; error texts start empty.
  data_entity(const data_entity& other);
  data_entity& operator=(const data_entity& other);
  ~data_entity() override;

  // Reads "retcode" and, when it is not 0, "error" and "error_description".
  // A member of the wrong type counts as absent.
  void update() override;
  // The "retcode" that update() reads from this text, read without building
  // the document (the same strict parse; 0 when it fails).
  static int32_t retcode_of(const std::string& text);

  int32_t retcode;
  std::string error;
  std::string error_description;
};

template <class T> class Entity {
public:
  struct Callbacks {
    // Once, when the call ends; may be empty.
    boost::function<void(boost::shared_ptr<T>)> onResult;
    // The access token, then the refresh token, after a renewal; may be empty.
    boost::function<void(const std::string&, const std::string&)> onTokenChanged;
  };
};

} // namespace web
} // namespace tvrq
