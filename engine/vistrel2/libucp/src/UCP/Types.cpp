#include "UCP/Types.h"

#include "Log/Log.h"
#include "UCP/ByteOrder.h"
#include "Utils/AnnotatedMutex.h"
#include "Utils/Random.h"

#include <cstdio>
#include <mutex>

namespace UCP {

const ChatID UNKNOWN_CID;

void ChatID::load(const void* bytes) {
  first = getLE64(bytes);
  second = getLE64(static_cast<const uint8_t*>(bytes) + 8);
}

void ChatID::save(void* bytes) const {
  putLE64(bytes, first);
  putLE64(static_cast<uint8_t*>(bytes) + 8, second);
}

std::string ChatID::logStr() const {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%c:%lX:%lX", letter(), static_cast<unsigned long>(first),
                static_cast<unsigned long>(second));
  return buf;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

} // namespace

ChatID str2cid(const Utils::EString& text) {
  ChatID id;
  if (text.length() != 32) {
    VXLOG(Log::PNC, "Bad Chat ID string [%.*s]", static_cast<int>(text.length()),
          text.data() ? text.data() : "");
    return id;
  }
  uint8_t bytes[16];
  for (unsigned i = 0; i < 16; ++i)
    bytes[i] = static_cast<uint8_t>(hexDigit(text[2 * i]) << 4 | hexDigit(text[2 * i + 1]));
  id.load(bytes);
  return id;
}

void generateChatID(ChatID& id, uint64_t value) {
  // One generator for every thread, made on first use and never destroyed
  // (ids may be made while the process ends).
  struct Source {
    Utils::Mutex lock;
    Utils::Random random VX_GUARDED_BY(lock);
  };
  static Source* source = new Source;
  uint64_t r;
  {
    Utils::LockGuard<Utils::Mutex> lock(source->lock);
    r = source->random.next64();
  }
  id.first = (r & 0x0FFFFFFFFFFFFFFFull) | 0x1000000000000000ull;
  id.second = value;
}

std::string tsLogStr(Timestamp ts) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%u.%u", static_cast<unsigned>(ts >> 32),
                static_cast<unsigned>(ts));
  return buf;
}

} // namespace UCP
