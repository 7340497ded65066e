#pragma once

// Starting a downloaded update installer, detached from the application,
// only when it is a newer version than the running one and its signature
// verifies: an Ed25519 signature (Base64) over the release statement, which
// names the SHA-256 digest of the file and its version, checked against the
// update key of the build. Whoever answers the configuration request can
// thus offer only what was signed as that very version, and never an older
// build with the faults fixed since.
//
// The release statement is the text, with LF line ends:
//   "installer-sha256 " + the file's SHA-256 digest, 64 lower-case hex digits
//   "\n"
//   "installer-version " + the version exactly as offered
//   "\n"
// and a version is MAJOR.MINOR.BUILD (decimal, at most nine digits each),
// optionally followed by "-" and a tag of letters, digits and dots (a commit
// id), as the program's own version is written.

#include <cstdint>
#include <string>
#include <vector>

namespace update {

struct Installer {
  std::string path;
  std::string signature; // Base64, over the release statement
  std::string onSuccess; // the installer's first argument
  std::string cmdLine;   // its second
  std::string version;   // the version the statement names
};

// MAJOR.MINOR.BUILD of a version text; false when it is not written as above.
bool parseVersion(const std::string& text, unsigned out[3]);
// Whether `offered` is a later MAJOR.MINOR.BUILD than `running`; false when
// either is malformed (the tag after "-" does not count).
bool isNewerVersion(const std::string& offered, const std::string& running);
// The release statement of a file's digest (32 bytes) and a version.
std::string releaseStatement(const unsigned char digest[32], const std::string& version);

// The running program's version (the build's VX_APP_VERSION).
const char* runningVersion();

// The raw 32-byte public key the build pins (empty when the build names
// none: then no update is ever started).
const std::vector<uint8_t>& pinnedKey();

// The Base64 text pinnedKey() decodes: the build's VX_UPDATE_PUBLIC_KEY. A
// weak definition: a test program that links its own (a key made for the
// test build) launches installers signed with that key, and only those.
const char* pinnedKeyText();

// Whether `signature` (Base64) signs the release statement of what `fd`
// holds (read from its start) and `version` under `publicKey` (32 raw
// bytes).
bool verify(int fd, const std::string& version, const std::string& signature,
            const std::vector<uint8_t>& publicKey);

// Refuses an installer whose version is malformed or not newer than
// `running`; then makes it owner-only (0700), opens it once, verifies what
// it reads and starts that very file in a session of its own, not waiting
// for it. 0 when it started; -1 when the version is refused, the file is
// missing or not ours to change, the signature is missing or wrong, or it
// could not be started.
int launch(const Installer& installer, const std::vector<uint8_t>& publicKey,
           const std::string& running);

// Base64 (standard alphabet, padded); false on any other text.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& out);

} // namespace update
