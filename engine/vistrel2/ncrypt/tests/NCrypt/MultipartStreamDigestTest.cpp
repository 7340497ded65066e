// A multipart upload of a big file is streamed in bounded pieces; the pieces
// concatenate to exactly the announced body. The body's SHA-256 is computed
// incrementally with SHA256Hash and compared with one computed independently
// (OpenSSL's EVP interface over the same logical bytes, the file read
// directly), without ever holding the file in memory.

#include "NCrypt/Hash.h"

#include "Protocols/HTTP/MultipartFormData.h"
#include "TestHex.h"
#include "Utils/Buffer.h"
#include "Utils/EString.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Protocols::HTTP::MultipartFormData;
using Utils::EString;

// A sparse file: holes read as zeros, with a few written markers so that the
// content is not uniform.
void makeSparseFile(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, size));
  const std::string marker = "marker-0123456789";
  for (off_t at : {off_t(0), off_t(MultipartFormData::FilePart::PieceSize - 3), size / 2,
                   size - off_t(marker.size())})
    ASSERT_EQ(ssize_t(marker.size()), pwrite(fd, marker.data(), marker.size(), at));
  ASSERT_EQ(0, ::close(fd));
}

struct EvpDigest {
  EvpDigest() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~EvpDigest() { EVP_MD_CTX_free(ctx); }
  void add(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
  void add(const std::string& s) { add(s.data(), s.size()); }
  std::string hex() {
    unsigned char out[32];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, out, &n);
    return ncrypt_test::toHex(out, n);
  }
  EVP_MD_CTX* ctx;
};

TEST(MultipartStream, BigSparseFileStreamsInBoundedPieces) {
  testsupport::TempDir dir;
  const std::string path = dir.file("big.bin");
  const off_t fileSize = (off_t(256) << 20) + 12345;
  makeSparseFile(path, fileSize);

  MultipartFormData form;
  const std::string meta = "{\"name\":\"big.bin\"}";
  form.addString(EString(meta), EString("meta"), EString("application/json"));
  form.addFile(EString("file"), EString(path), EString(), EString());
  const long total = form.prepareToSend();
  ASSERT_GT(total, fileSize);

  // What the body must be, built from the format rather than by the form.
  const std::string& b = form.boundary;
  const std::string before =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"meta\"\r\n" +
      "Content-Type: application/json\r\n\r\n" + meta + "\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n" +
      "Content-Type: application/octet-stream\r\n\r\n";
  const std::string after = "\r\n--" + b + "--";
  EXPECT_EQ(uint64_t(total), before.size() + uint64_t(fileSize) + after.size());

  EvpDigest expected;
  expected.add(before);
  {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0)
      expected.add(chunk.data(), size_t(n));
    ::close(fd);
  }
  expected.add(after);

  NCrypt::SHA256Hash sha;
  uint64_t bytes = 0, pieces = 0;
  const uint64_t heapBefore = Utils::Buffer::s_totalSize.load();
  const unsigned maxPiece = MultipartFormData::FilePart::PieceSize + 1024;
  while (Utils::Buffer* piece = form.nextBuffer()) {
    std::unique_ptr<Utils::Buffer, void (*)(Utils::Buffer*)> owned(
        piece, [](Utils::Buffer* p) { p->destroyBuffer(); });
    ASSERT_GT(piece->size(), 0u) << "empty piece " << pieces;
    ASSERT_LE(piece->size(), maxPiece) << "piece " << pieces;
    // Only the piece in hand is allocated.
    ASSERT_LE(Utils::Buffer::s_totalSize.load() - heapBefore, uint64_t(maxPiece) + 64);
    sha.update(piece->data(), int(piece->size()));
    bytes += piece->size();
    ++pieces;
  }
  EXPECT_EQ(nullptr, form.failedPart);
  EXPECT_EQ(uint64_t(total), bytes);
  EXPECT_GT(pieces, uint64_t(fileSize) / MultipartFormData::FilePart::PieceSize);
  unsigned char digest[NCrypt::SHA256Hash::DigestLength];
  sha.final(digest);
  EXPECT_EQ(expected.hex(), ncrypt_test::toHex(digest, sizeof digest));
}

} // namespace
