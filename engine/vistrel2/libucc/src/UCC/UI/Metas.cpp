/*
 * Turns the JSON text in a message's meta into typed quote and call objects, and writes a quote's
 * JSON from the message being quoted. decodeType reads only the kind; the constructors parse the
 * same text again for their own fields. A parse error is caught in each reader, so a broken meta
 * gives MT_NONE or a sparsely filled object. Call records also combine numbers from the meta with
 * the two URLs passed in to build recording links, using code62 for the path parts.
 */
#include "UCC/UI/Metas.h"

#include "Log/Log.h"
#include "Protocols/HTTP/Escape.h"
#include "UCC/ConfInvite.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/Users.h"
#include "Utils/EString.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <cctype>
#include <cstring>
#include <exception>

namespace UCC {
namespace UI {

namespace {

// Fixed once: every link the client builds uses this order.
const char kCode62[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes the digits straight to the output after the key, so the value is a bare JSON number
// without quotes.
void addNumber(JSON::ObjectWriter& w, const char* key, uint64_t v) {
  w.addKey(Utils::EString(key));
  w.out() += std::to_string(v);
}

bool endsWithSlash(const std::string& s) {
  return !s.empty() && s.back() == '/';
}

// A recording link goes to the scripts as a link to open: only http(s).
bool isWebURL(const std::string& s) {
  // The prefix must be given in lower case, since only the characters of s are lowered. A link
  // that is nothing but the scheme is refused too, by the <= test.
  auto starts = [&s](const char* p) {
    const size_t n = strlen(p);
    if (s.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (tolower(static_cast<unsigned char>(s[i])) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

} // namespace

// Remainders come lowest digit first, so each goes in at the front: 134 gives 'a' (10), then '2',
// hence "2a".
std::string code62(uint64_t n) {
  std::string out;
  while (n) {
    out.insert(out.begin(), kCode62[n % 62]);
    n /= 62;
  }
  return out;
}

// The TCCCallMessage constructor compares the meta's status with these same four texts, so keep
// both in step.
const char* tcs2str(uint32_t state) {
  switch (state) {
  case TCS_FAILED:
    return "failed";
  case TCS_FINISHED:
    return "finished";
  case TCS_MOVED:
    return "moved";
  case TCS_LIVE:
    return "live";
  default:
    return "UNKNOWN";
  }
}

void AMetaMessage::writeMessageType(uint32_t type, JSON::ObjectWriter& w) {
  // The null entry lets the type index the table directly; the range check keeps it from being
  // read. decodeType matches the same texts.
  static const char* const names[] = {nullptr, "TCC", "attachment", "quote"};
  if (type >= 1 && type <= 3)
    w.addValue(Utils::EString("type"), names[type]);
  else
    addNumber(w, "type", type);
}

uint32_t AMetaMessage::decodeType(const std::string& meta) {
  if (meta.empty()) return MT_NONE;
  std::string type;
  try {
    JSON::Object o;
    o.parse(Utils::EString(meta));
    type = o.string("type");
  } catch (const std::exception&) {
    // A broken meta ends here without a log line; only a readable but unknown type is logged
    // below.
    return MT_NONE;
  }
  if (type == "TCC") return MT_CALL;
  if (type == "attachment") return MT_ATTACHMENT;
  if (type == "quote") return MT_QUOTE;
  VXLOG(Log::PNC, "UCC::UI unknown meta type [%s]", type.c_str());
  return MT_NONE;
}

// ---------------------------------------------------------------- quote

QuoteMessage::QuoteMessage(AMessage* m) : AMetaMessage(MT_QUOTE) {
  JSON::Object o;
  bool ok = true;
  try {
    o.parse(Utils::EString(m->meta));
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Fail parse message meta [%s]: %s", m->meta.c_str(), e.what());
    ok = false;
  }
  sentTS = o.u64("sentTS");
  fromUID = o.u64("fromUID");
  fromGID = o.string("fromGID");
  fromName = o.string("fromName");
  // The text comes from the message's altText, not from the JSON, and stays empty when the meta
  // did not parse.
  if (ok) text = m->altText;
}

void QuoteMessage::serialize(std::string& out, AMessage* q, NetClient* client) {
  JSON::ObjectWriter w(out);
  writeMessageType(MT_QUOTE, w);
  addNumber(w, "sentTS", q->ts);
  if (q->flags & AMessage::MF_MINE) {
    addNumber(w, "fromUID", q->fromUID);
    AClient* ui = client ? client->uiClient : nullptr;
    // With a null client ui is null as well, and the short circuit keeps client->myUID from being
    // read.
    AUser* me = ui && ui->usersList
                    ? ui->usersList->findByUID(client->myUID, AUsersList::IncludeTmp)
                    : nullptr;
    if (me)
      w.addValue(Utils::EString("fromName"), me->info->info.displayName);
    else
      VXLOG(Log::PNC, "UCC::UI:: self user not found");
  } else if (q->flags & AMessage::MF_FROM_GUEST) {
    w.addValue(Utils::EString("fromGID"), q->peerGuestID);
    w.addValue(Utils::EString("fromName"), q->peerName);
  } else {
    addNumber(w, "fromUID", q->fromUID);
    w.addValue(Utils::EString("fromName"), q->peerName);
  }
  w.close();
}

// ---------------------------------------------------------------- call

TCCCallMessage::TCCCallMessage(AMessage* m, const std::string& baseURL,
                               const std::string& playerURL)
    : AMetaMessage(MT_CALL), message(m) {
  JSON::Object o;
  try {
    o.parse(Utils::EString(m->meta));
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "UCC::UI:: fail parse message meta [%s]: %s", m->meta.c_str(), e.what());
  }
  version = o.u32("version", 1);
  const std::string status = o.string("status");
  state = status == "finished" ? TCS_FINISHED
          : status == "live"   ? TCS_LIVE
          : status == "moved"  ? TCS_MOVED
          : status == "failed" ? TCS_FAILED
                               : TCS_UNKNOWN;
  endReason = static_cast<uint32_t>(str2cer(o.string("end_reason")));
  JSON::Array* parts = o.array("conf_parts");
  if (!parts) {
    VXLOG(Log::DBG, "Conf parts not found or not a array [%p]", static_cast<void*>(m));
  } else {
    // One conference number serves all parts; the part's id tells their links apart.
    const std::string conf = code62(o.u64("conf_number"));
    for (JSON::Entry* e : parts->elements) {
      if (e->type != JSON::EntryObject) {
        VXLOG(Log::PNC, "UCC::UI skip not object entry in conf_parts");
        continue;
      }
      JSON::Object* part = static_cast<JSON::Object*>(e);
      RecInfo r;
      r.id = part->u64("id");
      const std::string id = code62(r.id);
      JSON::Entry* rec = part->entry("rec");
      // rec is either a string, taken as the finished player link, or true, for which the link is
      // built below.
      if (rec && rec->type == JSON::EntryString) {
        r.playerURL = static_cast<JSON::Value*>(rec)->text.str();
        if (!isWebURL(r.playerURL)) {
          VXLOG(Log::WRN, "UCC::UI skip a recording link that is no web link");
          // Drops the whole part, not just its link.
          continue;
        }
      } else if (rec && rec->type == JSON::EntryBoolean &&
                 static_cast<JSON::Value*>(rec)->text == "true") {
        // The recording's address travels inside a query parameter, so its slashes are written as
        // %2F. With conf_number 62, id 125 and a base without a final slash, the escaped base is
        // followed by "%2F10%2F21"; an empty base gets no leading separator. The code62 texts hold
        // only letters and digits and need no escaping.
        r.playerURL = playerURL + "?audioRecordingUrl=";
        Protocols::HTTP::appendEscapedString(r.playerURL, Utils::EString(baseURL));
        if (!baseURL.empty() && !endsWithSlash(baseURL)) r.playerURL += "%2F";
        r.playerURL += conf + "%2F" + id;
      } else {
        // Without a usable rec, such as false or none, the part gives no record, so records can be
        // shorter than conf_parts.
        continue;
      }
      // Filled for both forms of rec, with plain slashes: the example above ends in "/10/21".
      r.baseURL = baseURL;
      if (!baseURL.empty() && !endsWithSlash(baseURL)) r.baseURL += '/';
      r.baseURL += conf + "/" + id;
      records.push_back(r);
    }
  }
  // Version 1 leaves userState at 0. From version 2 on, a call without user data counts as
  // UCS_MISSING.
  if (version > 1) {
    userState = UCS_MISSING;
    if (!m->userData.empty()) {
      try {
        JSON::Object u;
        u.parse(Utils::EString(m->userData));
        userState = static_cast<uint32_t>(str2ucs(u.string("state")));
      } catch (const std::exception& e) {
        VXLOG(Log::PNC, "UCC::UI:: fail parse message user data [%s]: %s", m->userData.c_str(),
              e.what());
        userState = UCS_MISSING;
      }
    }
  }
}

TCCCallMessage::~TCCCallMessage() = default;

// The upper 32 bits of the time stamp are taken as whole seconds; the lower half is dropped.
uint32_t TCCCallMessage::startUnixTime() const {
  return message ? static_cast<uint32_t>(message->ts >> 32) : 0;
}

// The end is the message's edit stamp. Without a message both times are 0, and so is
// durationInSec.
uint32_t TCCCallMessage::finishUnixTime() const {
  return message ? static_cast<uint32_t>(message->editTS >> 32) : 0;
}

} // namespace UI
} // namespace UCC
