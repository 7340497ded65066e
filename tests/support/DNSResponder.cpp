/*
 * Answers DNS queries from one background thread, which looks each question name up in a table of
 * prepared replies that may change while it runs. One mutex guards the table and the release of
 * held replies; the stop flag and counters are atomics. The constructor binds the socket before it
 * starts the thread, so address() is valid at once.
 */
#include "DNSResponder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace dns {

void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v & 0xFF));
}

// Writes each label as a length byte and its text, so "a.bc" gives 1 'a' 2 'b' 'c'. The ending is
// left to the callers: a zero byte in name(), a pointer in nameThen(). Labels must stay below 64
// bytes, as DNS gives the top two bits of the length another meaning.
static void putLabels(Bytes& b, const std::string& dotted) {
  size_t pos = 0;
  while (pos < dotted.size()) {
    size_t dot = dotted.find('.', pos);
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<unsigned char>(dot - pos));
    b.insert(b.end(), dotted.begin() + pos, dotted.begin() + dot);
    pos = dot + 1;
  }
}

Answer srv(unsigned priority, unsigned weight, unsigned port, const Bytes& target) {
  Bytes r;
  put16(r, priority);
  put16(r, weight);
  put16(r, port);
  r.insert(r.end(), target.begin(), target.end());
  return Answer{33, r};
}

Bytes name(const std::string& dotted) {
  Bytes b;
  putLabels(b, dotted);
  b.push_back(0);
  return b;
}

Bytes nameThen(const std::string& labels, unsigned offset) {
  Bytes b;
  putLabels(b, labels);
  // The top two bits mark a pointer and leave 14 for the offset: 12, where the question name
  // starts, gives 0xC00C.
  put16(b, 0xC000 | offset);
  return b;
}

} // namespace dns

using namespace dns;

DNSResponder::DNSResponder() {
  m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0)
    throw std::runtime_error(std::string("DNS responder socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(m_addr);
  // The port was left at 0, so the kernel picks a free one and getsockname() reads it back.
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_addr), &len) != 0) {
    ::close(m_fd);
    throw std::runtime_error(std::string("DNS responder bind: ") + std::strerror(errno));
  }
  // The loop looks at the stop flag between reads.
  timeval tv{0, 50 * 1000};
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  m_thread = std::thread([this] { loop(); });
}

DNSResponder::~DNSResponder() {
  // Must come before the join: a thread waiting on a held reply looks only at m_released, not at
  // m_stop.
  release();
  m_stop = true;
  m_thread.join();
  ::close(m_fd);
}

void DNSResponder::set(const std::string& qname, Reply reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_replies[qname] = std::move(reply);
}

void DNSResponder::release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_released = true;
  m_cv.notify_all();
}

void DNSResponder::loop() {
  while (!m_stop) {
    unsigned char buf[512];
    sockaddr_in from{};
    socklen_t flen = sizeof(from);
    ssize_t n = ::recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen);
    // Also true for the -1 of a receive time-out, which leads back to the test of m_stop.
    if (n < 12) continue;
    ++m_queries;
    // Question: labels from offset 12 up to the root, then type and class.
    size_t pos = 12;
    std::string qname;
    while (pos < static_cast<size_t>(n) && buf[pos] != 0) {
      unsigned l = buf[pos];
      if (pos + 1 + l > static_cast<size_t>(n)) break;
      if (!qname.empty()) qname += '.';
      qname.append(reinterpret_cast<char*>(buf) + pos + 1, l);
      pos += l + 1;
    }
    // pos is on the root's zero byte, followed by two bytes each of type and class. For "a.b" the
    // zero is at 16 and qend is 21.
    const size_t qend = pos + 5;
    if (qend > static_cast<size_t>(n)) continue;
    Reply reply;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      auto it = m_replies.find(qname);
      if (it == m_replies.end())
        reply.rcode = 3; // NXDOMAIN
      else
        reply = it->second;
      // The wait gives up the mutex, so set() and release() still work, but later queries queue
      // behind this one.
      if (reply.hold) m_cv.wait(lock, [this] { return m_released.load(); });
    }
    Bytes out(buf, buf + 2);          // ID
    put16(out, 0x8180 | reply.rcode); // QR RD RA
    put16(out, 1);                    // QDCOUNT
    put16(out, reply.answers.size()); // ANCOUNT
    put16(out, 0);
    put16(out, 0);
    out.insert(out.end(), buf + 12, buf + qend);
    for (const Answer& a : reply.answers) {
      put16(out, 0xC00C);
      put16(out, a.type);
      put16(out, 1);
      put16(out, 0);
      put16(out, 60);
      put16(out, a.rdata.size());
      out.insert(out.end(), a.rdata.begin(), a.rdata.end());
    }
    ::sendto(m_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    ++m_repliesSent;
  }
}

} // namespace testsupport
