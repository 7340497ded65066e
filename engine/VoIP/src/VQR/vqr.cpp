/*
 * Measures the reception quality of an RTP stream and formats it as a JSON report. A record holds
 * running figures, updated packet by packet in vqr_on_rtp(), and a separate set of report figures
 * that vqr_make_report() fills from them. When vqr_on_rtp() sets its ready flag, the report
 * figures are complete and vqr_make_json() can print them; they stay until the next report
 * replaces them. Times come from a base pair, service seconds and the local millisecond clock at
 * that moment, so the session key should be set before packets are fed in.
 */
#include "VQR/vqr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Converts a local millisecond clock value to service time. The unsigned subtraction survives one
// wrap of the clock: with base_ms 4294967000 and ms 704, elapsed is 1000, so the result is
// base_sec + 1.
void serviceTime(const vqr_record* r, uint32_t ms, int64_t* sec, int64_t* usec) {
  const uint32_t elapsed = ms - r->base_ms;
  *sec = r->base_sec + elapsed / 1000;
  *usec = static_cast<int64_t>(elapsed % 1000) * 1000;
}

double serviceSeconds(const vqr_record* r, uint32_t ms) {
  int64_t s, us;
  serviceTime(r, ms, &s, &us);
  return static_cast<double>(s) + static_cast<double>(us) / 1000000.0;
}

uint32_t rd32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// "%d.%04d" of a non-negative value, both parts truncated.
void fixed4(double v, int* whole, int* frac) {
  *whole = static_cast<int>(v);
  *frac = static_cast<int>(static_cast<long long>(v * 10000.0) % 10000);
}

// The text with every double quote escaped, at most 255 characters.
void escaped(const char* in, char* out) {
  size_t n = 0;
  for (const char* p = in ? in : ""; *p && n < 255; ++p) {
    if (*p == '"') {
      // A quote needs two places; if only one is left the text ends here, so no lone backslash can
      // swallow the closing quote in the JSON.
      if (n + 2 > 255) break;
      out[n++] = '\\';
    }
    out[n++] = *p;
  }
  out[n] = '\0';
}

const char* text(const char* s) {
  return s ? s : "";
}

} // namespace

// Zeroed memory makes every string null and every counter 0. On failure both the result and *out
// are null.
vqr_record* vqr_new(vqr_record** out) {
  vqr_record* r = static_cast<vqr_record*>(std::calloc(1, sizeof(vqr_record)));
  if (r) {
    r->report_interval = 0;
    r->clock_rate = 8000;
  }
  if (out) *out = r;
  return r;
}

void vqr_destroy(vqr_record* r) {
  if (!r) return;
  for (char** f : {&r->key, &r->cp, &r->dir, &r->eqp, &r->from, &r->to, &r->fmt})
    std::free(*f);
  std::free(r);
}

// Copies the value before freeing the old one, so a failed allocation keeps the old text and value
// may point into the field itself. A null value changes nothing.
void vqr_set_property(char** field, const char* value) {
  if (!field || !value) return;
  char* copy = strdup(value);
  if (!copy) return;
  std::free(*field);
  *field = copy;
}

// Splits the key at its first dash and moves the time base to now. "abc-1000" received 2500 ms ago
// gives key "abc" and base_sec 1002; vqr_get_session_key() 5000 ms later returns "abc-1007".
// Without a dash the seconds count from 0.
void vqr_set_session_key(vqr_record* r, const char* sessionKey, uint32_t msSinceReceived,
                         uint32_t nowMs) {
  if (!r || !sessionKey) return;
  const char* dash = std::strchr(sessionKey, '-');
  const size_t keyLength = dash ? static_cast<size_t>(dash - sessionKey) : std::strlen(sessionKey);
  char* key = static_cast<char*>(std::malloc(keyLength + 1));
  if (!key) return;
  std::memcpy(key, sessionKey, keyLength);
  key[keyLength] = '\0';
  std::free(r->key);
  r->key = key;
  r->base_sec = (dash ? std::strtoll(dash + 1, nullptr, 10) : 0) + msSinceReceived / 1000;
  r->base_ms = nowMs;
}

void vqr_create_session_key(vqr_record* r, const char* key, int64_t baseSec, uint32_t baseMs) {
  if (!r) return;
  vqr_set_property(&r->key, key);
  r->base_sec = baseSec;
  r->base_ms = baseMs;
}

int vqr_get_session_key(const vqr_record* r, uint32_t nowMs, char* buf, size_t size) {
  const long seconds = static_cast<long>(r->base_sec + (nowMs - r->base_ms) / 1000);
  return std::snprintf(buf, size, "%s-%li", text(r->key), seconds);
}

// Keeps only the address part: "<sip:100@host;x=1>" is cut at '>' and then at ';', leaving
// "100@host". Without "<sip:" the text is taken from its beginning. Input beyond 255 characters is
// dropped.
void vqr_set_sip_uri(char** field, const char* uri) {
  if (!field || !uri) return;
  char tmp[256];
  std::strncpy(tmp, uri, 255);
  tmp[255] = '\0';
  char* start = tmp;
  if (char* sip = std::strstr(tmp, "<sip:")) start = sip + 5;
  if (char* gt = std::strchr(start, '>')) *gt = '\0';
  if (char* semi = std::strchr(start, ';')) *semi = '\0';
  vqr_set_property(field, start);
}

// Clears the running figures only. The report figures, seqnum, time base and strings stay, so a
// report just made can still be read. A count of 0 makes the next packet start a new interval.
void vqr_reset_data(vqr_record* r) {
  if (!r) return;
  r->start_sec = r->start_usec = 0;
  r->ssrc = r->count = 0;
  r->jitter = r->jitter_max = r->jitter_avg = 0;
  r->last_seq = r->first_seq = 0;
  r->last_ts = r->first_ts = 0;
  r->first_arrival_ms = r->last_arrival_ms = 0;
  r->last_arrival = r->diff_sum = 0;
}

void vqr_make_report(vqr_record* r, uint32_t nowMs) {
  r->rep_start_sec = r->start_sec;
  r->rep_start_usec = r->start_usec;
  serviceTime(r, nowMs, &r->rep_stop_sec, &r->rep_stop_usec);
  r->rep_ssrc = r->ssrc;
  r->rep_count = r->count;
  // The modulo handles the wrap of 16-bit sequence numbers: first 65530 and last 5 give 12
  // expected, so 10 received means 2 lost and a loss of 0.1667.
  const uint32_t expected = (uint32_t(r->last_seq) + 1u - r->first_seq) % 65536u;
  // Duplicates can push count above expected; the loss is then 0 instead of a huge unsigned
  // number.
  r->rep_lost = r->count < expected ? expected - r->count : 0;
  r->rep_loss = expected ? static_cast<double>(r->rep_lost) / expected : 0.0;
  ++r->seqnum;
  // The running jitter values are in seconds, the reported ones in milliseconds.
  r->rep_jitter = r->jitter * 1000.0;
  r->rep_jitter_max = r->jitter_max * 1000.0;
  r->rep_jitter_avg = r->jitter_avg * 1000.0;
}

// Feeds one packet in. With a null ready pointer no interval is ever closed and the figures simply
// go on accumulating. Otherwise a packet that closes an interval is not part of that report but
// becomes the first of the next one.
void vqr_on_rtp(vqr_record* r, uint32_t nowMs, const void* packet, size_t length, int* ready) {
  if (ready) *ready = 0;
  if (!r || !packet || length < 12) return;
  const unsigned char* p = static_cast<const unsigned char*>(packet);
  // The top two bits hold the RTP version; anything but version 2 is ignored, as is a packet
  // shorter than the 12-byte fixed header.
  if ((p[0] >> 6) != 2) return;
  const uint16_t seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
  const uint32_t ts = rd32(p + 4);
  const uint32_t ssrc = rd32(p + 8);
  const double arrival = serviceSeconds(r, nowMs);
  bool start = false;
  if (ready) {
    if (r->count == 0) {
      start = true;
    } else {
      const uint32_t jump = ts > r->last_ts ? ts - r->last_ts : r->last_ts - ts;
      // Another source or a timestamp jump of more than 524287 ticks (about 65 s at 8000 Hz)
      // counts as a new stream. The old one is reported only if it had more than 10 packets, and
      // is dropped otherwise.
      if (ssrc != r->ssrc || jump > 0x7FFFF) {
        if (r->count > 10) {
          vqr_make_report(r, nowMs);
          *ready = 1;
        }
        vqr_reset_data(r);
      }
      // The interval is in seconds, 0 turns periodic reports off, and its length is measured up to
      // the previous packet. After the reset above both arrival times are 0, so this cannot fire
      // for the same packet.
      if (r->report_interval != 0 && *ready == 0 &&
          r->last_arrival_ms - r->first_arrival_ms >= r->report_interval * 1000u) {
        vqr_make_report(r, nowMs);
        *ready = 1;
        vqr_reset_data(r);
      }
    }
  }
  if (!start) {
    ++r->count;
    // Reached after a reset, or for the first packet when ready is null: there is no earlier
    // packet to compare with, so it only opens the interval.
    if (r->count == 1) {
      start = true;
    } else {
      const double rate = 1.0 / r->clock_rate;
      // Difference between arrival spacing and timestamp spacing. At 8000 Hz, packets 160 ticks
      // (20 ms) apart that arrive 30 ms apart give 0.010 s, which moves a jitter of 0 to 0.000625
      // s by the 1/16 smoothing of RFC 3550.
      const double d = (arrival - r->last_arrival) -
                       (static_cast<double>(ts) * rate - static_cast<double>(r->last_ts) * rate);
      const double ad = d < 0 ? -d : d;
      r->jitter += (ad - r->jitter) * 0.0625;
      r->diff_sum += ad;
      // n packets have n - 1 gaps, and count is at least 2 here.
      r->jitter_avg = r->diff_sum / (r->count - 1);
      if (ad > r->jitter_max) r->jitter_max = ad;
    }
  }
  if (start) {
    r->count = 1;
    r->ssrc = ssrc;
    r->first_ts = ts;
    r->first_arrival_ms = nowMs;
    r->first_seq = seq;
    serviceTime(r, nowMs, &r->start_sec, &r->start_usec);
  }
  r->last_ts = ts;
  r->last_arrival = arrival;
  r->last_seq = seq;
  r->last_arrival_ms = nowMs;
}

void vqr_on_rtcp(vqr_record*, uint32_t, const void*, size_t) {}

// Prints the last report made, not the running figures. rx_plost is a fraction cut to four digits,
// so 2 lost of 12 prints as 0.1666. The result is that of snprintf: a value of size or more means
// the text was cut.
int vqr_make_json(const vqr_record* r, char* buf, size_t size) {
  char from[256], to[256];
  escaped(r->from, from);
  escaped(r->to, to);
  int lw, lf, jw, jf, mw, mf, aw, af;
  fixed4(r->rep_loss, &lw, &lf);
  fixed4(r->rep_jitter, &jw, &jf);
  fixed4(r->rep_jitter_max, &mw, &mf);
  fixed4(r->rep_jitter_avg, &aw, &af);
  return std::snprintf(
      buf, size,
      "{\"key\":\"%s\", \"cp\":\"%s\", \"dir\":\"%s\", \"eqp\":\"%s\", \"from\":\"%s\", "
      "\"to\":\"%s\", \"fmt\":\"%s\", \"seqnum\":\"%u\", \"start\":\"%li.%li\", "
      "\"stop\":\"%li.%li\", \"rx_count\":\"%u\", \"rx_lost\":\"%u\", \"rx_plost\":\"%d.%04d\", "
      "\"rx_jitter\":\"%d.%04d\", \"rx_jitter_max\":\"%d.%04d\", \"rx_jitter_avg\":\"%d.%04d\"}",
      text(r->key), text(r->cp), text(r->dir), text(r->eqp), from, to, text(r->fmt), r->seqnum,
      static_cast<long>(r->rep_start_sec), static_cast<long>(r->rep_start_usec),
      static_cast<long>(r->rep_stop_sec), static_cast<long>(r->rep_stop_usec), r->rep_count,
      r->rep_lost, lw, lf, jw, jf, mw, mf, aw, af);
}
