// TLS bulk throughput over loopback: our client stack (ClientConnection and
// XSSLClientTransport on a Processor) against boost.asio's ssl::stream, both
// talking to the same boost.asio TLS server in this process, both checking
// the server's chain and host name. Each iteration opens one connection per
// client and moves 32 MB up (client to server, acknowledged by the server)
// or down; the throughput ratio ours / asio is printed at the end.

#include "ASIO/ClientConnection.h"
#include "ASIO/Processor.h"
#include "Protocols/IProtocol.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "Utils/Buffer.h"

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace {

using boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;

// 32 shifted left by 20 is 33,554,432 bytes, which is exactly 512 chunks of ChunkBytes.
constexpr size_t TransferBytes = 32u << 20;
constexpr size_t ChunkBytes = 64 * 1024;

// ---- certificates made in-process: a CA and a leaf for "localhost" ----

EVP_PKEY* newKey() {
  return EVP_EC_gen("P-256");
}

// Makes a certificate for key, signed by issuerKey, or self-signed when issuer and issuerKey are
// null. The caller frees the result.
X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(x, 2);
  // Both certificates have the same issuer, so their serial numbers must differ: 1 for the CA and
  // 2 for the leaf.
  ASN1_INTEGER_set(X509_get_serialNumber(x), ca ? 1 : 2);
  // Valid from an hour ago until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // Without an issuer the certificate names itself, which works because its subject was filled in
  // just above.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(x));
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
  // X509_add_ext stores its own copy, so the extension is freed here; -1 appends it at the end.
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    // The clients check the host name localhost against this entry.
    add(NID_subject_alt_name, "DNS:localhost");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
  return x;
}

// Writes the CA, the leaf and its key to a temporary directory, because both TLS stacks load them
// by path. The constructor aborts if the directory or a file cannot be created.
struct Pki {
  std::string dir, caFile, certFile, keyFile;

  Pki() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in this string with a unique suffix, so it needs a
    // writable buffer.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx_ssl_bench.XXXXXX";
    if (!mkdtemp(&templ[0])) std::abort();
    dir = templ;
    caFile = dir + "/ca.pem";
    certFile = dir + "/leaf.pem";
    keyFile = dir + "/leaf.key";
    EVP_PKEY* caKey = newKey();
    X509* ca = newCert(caKey, "VX Bench CA", nullptr, nullptr, true);
    EVP_PKEY* key = newKey();
    X509* leaf = newCert(key, "localhost", ca, caKey, false);
    write(caFile, [&](FILE* f) { PEM_write_X509(f, ca); });
    write(certFile, [&](FILE* f) { PEM_write_X509(f, leaf); });
    write(keyFile,
          [&](FILE* f) { PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
  }
  ~Pki() {
    // rmdir works on an empty directory, so the files go first.
    for (const std::string& f : {caFile, certFile, keyFile})
      unlink(f.c_str());
    rmdir(dir.c_str());
  }
  template <class Fn> static void write(const std::string& file, Fn fn) {
    FILE* f = fopen(file.c_str(), "w");
    if (!f) std::abort();
    fn(f);
    fclose(f);
  }
};

Pki& pki() {
  static Pki p;
  return p;
}

// ---- the server: boost.asio TLS, one thread per connection ----
// Request: 'U' or 'D' and 8 bytes of length. Up: reads the bytes, answers
// one byte. Down: writes the bytes, then waits for the close.

class Server {
public:
  Server() : m_ctx(ssl::context::tls_server), m_acceptor(m_io) {
    m_ctx.use_certificate_chain_file(pki().certFile);
    m_ctx.use_private_key_file(pki().keyFile, ssl::context::pem);
    // Port 0 lets the system choose a free port, which is read back after the bind.
    tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
    m_acceptor.open(ep.protocol());
    m_acceptor.bind(ep);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    // Started last, when the socket is listening and m_port is set. A client that connects before
    // the first accept waits in the listen queue.
    m_thread = std::thread([this] { acceptLoop(); });
  }
  unsigned port() const { return m_port; }

private:
  void acceptLoop() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(m_io);
      boost::system::error_code ec;
      m_acceptor.accept(*sock, ec);
      if (ec) return;
      // The thread is detached and nobody joins it. Its copy of the shared pointer keeps the
      // socket alive until serve returns.
      std::thread([this, sock] { serve(sock); }).detach();
    }
  }
  void serve(std::shared_ptr<tcp::socket> sock) {
    boost::system::error_code ec;
    ssl::stream<tcp::socket&> s(*sock, m_ctx);
    s.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    char head[9];
    // Waits for all nine bytes of the request, the direction and the length.
    boost::asio::read(s, boost::asio::buffer(head), ec);
    if (ec) return;
    uint64_t n = 0;
    // The length travels as raw bytes in the machine's own order, which works because both ends
    // run in this process.
    memcpy(&n, head + 1, 8);
    std::vector<char> buf(ChunkBytes, 'x');
    if (head[0] == 'U') {
      uint64_t got = 0;
      while (got < n && !ec)
        got += s.read_some(boost::asio::buffer(buf), ec);
      // Sent once all n bytes have been read, so the client's upload time runs until the server
      // has received everything and not just until the last send.
      boost::asio::write(s, boost::asio::buffer("!", 1), ec);
    } else {
      uint64_t sent = 0;
      while (sent < n && !ec) {
        // The last piece is cut to what is left. With 32 MB and 64 KB chunks the pieces come out
        // even.
        size_t k = std::min<uint64_t>(buf.size(), n - sent);
        sent += boost::asio::write(s, boost::asio::buffer(buf.data(), k), ec);
      }
    }
    // Until the client closes.
    while (!ec)
      s.read_some(boost::asio::buffer(buf), ec);
  }

  boost::asio::io_context m_io;
  ssl::context m_ctx;
  tcp::acceptor m_acceptor;
  unsigned m_port = 0;
  std::thread m_thread;
};

Server& server() {
  static Server* s = new Server(); // lives until exit; its thread blocks in accept
  return *s;
}

// Builds the nine-byte header that serve() reads; a change to the layout has to be made in both
// places.
std::string request(char dir, uint64_t n) {
  std::string r(9, '\0');
  r[0] = dir;
  memcpy(&r[1], &n, 8);
  return r;
}

// ---- our client ----

// A view of bytes that outlive it: sent without a copy, as asio sends the
// caller's buffer.
class ViewBuffer : public Utils::IBuffer {
public:
  ViewBuffer(const char* data, unsigned size) : m_data(data), m_size(size) {}
  const void* bufferData() const override { return m_data; }
  unsigned bufferSize() const override { return m_size; }
  // Deletes the view and not the bytes, which belong to the protocol's m_buf and must stay until
  // the send is finished.
  void destroyBuffer() override { delete this; }

private:
  const char* m_data;
  unsigned m_size;
};

// Drives one transfer from the stack's callbacks. onConnected sends the request and starts
// reading, pump queues upload data, and the first of completion or close reports the result
// through finish. m_buf is both the payload and the receive space; that works because the server
// counts bytes and does not look at them.
class BulkProtocol : public Protocols::IProtocol {
public:
  BulkProtocol(char dir, std::promise<bool>* done) : m_dir(dir), m_done(done), m_buf(ChunkBytes) {
    memset(m_buf.data(), 'y', m_buf.size());
  }
  void onConnected(ASIO::IOStream* s) override {
    Protocols::IProtocol::onConnected(s);
    std::string r = request(m_dir, TransferBytes);
    s->sendRaw(r.data(), static_cast<unsigned>(r.size()), 0);
    // Set before the first requestData. An upload is answered by a single byte, so the read must
    // be able to complete with far less than the 64 KB asked for.
    s->readMode = ASIO::IOStream::ReadSome;
    s->requestData(m_buf.data(), static_cast<unsigned>(m_buf.size()));
    // Queued after the request, because the server reads the nine-byte header before any payload.
    if (m_dir == 'U') pump(s);
  }
  // Counts the bytes and, while more are expected, points data and size at the whole buffer for
  // the next read. An upload is done at the first byte of the answer, a download when all
  // TransferBytes have come in.
  bool onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) override {
    m_received += size;
    if ((m_dir == 'U' && m_received >= 1) || (m_dir == 'D' && m_received >= TransferBytes)) {
      finish(true);
      return false;
    }
    data = m_buf.data();
    size = m_buf.size();
    return true;
  }
  // Refills the queue once it has drained. When everything has been handed over, pump does
  // nothing.
  void onAllBuffersWriten(ASIO::IOStream* s) override {
    if (m_dir == 'U') pump(s);
  }
  // A close before the transfer is complete reports failure. After completion finish has cleared
  // m_done, so the close changes nothing.
  void onClose(ASIO::IOStream*) override { finish(false); }

private:
  // Queues chunks while fewer than 512 KB are waiting, so the connection stays busy without all 32
  // MB being queued at once. m_sent counts bytes handed over, not bytes already on the wire.
  void pump(ASIO::IOStream* s) {
    while (m_sent < TransferBytes && s->bytesInSendQueue() < 512 * 1024) {
      size_t n = std::min(ChunkBytes, TransferBytes - m_sent);
      s->sendBuffer(new ViewBuffer(m_buf.data(), static_cast<unsigned>(n)));
      m_sent += n;
    }
  }
  // A promise can be set once, and this one lives on the stack of sdkTransfer. Clearing the
  // pointer keeps a later close from setting it again or touching it after that function has
  // returned.
  void finish(bool ok) {
    if (m_done) {
      m_done->set_value(ok);
      m_done = nullptr;
    }
  }

  char m_dir;
  std::promise<bool>* m_done;
  std::vector<char> m_buf;
  size_t m_sent = 0;
  size_t m_received = 0;
};

// Started on first use and never stopped, so the same loop thread serves all transfers and its CPU
// clock stays valid for the run.
ASIO::Processor& processor() {
  static ASIO::Processor* p = [] {
    auto* pr = new ASIO::Processor("SSLBench");
    pr->start();
    return pr;
  }();
  return *p;
}

// Runs fn on the processor's thread and waits for it, which is why capturing locals by reference
// works. Calling it from that thread would block forever, since the posted work could not start.
template <class Fn> void onLoop(Fn fn) {
  std::promise<void> done;
  boost::asio::post(processor().ioService(), [&] {
    fn();
    done.set_value();
  });
  done.get_future().get();
}

// One transfer through our stack; false when it failed.
bool sdkTransfer(char dir) {
  std::promise<bool> done;
  auto result = done.get_future();
  boost::shared_ptr<ASIO::ClientConnection> conn;
  // The connection is created, connected and later released on the loop thread, so these steps do
  // not overlap with its callbacks.
  onLoop([&] {
    SSLTransport* t = SSLEngine::instance()->createClientTransport(
        processor().ioService(), new BulkProtocol(dir, &done), "localhost");
    conn.reset(new ASIO::ClientConnection(processor().ioService(), t, "BenchConn"));
    conn->connect(0x7F000001u, static_cast<int>(server().port()), 5);
  });
  bool ok = result.get();
  // Waits until the connection is closed and released, because the promise given to the protocol
  // ends with this function.
  onLoop([&] {
    conn->close();
    conn.reset();
  });
  return ok;
}

// ---- boost.asio's ssl::stream client ----

bool asioTransfer(ssl::context& ctx, char dir) {
  std::vector<char> buf(ChunkBytes, 'y');
  boost::asio::io_context io;
  ssl::stream<tcp::socket> s(io, ctx);
  // Sends the server name in the handshake. It does not check anything; the callback on the next
  // line compares the certificate with the name.
  SSL_set_tlsext_host_name(s.native_handle(), "localhost");
  s.set_verify_callback(ssl::host_name_verification("localhost"));
  s.next_layer().connect(
      tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server().port()));
  bool ok = false;
  size_t sent = 0, received = 0;
  std::string req = request(dir, TransferBytes);
  std::function<void()> writeMore;
  std::function<void()> readMore;
  // Has one write in flight at a time: the completion handler adds to sent and calls writeMore for
  // the next chunk. The stream does not allow two overlapping async_write calls.
  writeMore = [&] {
    if (sent >= TransferBytes) return;
    size_t n = std::min(ChunkBytes, TransferBytes - sent);
    boost::asio::async_write(s, boost::asio::buffer(buf.data(), n),
                             [&, n](const boost::system::error_code& ec, size_t) {
                               if (ec) return;
                               sent += n;
                               writeMore();
                             });
  };
  std::vector<char> rbuf(ChunkBytes);
  readMore = [&] {
    s.async_read_some(
        boost::asio::buffer(rbuf), [&](const boost::system::error_code& ec, size_t n) {
          if (ec) return;
          received += n;
          if ((dir == 'U' && received >= 1) || (dir == 'D' && received >= TransferBytes)) {
            // Returning without starting another read leaves the loop with no work, so io.run()
            // ends. The error paths end the same way, with ok still false.
            ok = true;
            return;
          }
          readMore();
        });
  };
  s.async_handshake(ssl::stream_base::client, [&](const boost::system::error_code& ec) {
    if (ec) return;
    // The payload starts in the completion handler, so it follows the request and the two writes
    // do not overlap. Reading starts at once, since one read may run alongside one write.
    boost::asio::async_write(s, boost::asio::buffer(req),
                             [&](const boost::system::error_code& e, size_t) {
                               if (e) return;
                               if (dir == 'U') writeMore();
                             });
    readMore();
  });
  io.run();
  boost::system::error_code ec;
  // Closes the socket without a TLS shutdown; the server's reading loop ends on the resulting
  // error.
  s.next_layer().close(ec);
  return ok;
}

// Each iteration moves the same bytes once through each client, in
// alternating order, so that a changing machine load hits both alike.
double threadCpuSeconds(clockid_t cid) {
  timespec ts;
  // The clock id may belong to another thread, which lets the benchmark thread read the loop
  // thread's CPU time.
  clock_gettime(cid, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void runPaired(benchmark::State& state, char dir) {
  // OpenSSL takes its default CA file from this variable. It is set before the engine is first
  // used here, so that the bench CA can be found.
  setenv("SSL_CERT_FILE", pki().caFile.c_str(), 1);
  SSLEngine::instance();
  // CPU time of each client's thread, a measure that load changes less.
  clockid_t loopClock, benchClock;
  // pthread_self must be evaluated on the loop thread, or this would give the benchmark thread's
  // clock.
  onLoop([&] { pthread_getcpuclockid(pthread_self(), &loopClock); });
  pthread_getcpuclockid(pthread_self(), &benchClock);
  double sdkCpu = 0, asioCpu = 0;
  // One context serves all the asio connections. It trusts the bench CA alone and requires the
  // server's certificate to verify.
  ssl::context ctx(ssl::context::tls_client);
  ctx.load_verify_file(pki().caFile);
  ctx.set_verify_mode(ssl::verify_peer);
  double sdkSec = 0, asioSec = 0;
  int64_t n = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      // Even rounds run our stack first and odd rounds run asio first: n = 0 gives ours then asio,
      // n = 1 asio then ours.
      bool sdkTurn = (n + k) % 2 == 0;
      // Our stack does its work on the loop thread, while asio runs its io_context on the calling
      // thread, so each side is charged to a different clock.
      clockid_t cpuClock = sdkTurn ? loopClock : benchClock;
      double cpu0 = threadCpuSeconds(cpuClock);
      auto t0 = std::chrono::steady_clock::now();
      bool ok = sdkTurn ? sdkTransfer(dir) : asioTransfer(ctx, dir);
      double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (sdkTurn ? sdkCpu : asioCpu) += threadCpuSeconds(cpuClock) - cpu0;
      // One failed transfer ends the benchmark before any counters are set, so no ratio is stored
      // for it.
      if (!ok) {
        state.SkipWithError("transfer failed");
        return;
      }
      (sdkTurn ? sdkSec : asioSec) += sec;
    }
    ++n;
  }
  // The volume moved by one client, in units of a million bytes: about 33.55 MB per iteration.
  const double mb = static_cast<double>(TransferBytes) * static_cast<double>(n) / 1e6;
  state.counters["sdk_MBps"] = mb / sdkSec;
  state.counters["asio_MBps"] = mb / asioSec;
  // Both sides move the same bytes, so the throughput ratio is the inverse ratio of times. With 10
  // s for asio and 8 s for ours it is 1.25, and above 1 means ours is faster.
  state.counters["ratio"] = asioSec / sdkSec;
  // Client CPU milliseconds per MB.
  state.counters["sdk_cpu_ms/MB"] = sdkCpu * 1e3 / mb;
  state.counters["asio_cpu_ms/MB"] = asioCpu * 1e3 / mb;
  // Twice the volume, because each iteration runs the transfer once through each client.
  state.SetBytesProcessed(static_cast<int64_t>(2 * n * TransferBytes));
}

void BM_SslUpload(benchmark::State& state) {
  runPaired(state, 'U');
}
void BM_SslDownload(benchmark::State& state) {
  runPaired(state, 'D');
}

// Real time is used because much of the work happens on the server and loop threads, which the
// benchmark thread's own CPU time would miss.
BENCHMARK(BM_SslUpload)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_SslDownload)->UseRealTime()->MinTime(4.0);

// Keeps the ratio of every run and prints it at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("ratio");
      // Runs that failed have no ratio and are passed over. A later run of the same function
      // replaces the earlier value.
      if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
    }
  }
  void printRatios() {
    for (const auto& r : rates)
      printf("throughput ratio XSSLClientTransport / asio ssl::stream, %s: %.3f\n", r.first.c_str(),
             r.second);
  }
  std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Printed after all benchmarks, so the ratios stand together below the library's table.
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
