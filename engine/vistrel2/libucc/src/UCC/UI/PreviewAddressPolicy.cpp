/*
 * Decides whether a preview load may connect to an endpoint: public addresses pass, others only
 * when registered as test servers. The registered set is shared by the whole process and guarded
 * by its mutex.
 */
#include "UCC/UI/PreviewAddressPolicy.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/AddressPolicy.h"

#include <mutex>
#include <set>
#include <utility>

namespace UCC {
namespace UI {

namespace {

struct TestServers {
  Utils::Mutex mutex;
  std::set<boost::asio::ip::tcp::endpoint> endpoints VX_GUARDED_BY(mutex);
};

TestServers& testServers() {
  static TestServers* s = new TestServers(); // outlives every loader
  return *s;
}

} // namespace

bool PreviewAddressPolicy::allows(const boost::asio::ip::tcp::endpoint& endpoint) {
  if (ASIO::isPublicAddress(endpoint.address())) return true;
  TestServers& t = testServers();
  Utils::LockGuard<Utils::Mutex> lock(t.mutex);
  return !t.endpoints.empty() && t.endpoints.count(endpoint) != 0;
}

// Text that is not an IP address makes make_address() throw, before the set is touched.
void PreviewAddressPolicy::allowTestServer(const std::string& address, unsigned port) {
  const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address(address),
                                          static_cast<unsigned short>(port));
  TestServers& t = testServers();
  Utils::LockGuard<Utils::Mutex> lock(t.mutex);
  t.endpoints.insert(ep);
}

void PreviewAddressPolicy::forgetTestServers() {
  TestServers& t = testServers();
  Utils::LockGuard<Utils::Mutex> lock(t.mutex);
  t.endpoints.clear();
}

} // namespace UI
} // namespace UCC
