#pragma once

// NTLM over HTTP: the message builders (negotiate and authenticate) and the
// loader plug-in that runs the handshake on one connection. Only NTLMv2
// responses are ever sent: a challenge without target information, which
// would call for LM or NTLMv1 responses, fails the load instead.

#include "ASIO/HTTPLoader.h"

#include <cstdint>
#include <string>

namespace Utils {
class EString;
}

namespace Auth {
namespace NTLM {

// Signature "NTLMSSP\0" and the message type (little-endian on the wire).
struct BaseMessage {
  char signature[8];
  uint8_t type[4];
};

// The server's challenge as received (at least its 48-byte fixed part).
struct Type2Msg {
  uint8_t bytes[48];
};

// What varies between two authenticate messages for the same challenge.
struct MSG3Env {
  uint8_t clientChallenge[8];
  uint64_t timestamp; // 100 ns intervals since 1601-01-01 UTC
};

enum : uint32_t {
  NegotiateUnicode = 0x00000001,
  NegotiateOEM = 0x00000002,
  RequestTarget = 0x00000004,
  NegotiateNTLM = 0x00000200,
  NegotiateAlwaysSign = 0x00008000,
  NegotiateExtendedSessionSecurity = 0x00080000,
};

constexpr unsigned Type1Size = 32;
constexpr unsigned Type2FixedSize = 48;

// Zeroes size bytes of msg and writes the signature and the type.
void initHeader(BaseMessage* msg, unsigned type, int size);
// A new 32-byte negotiate message (malloc; free with free).
BaseMessage* createType1Msg();
// Checks a decoded challenge: signature, type 2, fixed part present, target
// information inside the message. Raises "Malformed NTLM challenge ...".
void checkType2Msg(const void* data, unsigned size);
// A new NTLMv2 authenticate message (malloc; free with free), its length in
// *size. challengeSize bounds every read of the challenge. Without env the
// client challenge comes from the cryptographic random source and the
// timestamp is the current time. Raises for a Unicode-only challenge and for
// a challenge without target information.
uint8_t* createType3Msg(unsigned* size, const Type2Msg* challenge, unsigned challengeSize,
                        const Utils::EString& user, const Utils::EString& password,
                        const Utils::EString& workstation, const MSG3Env* env);

} // namespace NTLM

class NTLM4HTTPLoader : public ASIO::HTTPLoader::Plugin {
public:
  enum State : unsigned { SendNegotiate = 1, AwaitChallenge = 2, SendAuthenticate = 3, Done = 4 };

  NTLM4HTTPLoader(const std::string& user, const std::string& password);
  ~NTLM4HTTPLoader() override;

  void hlpResponseStatusLine(const Utils::EString& line, unsigned status,
                             const Utils::EString& reason) override;
  void hlpResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value) override;
  bool hlpResponseHeaderParsed() override;
  void hlpRedirectReceived() override;
  bool hlpGenerateRequestHdr(std::string& out, long& contentLength) override;
  bool hlpCompleteRequestBuf(std::string& out) override;

  std::string user;
  std::string password;
  std::string workstation;
  std::string challenge; // Base64 text of the server's challenge
  unsigned ntlmState;
};

} // namespace Auth
