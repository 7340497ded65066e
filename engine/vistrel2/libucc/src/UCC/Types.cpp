/*
 * Converts chat ids and phone numbers between text and binary form and reads guest records out of
 * packets.
 */
#include "UCC/Types.h"

#include "Log/Log.h"

namespace UCC {

std::string cid2str(const UCP::ChatID& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out(32, '0');
  // High half of the byte first: 0x3F at index 1 writes '3' to out[2] and 'F' to out[3].
  for (unsigned i = 0; i < 16; ++i) {
    out[2 * i] = digits[id.byte(i) >> 4];
    out[2 * i + 1] = digits[id.byte(i) & 15];
  }
  return out;
}

UCP::ChatID str2cid(const std::string& text) {
  if (text.size() != 32) {
    VXLOG(Log::PNC, "UCC:: invalid chat ID string [%s]", text.c_str());
    return UCP::UNKNOWN_CID;
  }
  return UCP::str2cid(Utils::EString(text));
}

// Reads the digits as one decimal number and sets the flag bit: "+49 (1)2" gives 4912, which is
// 0x1330, and so 0x0100000000001330. Other characters are skipped, with a log line unless they are
// usual separators. A number without digits, or with zeros alone, gives the bare flag.
uint64_t phoneNumber2PstnUID(const Utils::EString& number) {
  uint64_t value = 0;
  for (unsigned i = 0; i < number.length(); ++i) {
    const char c = number[i];
    if (c >= '0' && c <= '9')
      value = value * 10 + static_cast<uint64_t>(c - '0');
    else if (c != '+' && c != '-' && c != '(' && c != ')' && c != ' ')
      VXLOG(Log::PNC, "Bad char '%c' in phone number [%.*s]", c, static_cast<int>(number.length()),
            number.data());
  }
  if (value == 0) {
    VXLOG(Log::PNC, "Convert phone number [%.*s] to zero UID", static_cast<int>(number.length()),
          number.data() ? number.data() : "");
    return PSTN_UID_FLAG;
  }
  return value | PSTN_UID_FLAG;
}

void pstnUID2PhoneNumber(uint64_t uid, std::string& out) {
  out += '+';
  // Masks off the top byte that holds the flag: 0x0100000000001330 appends "+4912", and a bare
  // flag appends just "+".
  const uint64_t n = uid & 0x00FFFFFFFFFFFFFFull;
  if (n) out += std::to_string(n);
}

void GuestInfo::loadInfo(UCP::PKT::KVPacket::Iterator& it) {
  for (; it.isValid(); it.next()) {
    // The iterator is the caller's and is left just past the marker, so repeated calls read a list
    // record by record.
    if (it.isMarker()) {
      it.next();
      return;
    }
    switch (it.key()) {
    case UCP::KN_UID:
      id = it.u64();
      break;
    case UCP::KN_AID:
    case UCP::KN_TIME:
      break;
    case UCP::KN_GUEST_ID:
    case UCP::KN_FROM_GUEST_ID:
    case UCP::KN_TO_GUEST_ID:
      it.getStr(idText);
      break;
    case UCP::KN_NAME:
    case UCP::KN_FROM_GUEST_NAME:
    case UCP::KN_TO_GUEST_NAME:
      it.getStr(name);
      break;
    case UCP::KN_USER_ID:
      value1 = it.u64();
      break;
    case UCP::KN_GUEST_VALUE2:
      value2 = it.u64();
      break;
    default:
      VXLOG(Log::PNC, "UCC:: Skip KV attribute %08X in guest info", it.keyWord());
      break;
    }
  }
}

} // namespace UCC
