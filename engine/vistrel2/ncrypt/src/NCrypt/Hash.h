#pragma once

// Message digests over one interface: MD4 (RFC 1320), MD5 (RFC 1321), SHA-1
// and SHA-256 (FIPS 180-4), computed by OpenSSL. An object is used by one
// thread at a time.

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace NCrypt {

class IHash {
public:
  virtual ~IHash();
  // Starts a new digest.
  virtual void reset() = 0;
  // Adds len bytes (len < 0 raises).
  virtual void update(const void* data, int len) = 0;
  // Writes the digest; reset() is needed before the object is used again
  // (update or final before that raise).
  virtual void final(void* digest) = 0;
};

// An IHash over one OpenSSL digest context, created and initialised by the
// constructor and freed by the destructor.
class EVPHash : public IHash {
public:
  ~EVPHash() override;
  EVPHash(const EVPHash&) = delete;
  EVPHash& operator=(const EVPHash&) = delete;

  void reset() override;
  void update(const void* data, int len) override;
  void final(void* digest) override;

  unsigned digestLength() const { return m_digestLength; }
  unsigned blockLength() const { return m_blockLength; }

protected:
  EVPHash(const char* name, bool legacy, unsigned digestLength, unsigned blockLength);

private:
  const char* m_name;
  const EVP_MD* m_md;
  EVP_MD_CTX* m_ctx;
  unsigned m_digestLength;
  unsigned m_blockLength;
  bool m_finished;
};

// MD4 needs OpenSSL's legacy provider; without it the constructor raises.
class MD4Hash : public EVPHash {
public:
  static constexpr unsigned DigestLength = 16;
  static constexpr unsigned BlockLength = 64;
  MD4Hash();
};

class MD5Hash : public EVPHash {
public:
  static constexpr unsigned DigestLength = 16;
  static constexpr unsigned BlockLength = 64;
  MD5Hash();
};

class SHA1Hash : public EVPHash {
public:
  static constexpr unsigned DigestLength = 20;
  static constexpr unsigned BlockLength = 64;
  SHA1Hash();
};

class SHA256Hash : public EVPHash {
public:
  static constexpr unsigned DigestLength = 32;
  static constexpr unsigned BlockLength = 64;
  SHA256Hash();
};

} // namespace NCrypt
