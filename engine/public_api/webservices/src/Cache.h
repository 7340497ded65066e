#pragma once

// The web services' token cache (string keys to string values, in memory
// only) and the token part of the parameter records, which loads missing
// tokens from a cache and stores the call's tokens back.

#include "Utils/ThreadAnnotations.h"

#include <map>
#include <string>

namespace tvrq {
namespace web {

class Cache {
public:
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // "" when the key was never set.
  std::string get(const std::string& key) const;
  std::map<std::string, std::string> get() const;
  // Merges: each given key takes the given value; other keys stay.
  void set(const std::map<std::string, std::string>& entries);
  void reset();

private:
  mutable Utils::SharedMutex mutex;
  std::map<std::string, std::string> entries VX_GUARDED_BY(mutex);
};

class CachedParameters {
public:
  virtual void serialize(Cache& cache) const = 0;
  virtual void deserialize(const Cache& cache) = 0;

protected:
  ~CachedParameters() = default;
};

class AccessTokenCache : public CachedParameters {
public:
  AccessTokenCache() = default;
  explicit AccessTokenCache(const std::string& accessToken) : access_token(accessToken) {}
  AccessTokenCache(const AccessTokenCache&) = default;
  AccessTokenCache& operator=(const AccessTokenCache&) = default;
  // Virtual, so that a record deleted through its base is destroyed whole.
  virtual ~AccessTokenCache() = default;

  // Stores the tokens the record carries (whatever use_cache says): an
  // access token replaces the cached pair, a refresh token its own entry.
  void serialize(Cache& cache) const override;
  // Loads the cached pair when use_cache is set, no access token is given
  // and the cache holds an access token.
  void deserialize(const Cache& cache) override;

  bool use_cache = true;
  std::string access_token;
  std::string refresh_token;
};

// One adapter call's parameters with the cache: loaded and stored back on
// construction.
template <class Params> class CacheGuard {
public:
  // The tokens go back into the cache before the request is issued, not
  // when the guard goes: an answer handled on the I/O thread before the
  // adapter returns (an authorization that empties the cache) was otherwise
  // overwritten with the tokens it had just replaced. The cache ends the
  // same when the answer comes later.
  CacheGuard(Cache& c, const Params& p) : cache(c), params(p) {
    params.deserialize(cache);
    params.serialize(cache);
  }
  ~CacheGuard() = default;
  CacheGuard(const CacheGuard&) = delete;
  CacheGuard& operator=(const CacheGuard&) = delete;

  Cache& cache;
  Params params;
};

} // namespace web
} // namespace tvrq
