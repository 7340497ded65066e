/*
 * The constructor listens on a port chosen by the kernel and starts one thread, which takes
 * connections one after another and handles a single request on each. url() gives the address to
 * upload to, and lastBody() the body size counted for the latest request whose headers arrived
 * whole.
 */
#pragma once

// A loopback sink for upload benchmarks: reads each request with its whole
// body (by Content-Length), discards the body and answers 200 with an empty
// body, so that a client is done only once every byte was taken.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class Sink {
public:
  Sink() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(m_fd, 16);
    socklen_t len = sizeof(a);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~Sink() {
    // The shutdown wakes a blocked accept with an error, which ends serve() and lets the join
    // return; a connection being served is finished first.
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/upload"; }
  uint64_t lastBody() const { return m_lastBody.load(); }

private:
  void serve() {
    std::vector<char> buf(256 * 1024);
    for (;;) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      size_t end = std::string::npos;
      uint64_t body = 0;
      while (end == std::string::npos) {
        const ssize_t n = read(c, buf.data(), buf.size());
        if (n <= 0) break;
        head.append(buf.data(), static_cast<size_t>(n));
        end = head.find("\r\n\r\n");
      }
      if (end != std::string::npos) {
        uint64_t length = 0;
        // The blank line's own CRLF at end closes the last header, so find succeeds for every line
        // and p then steps past end. Without a Content-Length header, length stays 0.
        for (size_t p = 0; p < end;) {
          const size_t eol = head.find("\r\n", p);
          if (strncasecmp(head.data() + p, "Content-Length:", 15) == 0)
            length = strtoull(head.c_str() + p + 15, nullptr, 10);
          p = eol + 2;
        }
        // Reads can take body bytes along with the headers: with 1000 bytes in head and end at
        // 196, 800 already belong to the body.
        body = head.size() - end - 4;
        while (body < length) {
          const ssize_t n = read(c, buf.data(), buf.size());
          if (n <= 0) break;
          body += static_cast<uint64_t>(n);
        }
        // Stored before the answer is written, so a client that has its response finds this
        // request's count in lastBody().
        m_lastBody = body;
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (write(c, ok, sizeof(ok) - 1) < 0) {
        }
      }
      close(c);
    }
  }

  int m_fd = -1;
  unsigned m_port = 0;
  std::thread m_thread;
  std::atomic<uint64_t> m_lastBody{0};
};

} // namespace bench
