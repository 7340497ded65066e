#pragma once

// A loopback DNS responder over UDP whose replies are built by hand from the
// message layout and name compression of RFC 1035 and the SRV data of
// RFC 2782: the answers' owner is the question name (pointer 0xC00C) and each
// record's data is given raw, so callers compress targets as they like. Names
// without a reply get NXDOMAIN.

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

namespace dns {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, unsigned v);

struct Answer {
  unsigned type;
  Bytes rdata;
};

// SRV data: priority, weight, port, then the target's bytes as given.
Answer srv(unsigned priority, unsigned weight, unsigned port, const Bytes& target);
// An uncompressed name.
Bytes name(const std::string& dotted);
// Labels followed by a compression pointer to offset.
Bytes nameThen(const std::string& labels, unsigned offset);

struct Reply {
  unsigned rcode = 0;
  std::vector<Answer> answers;
  bool hold = false; // answer only once released
};

} // namespace dns

class DNSResponder {
public:
  DNSResponder();
  ~DNSResponder();
  DNSResponder(const DNSResponder&) = delete;
  DNSResponder& operator=(const DNSResponder&) = delete;

  const sockaddr_in& address() const { return m_addr; }
  void set(const std::string& qname, dns::Reply reply);
  // Lets held replies go, now and from then on.
  void release();
  int queries() const { return m_queries; }
  int replies() const { return m_repliesSent; }

private:
  void loop();

  int m_fd = -1;
  sockaddr_in m_addr{};
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_released{false};
  std::atomic<int> m_queries{0};
  std::atomic<int> m_repliesSent{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<std::string, dns::Reply> m_replies;
};

} // namespace testsupport
