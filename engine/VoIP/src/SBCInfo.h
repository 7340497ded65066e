#pragma once

// The border-controller record of a call session: what the signalling
// channel learns from the WS2SIP welcome and its connection, read by the
// media transports and the voice channel from their own threads. Every field
// is guarded by one mutex; a new record has zeros and empty texts.

#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace kvx {

class SBCInfo : public RefObj {
public:
  SBCInfo();
  ~SBCInfo() override;

  uint32_t sid() const;
  void setSid(uint32_t v);
  uint32_t key() const;
  void setKey(uint32_t v);
  // The welcome's rtpKey (its key when the welcome sent none).
  uint32_t rtpKey() const;
  void setRtpKey(uint32_t v);
  uint32_t version() const;
  void setVersion(uint32_t v);
  std::string gwURL() const;
  void setGwURL(const std::string& v);
  // The voice-quality report setting: a key, "-" and a number of seconds.
  std::string vqr() const;
  void setVqr(const std::string& v);
  // Monotonic milliseconds at which the welcome arrived.
  uint32_t welcomeTime() const;
  void setWelcomeTime(uint32_t v);
  // host:port of the STUN server, or empty.
  std::string stun() const;
  void setStun(const std::string& v);
  // Empty over IPv4; over IPv6 the controller's address with its last 32
  // bits set to 0:1:0:1 and the last three characters cut off, so that it
  // ends with a colon and an IPv4 address can follow as two groups.
  std::string ipv6Prefix() const;
  void setIpv6Prefix(const std::string& v);
  // Eight upper-case hexadecimal digits of the signalling connection's local
  // IPv4 address, or empty over IPv6.
  std::string localIPv4() const;
  void setLocalIPv4(const std::string& v);

private:
  mutable Utils::Mutex m_mutex;
  uint32_t m_sid VX_GUARDED_BY(m_mutex) = 0;
  uint32_t m_key VX_GUARDED_BY(m_mutex) = 0;
  uint32_t m_rtpKey VX_GUARDED_BY(m_mutex) = 0;
  uint32_t m_version VX_GUARDED_BY(m_mutex) = 0;
  std::string m_gwURL VX_GUARDED_BY(m_mutex);
  std::string m_vqr VX_GUARDED_BY(m_mutex);
  uint32_t m_welcomeTime VX_GUARDED_BY(m_mutex) = 0;
  std::string m_stun VX_GUARDED_BY(m_mutex);
  std::string m_ipv6Prefix VX_GUARDED_BY(m_mutex);
  std::string m_localIPv4 VX_GUARDED_BY(m_mutex);
};

} // namespace kvx
