#pragma once

// The work of the web-body fuzz target, shared with the test that replays its
// seed corpus: a web-service answer's body read as a result entity (strict
// JSON parse, the service's result code) and masked for the log.
// webBodyFuzzOne() returns false when an invariant broke.

#include "ASIO/HTTPLogMask.h"
#include "WebEntities.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vxfuzz {

inline bool webBodyFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return true;
  const std::string body(reinterpret_cast<const char*>(data), size);

  tvrq::web::data_entity e;
  e.body = body;
  const bool valid = e.valid();
  if (valid != e.parse_succeeded()) return false;
  if (body.empty() && valid) return false;
  const bool object = e.get_json().IsObject();
  if (object && !valid) return false;
  e.update();
  if (!object && e.retcode != 0) return false;
  if (e.retcode == 0 && (!e.error.empty() || !e.error_description.empty())) return false;
  // A copy parses its own body to the same verdict.
  tvrq::web::data_entity copy(e);
  if (copy.valid() != valid) return false;

  const std::string masked = ASIO::HTTPLogMask::maskBodySecrets(body);
  // Only member values and form values are ever replaced.
  if (!memchr(body.data(), '"', body.size()) && !memchr(body.data(), '=', body.size()) &&
      masked != body)
    return false;
  return true;
}

} // namespace vxfuzz
