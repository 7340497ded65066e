/*
 * Two macros write out the getters and setters of the record, each taking the record's mutex for
 * one field. Getters return copies, since a reference to a string would outlive the lock and could
 * be read while a setter rewrites it. Calls are not grouped: a reader that takes sid and then key
 * can get one from before an update and one from after it.
 */
#include "SBCInfo.h"

#include "Utils/ThreadAnnotations.h"

namespace kvx {

SBCInfo::SBCInfo() = default;
SBCInfo::~SBCInfo() = default;

// For class types: the return value is built before the lock is released, so the copy is complete
// when a setter can run again.
#define VX_SBC_FIELD(Type, getter, setter, member)                                                 \
  Type SBCInfo::getter() const {                                                                   \
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);                                                  \
    return member;                                                                                 \
  }                                                                                                \
  void SBCInfo::setter(const Type& v) {                                                            \
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);                                                  \
    member = v;                                                                                    \
  }

// The same for 32-bit numbers, passed by value.
#define VX_SBC_NUMBER(getter, setter, member)                                                      \
  uint32_t SBCInfo::getter() const {                                                               \
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);                                                  \
    return member;                                                                                 \
  }                                                                                                \
  void SBCInfo::setter(uint32_t v) {                                                               \
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);                                                  \
    member = v;                                                                                    \
  }

// Each line must match a pair declared in the header and its guarded member.
VX_SBC_NUMBER(sid, setSid, m_sid)
VX_SBC_NUMBER(key, setKey, m_key)
VX_SBC_NUMBER(rtpKey, setRtpKey, m_rtpKey)
VX_SBC_NUMBER(version, setVersion, m_version)
VX_SBC_NUMBER(welcomeTime, setWelcomeTime, m_welcomeTime)
VX_SBC_FIELD(std::string, gwURL, setGwURL, m_gwURL)
VX_SBC_FIELD(std::string, vqr, setVqr, m_vqr)
VX_SBC_FIELD(std::string, stun, setStun, m_stun)
VX_SBC_FIELD(std::string, ipv6Prefix, setIpv6Prefix, m_ipv6Prefix)
VX_SBC_FIELD(std::string, localIPv4, setLocalIPv4, m_localIPv4)

#undef VX_SBC_FIELD
#undef VX_SBC_NUMBER

} // namespace kvx
