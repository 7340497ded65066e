/*
 * Runs the Node.js peers for the WebSocket tests and records what a client endpoint sees. The
 * client's callbacks write into a shared Record under its mutex and signal its condition variable,
 * while the test thread waits for frames or copies the state out under the same mutex. A client
 * sends its upgrade request once its stream connects. The fixture closes its streams by a task run
 * on the loop, so this must come before the loop is stopped.
 */
#include "WSTestSupport.h"

#include "ASIO/Error.h"
#include "ASIO/IOStream.h"

#include <openssl/sha.h>

#include <sys/stat.h>

#include <cstdio>
#include <thread>

namespace WSTest {

static std::string peersDir() {
  return std::string(VX_SOURCE_DIR) + "/tests/peers";
}

std::string nodePeerMissing() {
  std::string out;
  if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
    return "node (Node.js) is not installed";
  struct stat st;
  std::string ws = peersDir() + "/node_modules/ws/package.json";
  if (stat(ws.c_str(), &st) != 0)
    return "the `ws` package is not installed in tests/peers (run npm ci there)";
  return "";
}

unsigned startNodePeer(testsupport::Process& process, const std::string& script,
                       const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node", peersDir() + "/ws/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  process.start(argv);
  std::string line = process.waitForLine("listening ", testsupport::kPeerStartLimit);
  if (line.empty()) return 0;
  // The marker "listening " is 10 characters long, so "listening 40123" gives 40123.
  return static_cast<unsigned>(std::stoul(line.substr(line.find("listening ") + 10)));
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + 7) & 255);
  return s;
}

std::string sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char b[3];
  for (unsigned char c : d) {
    snprintf(b, sizeof(b), "%02x", c);
    hex += b;
  }
  return hex;
}

std::string Record::errorText() const {
  return read<std::string>([this] {
    std::string all;
    for (const auto& e : errors)
      all += e + "\n";
    return all;
  });
}

bool Record::waitFrame(unsigned opcode, const std::string* payload, size_t from,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate is checked before the first sleep and after each wake-up, so a frame that
  // arrived before the call counts too. The cast is there because cond is not mutable and this
  // method is const.
  return const_cast<std::condition_variable&>(cond).wait_for(lock, timeout, [&] {
    for (size_t i = from; i < frames.size(); ++i)
      if (frames[i].opcode == opcode && (!payload || frames[i].payload == *payload)) return true;
    return false;
  });
}

ClientWS::ClientWS(std::shared_ptr<Record> record_, std::string path_, std::string host_,
                   unsigned limit)
    : Protocols::WEBSocket(16384, limit), record(std::move(record_)), path(std::move(path_)),
      host(std::move(host_)) {}

ClientWS::~ClientWS() = default;

void ClientWS::onConnected(ASIO::IOStream* s) {
  Protocols::WEBSocket::onConnected(s);
  sendHTTPRequest(path.c_str(), host.c_str());
}

void ClientWS::onHandShakeCompleted() {
  std::lock_guard<std::mutex> lock(record->mutex);
  record->handshake = true;
  record->cond.notify_all();
}

void ClientWS::onFrameData(unsigned opcode, void* data, unsigned size) {
  std::lock_guard<std::mutex> lock(record->mutex);
  record->frames.push_back(Frame{opcode, frameFin, std::string(static_cast<char*>(data), size)});
  record->cond.notify_all();
}

void ClientWS::onEmptyFrame(unsigned opcode) {
  std::lock_guard<std::mutex> lock(record->mutex);
  record->frames.push_back(Frame{opcode, frameFin, std::string()});
  record->cond.notify_all();
}

void ClientWS::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->errors.push_back(error.message());
  }
  Protocols::WEBSocket::onError(s, op, error);
}

void ClientWS::onClose(ASIO::IOStream* s) {
  // The base goes first and without the lock. A test that sees `closed` set thus knows that the
  // base's close handling has returned.
  Protocols::WEBSocket::onClose(s);
  std::lock_guard<std::mutex> lock(record->mutex);
  record->closed = true;
  record->cond.notify_all();
}

void LoopTest::closeStreams() {
  onLoop(loop, [this] {
    for (auto& s : streams)
      if (s) s->close();
    streams.clear();
    return 0;
  });
}

void LoopTest::TearDown() {
  if (!started) return;
  closeStreams();
  loop.stop(true);
}

} // namespace WSTest
