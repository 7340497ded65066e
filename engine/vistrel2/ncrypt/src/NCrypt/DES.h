#pragma once

// Single-block DES (FIPS 46-3) in ECB mode, as the NTLM responses need it.
// Computed by OpenSSL's legacy provider; without it setKey raises.

namespace NCrypt {

class DES {
public:
  DES();
  ~DES();
  DES(const DES&) = delete;
  DES& operator=(const DES&) = delete;

  // Takes 8 key bytes, sets odd parity on each and builds the schedule
  // (weak keys are not refused).
  void setKey(const void* key);
  // One 8-byte block; raises before setKey.
  void ecbEncrypt(const void* in, void* out);
  void ecbDecrypt(const void* in, void* out);

private:
  struct Schedule;
  Schedule* m_schedule;
};

} // namespace NCrypt
