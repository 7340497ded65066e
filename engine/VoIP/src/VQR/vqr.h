#pragma once

// The voice-quality report: a module of plain functions over one record per
// measured audio stream. The caller feeds every received RTP packet with its
// own monotonic milliseconds; the module measures jitter and loss, says when
// a report is due (an interval, a new SSRC, a timestamp jump), and writes
// the report as a small JSON text. No I/O, no clock of its own, no
// allocation except the record and its texts. One thread at a time.

#include <cstddef>
#include <cstdint>

struct vqr_record {
  char* key;        // the session key's part before its first hyphen
  int64_t base_sec; // service seconds at the base moment
  uint32_t base_ms; // the caller's milliseconds at the base moment
  char* cp;
  char* dir;
  char* eqp;
  char* from;
  char* to;
  char* fmt;
  uint32_t seqnum; // reports made so far
  // The measurement.
  int64_t start_sec;
  int64_t start_usec;
  uint32_t ssrc;
  uint32_t count;
  double jitter;
  double jitter_max;
  double jitter_avg;
  uint16_t last_seq;
  uint16_t first_seq;
  uint32_t last_ts;
  uint32_t first_ts;
  uint32_t first_arrival_ms;
  uint32_t last_arrival_ms;
  double last_arrival;
  double diff_sum;
  // The report.
  int64_t rep_start_sec;
  int64_t rep_start_usec;
  int64_t rep_stop_sec;
  int64_t rep_stop_usec;
  uint32_t rep_ssrc;
  uint32_t rep_count;
  uint32_t rep_lost;
  double rep_loss;
  double rep_jitter;
  double rep_jitter_max;
  double rep_jitter_avg;
  // Settings.
  uint32_t report_interval; // seconds; 0: never by time
  uint32_t clock_rate;      // Hz
};

// A zero-filled record (interval 0, clock rate 8000), stored in *out and
// returned; null when memory ran out.
vqr_record* vqr_new(vqr_record** out);
void vqr_destroy(vqr_record* r);
// Replaces a text field with a copy of value (nothing for null); the record
// itself stands for its first field, the key.
void vqr_set_property(char** field, const char* value);
void vqr_set_session_key(vqr_record* r, const char* sessionKey, uint32_t msSinceReceived,
                         uint32_t nowMs);
void vqr_create_session_key(vqr_record* r, const char* key, int64_t baseSec, uint32_t baseMs);
// "%s-%li": the key and the service seconds now; returns what snprintf does.
int vqr_get_session_key(const vqr_record* r, uint32_t nowMs, char* buf, size_t size);
// The address of a SIP URI ("... <sip:user@host;params>") into the field.
void vqr_set_sip_uri(char** field, const char* uri);
// One received RTP packet; with a flag, sets it to 1 when a report was made.
void vqr_on_rtp(vqr_record* r, uint32_t nowMs, const void* packet, size_t length, int* ready);
void vqr_on_rtcp(vqr_record* r, uint32_t nowMs, const void* packet, size_t length);
void vqr_make_report(vqr_record* r, uint32_t nowMs);
// The report as JSON, truncated at size - 1; returns the complete length.
int vqr_make_json(const vqr_record* r, char* buf, size_t size);
void vqr_reset_data(vqr_record* r);
