#pragma once

// Starting a downloaded update installer, detached from the application,
// only when its signature verifies: an Ed25519 signature (Base64) over the
// SHA-256 digest of the file, checked against the update key of the build.

#include <cstdint>
#include <string>
#include <vector>

namespace update {

struct Installer {
  std::string path;
  std::string signature; // Base64
  std::string onSuccess; // the installer's first argument
  std::string cmdLine;   // its second
};

// The raw 32-byte public key the build pins (empty when the build names
// none: then no update is ever started).
const std::vector<uint8_t>& pinnedKey();

// The Base64 text pinnedKey() decodes: the build's VX_UPDATE_PUBLIC_KEY. A
// weak definition: a test program that links its own (a key made for the
// test build) launches installers signed with that key, and only those.
const char* pinnedKeyText();

// Whether `signature` (Base64) signs the SHA-256 digest of what `fd` holds
// (read from its start) under `publicKey` (32 raw bytes).
bool verify(int fd, const std::string& signature, const std::vector<uint8_t>& publicKey);

// Makes the installer owner-only (0700), opens it once, verifies what it
// reads and starts that very file in a session of its own, not waiting for
// it. 0 when it started; -1 when the file is missing or not ours to change,
// the signature is missing or wrong, or it could not be started.
int launch(const Installer& installer, const std::vector<uint8_t>& publicKey);

// Base64 (standard alphabet, padded); false on any other text.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& out);

} // namespace update
