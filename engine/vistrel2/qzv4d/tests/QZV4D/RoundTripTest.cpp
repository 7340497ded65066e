// A sparse file (a gigabyte; a quarter of it under AddressSanitizer, with a
// small quarantine) goes up to the scripted storage and comes back down: the
// hashes on both ends match and neither direction holds the file in memory.
// Nothing of the file is stored: it is sparse, the storage keeps only its
// hash and serves zeros, and the download goes into a pipe that a thread
// hashes, so the suite stays fast on a small machine.

#include "HTTPLoader/LoaderSupport.h"
#include "QZV4D/StorageSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace StorageTest {
namespace {

// A named pipe whose reader hashes everything written into it until the
// writer closes it.
class PipeHasher {
public:
  explicit PipeHasher(const std::string& path) : m_path(path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    m_thread = std::thread([this] { run(); });
  }
  ~PipeHasher() {
    // A writer that never came: open the write end once so the reader ends.
    if (!m_done) {
      const int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
    m_thread.join();
  }
  // Waits for the end of the data; the hash of all bytes as hex.
  std::string result(uint64_t& bytes) {
    m_thread.join();
    m_thread = std::thread([] {});
    bytes = m_bytes;
    return m_sha;
  }

private:
  void run() {
    const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    // Fewer, larger hand-overs between the writer and this thread.
    if (fd >= 0) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<unsigned char> buf(1 << 20);
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf.data(), buf.size())) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
      m_bytes += static_cast<uint64_t>(n);
    }
    if (fd >= 0) close(fd);
    unsigned char md[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    m_sha = DPServer::hex(md, len);
    m_done = true;
  }

  std::string m_path;
  std::thread m_thread;
  std::atomic<bool> m_done{false};
  uint64_t m_bytes = 0;
  std::string m_sha;
};

class RoundTrip : public StorageFixture {};

TEST_F(RoundTrip, SparseFile) {
  if (!testsupport::runsWithQuarantineMiB(HTTPLoaderTest::StreamingQuarantineMiB)) return;
  const HTTPLoaderTest::StreamingCase c = HTTPLoaderTest::streamingCase();
  const uint64_t size = c.fileBytes;
  const std::string source = dir.file("sparse.bin");
  writeFile(source, "");
  ASSERT_EQ(truncate(source.c_str(), static_cast<off_t>(size)), 0);
  const std::string zeroSha = HTTPLoaderTest::zeroSha256(size);
  const long rssBefore = HTTPLoaderTest::peakRssKiB();

  RefObj::Ptr<Uploader> u = make<Uploader>(info());
  u->upload(source, "sparse.bin");
  Report up = u->wait(120s);
  ASSERT_EQ(up.state, QZV4D::SCUploader::Done) << up.text;
  const std::string rec = peer.upload(0);
  EXPECT_EQ(StoragePeer::field(rec, "size1"), std::to_string(size));
  EXPECT_EQ(StoragePeer::field(rec, "sha1"), zeroSha);
  const std::string sid = u->parser.fileSid;
  finish(u);

  const std::string target = dir.file("back.pipe");
  PipeHasher hasher(target);
  RefObj::Ptr<Downloader> d = make<Downloader>(info());
  // A download makes a new file; one that exists (the pipe) is handed to it
  // open.
  d->file = open(target.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(d->file, 0);
  d->download(target, sid);
  Report down = d->wait(120s);
  ASSERT_EQ(down.state, QZV4D::SCDownloader::Done) << down.text;
  EXPECT_EQ(d->bytesOnDisk, size);
  finish(d);
  const long rssAfter = HTTPLoaderTest::peakRssKiB();
  uint64_t bytes = 0;
  EXPECT_EQ(hasher.result(bytes), zeroSha);
  EXPECT_EQ(bytes, size);

  EXPECT_LT(rssAfter - rssBefore, c.rssAllowanceKiB)
      << "peak RSS grew by " << (rssAfter - rssBefore) << " KiB";
}

} // namespace
} // namespace StorageTest
