/*
 * Decides whether a downloaded installer may run, then starts it detached through two forks.
 * launch() goes through its gates in a fixed order: version, permissions, open, signature; a
 * refusal at one of them returns -1 before a process is created. verify() hashes the open
 * descriptor and rebuilds the signed text from that digest and the offered version, so a change to
 * either breaks the signature. The same descriptor then goes to fexecve, so the path is not looked
 * up again after the check.
 */
#include "Mootline/UpdateLauncher.h"

#include "Log/Log.h"

#include <boost/filesystem.hpp>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace update {

namespace {

// Gives the six-bit value 0 to 63, or -1 for any other character. '=' also gives -1, so
// decodeBase64() has to deal with padding before it calls this.
int fromBase64Char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Owns the installer's descriptor across all the early returns of launch(). A failed open leaves
// -1 here, which is not closed.
struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads with pread at an offset of its own, so the result does not depend on the descriptor's file
// position and does not move it.
bool sha256(int fd, unsigned char digest[32]) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<unsigned char> buf(1 << 16);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    // An interrupted read is repeated at the same offset, because `at` moves only after the bytes
    // have been hashed.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return false;
    at += n;
  }
  unsigned int len = 0;
  return EVP_DigestFinal_ex(ctx.get(), digest, &len) == 1 && len == 32;
}

} // namespace

// On false, `out` may hold the groups decoded before the bad one, so the result has to be checked
// first. Empty text succeeds with no bytes, which is why the callers also check the size they
// need.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last group; elsewhere '=' falls through
      // to fromBase64Char() and is refused, as in "T===".
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return false; // data after padding
      v[k] = fromBase64Char(c);
      if (v[k] < 0) return false;
    }
    // Four six-bit values make 24 bits: "TWFu" is 19, 22, 5, 46 and gives the bytes 77, 97, 110.
    // Each '=' drops one byte from the end.
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return true;
}

__attribute__((weak)) const char* pinnedKeyText() {
  return VX_UPDATE_PUBLIC_KEY;
}

// Decoded once, on the first call. Text that does not decode to exactly 32 bytes yields an empty
// key, which verify() refuses by its size.
const std::vector<uint8_t>& pinnedKey() {
  static const std::vector<uint8_t> key = [] {
    std::vector<uint8_t> k;
    if (!decodeBase64(pinnedKeyText(), k) || k.size() != 32) k.clear();
    return k;
  }();
  return key;
}

// Fills `out` part by part, so after false some of its elements may be set and others not.
bool parseVersion(const std::string& text, unsigned out[3]) {
  size_t i = 0;
  for (unsigned part = 0; part < 3; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    const size_t first = i;
    unsigned value = 0;
    // Nine digits at most keep the value at or below 999999999, which fits a 32-bit unsigned. A
    // tenth digit is left unread and makes the next check fail.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 9)
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    if (i == first || (i < text.size() && text[i] >= '0' && text[i] <= '9')) return false;
    out[part] = value;
  }
  if (i == text.size()) return true;
  // The length counted from i includes the "-", so 65 allows a tag of up to 64 characters.
  if (text[i] != '-' || i + 1 == text.size() || text.size() - i > 65) return false;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'))
      return false;
  }
  return true;
}

// The first part that differs decides: 1.1.0 is newer than 1.0.999. Equal numbers give false, even
// when the tags differ.
bool isNewerVersion(const std::string& offered, const std::string& running) {
  unsigned a[3], b[3];
  if (!parseVersion(offered, a) || !parseVersion(running, b)) return false;
  for (unsigned k = 0; k < 3; ++k)
    if (a[k] != b[k]) return a[k] > b[k];
  return false;
}

// The signature covers these exact bytes, so any change of spacing, hex case or line ends
// invalidates signatures already made. The version goes in with its tag, as offered.
std::string releaseStatement(const unsigned char digest[32], const std::string& version) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "installer-sha256 ";
  for (unsigned k = 0; k < 32; ++k) {
    out += hex[digest[k] >> 4];
    out += hex[digest[k] & 15];
  }
  return out + "\ninstaller-version " + version + "\n";
}

const char* runningVersion() {
  return VX_APP_VERSION;
}

bool verify(int fd, const std::string& version, const std::string& signature,
            const std::vector<uint8_t>& publicKey) {
  std::vector<uint8_t> sig;
  if (publicKey.size() != 32 || !decodeBase64(signature, sig) || sig.size() != 64) return false;
  unsigned char digest[32];
  if (!sha256(fd, digest)) return false;
  const std::string statement = releaseStatement(digest, version);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; it also takes the message in one
  // call, not in pieces.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                          reinterpret_cast<const unsigned char*>(statement.data()),
                          statement.size()) == 1;
}

int launch(const Installer& installer, const std::vector<uint8_t>& publicKey,
           const std::string& running) {
  namespace fs = boost::filesystem;
  unsigned offered[3];
  if (!parseVersion(installer.version, offered)) {
    VXLOGS(Log::WRN, "Update installer refused: [" << installer.version
                                                   << "] is not a version: " << installer.path);
    return -1;
  }
  if (!isNewerVersion(installer.version, running)) {
    VXLOGS(Log::WRN, "Update installer refused: version "
                         << installer.version << " is not newer than " << running << ": "
                         << installer.path);
    return -1;
  }
  try {
    // Owner only: nobody else may swap what runs.
    fs::permissions(installer.path, fs::owner_all);
  } catch (const std::exception& e) {
    VXLOGS(Log::WRN, "Update installer not usable: " << e.what());
    return -1;
  }
  // Opened once: what is verified is what runs. Not close-on-exec, so that
  // an installer with a "#!" line can still be read by its interpreter.
  Closer file{::open(installer.path.c_str(), O_RDONLY)};
  // Checked on the open descriptor, not on the path, so the answer is about the file that will
  // run.
  struct stat st;
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    VXLOGS(Log::WRN, "Update installer cannot be opened: " << installer.path);
    return -1;
  }
  if (!verify(file.fd, installer.version, installer.signature, publicKey)) {
    VXLOGS(Log::WRN, "Update installer refused: its signature does not verify: " << installer.path);
    return -1;
  }
  const std::string fileName = fs::path(installer.path).filename().string();
  // Built before the fork: the child of a threaded process only execs.
  const char* argv[] = {fileName.c_str(), installer.onSuccess.c_str(), installer.cmdLine.c_str(),
                        "respect-unity-launcher", nullptr};
  // The grandchild reports a failed exec through the pipe; a successful one
  // closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (child == 0) {
    // A session of its own; the intermediate process ends at once, so the
    // installer belongs to init and outlives the application without
    // leaving a zombie behind.
    ::close(report[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    // A failed second fork reaches the parent as exit status 127. _exit skips the exit handlers
    // and stdio buffers copied from the application.
    if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
    ::fexecve(file.fd, const_cast<char* const*>(argv), environ);
    // Reached only when fexecve failed; errno is saved before write can change it.
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  // Ends when the write ends are closed, which is why the parent closed its own above. Zero bytes
  // mean that no exec failure was reported; otherwise `err` holds the errno.
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n > 0) {
    VXLOGS(Log::WRN, "Update installer could not be started: "
                         << installer.path << (n > 0 ? " errno " : "") << (n > 0 ? err : 0));
    return -1;
  }
  VXLOGS(Log::INF, "Update installer started: " << installer.path);
  return 0;
}

} // namespace update
