/*
 * Holds string entries under one shared mutex and moves a pair of tokens between them and a
 * parameter record. Readers share the lock and get copies; set and reset take it exclusively.
 * CacheGuard calls deserialize before serialize, so a pair just loaded is written back unchanged.
 */
#include "Cache.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/locks.hpp>

namespace tvrq {
namespace web {

std::string Cache::get(const std::string& key) const {
  Utils::SharedLockGuard lock(mutex);
  const auto it = entries.find(key);
  return it == entries.end() ? std::string() : it->second;
}

std::map<std::string, std::string> Cache::get() const {
  Utils::SharedLockGuard lock(mutex);
  return entries;
}

void Cache::set(const std::map<std::string, std::string>& given) {
  Utils::LockGuard<Utils::SharedMutex> lock(mutex);
  for (const auto& e : given)
    entries[e.first] = e.second;
}

void Cache::reset() {
  Utils::LockGuard<Utils::SharedMutex> lock(mutex);
  entries.clear();
}

void AccessTokenCache::serialize(Cache& cache) const {
  // Clears the stored refresh token in the same set call, so that no reader pairs the new access
  // token with the previous refresh token.
  if (!access_token.empty()) cache.set({{"access_token", access_token}, {"refresh_token", ""}});
  if (!refresh_token.empty()) cache.set({{"refresh_token", refresh_token}});
}

void AccessTokenCache::deserialize(const Cache& cache) {
  if (!use_cache || !access_token.empty()) return;
  // One snapshot, so that the pair comes from one state of the cache.
  const std::map<std::string, std::string> all = cache.get();
  const auto access = all.find("access_token");
  if (access == all.end() || access->second.empty()) return;
  access_token = access->second;
  const auto refresh = all.find("refresh_token");
  refresh_token = refresh == all.end() ? std::string() : refresh->second;
}

} // namespace web
} // namespace tvrq
