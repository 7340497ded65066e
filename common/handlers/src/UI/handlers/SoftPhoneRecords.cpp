// The soft-phone records of the phone scripts, key by key in the order the
// scripts' stores and call model read them. 64-bit ids go out as decimal
// text (a script number holds only 53 bits); times are the server's whole
// seconds since 1970.

#include "UI/handlers/SoftPhoneUI.h"

#include "SPC/ACall.h"
#include "SPP/Misc.h"
#include "UI/IdValues.h"
#include "UIValue/TextConvert.h"

namespace {

sciter::value phoneText(const std::string& text) {
  return json::to_val(text);
}

sciter::value phoneInt(int64_t n) {
  return sciter::value(static_cast<int>(n));
}

} // namespace

// The scripts get a copied record, not a handle on the call: later changes to the call do not show
// in it, and a fresh one comes from UIGetCall or the next event.
sciter::value CSoftPhoneUI::to_json(SPC::ACall* call) {
  sciter::value v = sciter::value::make_map();
  // Scripts hand this text back to name the call, and findCall parses it. As a script number,
  // 9007199254740993 would come back as 9007199254740992 and name another call.
  v.set_item("id", json::to_str_val(call->id));
  v.set_item("remoteNumber", phoneText(call->remote));
  v.set_item("remoteName", phoneText(call->remoteName));
  v.set_item("localNumber", phoneText(call->local));
  v.set_item("voipSBC", phoneText(call->voipSBC()));
  v.set_item("voipHostDID", phoneText(call->voipHostDID()));
  // Both flags are read from the one dir field, so they are never true together.
  v.set_item("incoming", sciter::value(call->dir == SPP::DirIn));
  v.set_item("outgoing", sciter::value(call->dir == SPP::DirOut));
  v.set_item("destination", phoneText(call->destination.text()));
  return v;
}

sciter::value CSoftPhoneUI::to_json(const SPP::HistoryItem* item, bool full) {
  sciter::value v = sciter::value::make_map();
  v.set_item("id", json::to_str_val(item->id));
  // The removal events pass full as false: the id alone tells a script which entry went.
  if (!full) return v;
  v.set_item("dir", phoneInt(item->dir));
  v.set_item("status", phoneInt(item->status));
  v.set_item("startTime", phoneInt(item->startTime));
  v.set_item("remoteNumber", phoneText(item->remote));
  v.set_item("localNumber", phoneText(item->local));
  v.set_item("remoteName", phoneText(item->remoteName));
  return v;
}

sciter::value CSoftPhoneUI::to_json(const SPP::VoiceMail* item, bool full) {
  sciter::value v = sciter::value::make_map();
  // Voicemail ids are text already, so nothing is converted here, and UIDeleteVoiceMail passes the
  // same text back unparsed. History ids are numbers and need to_str_val.
  v.set_item("id", phoneText(item->id));
  if (!full) return v;
  v.set_item("url", phoneText(item->url));
  v.set_item("caller", phoneText(item->caller));
  v.set_item("callerName", phoneText(item->callerName));
  v.set_item("callTime", phoneInt(item->callTime));
  v.set_item("durationSec", phoneInt(item->duration));
  v.set_item("transcriptURL", phoneText(item->transcriptURL));
  return v;
}

sciter::value CSoftPhoneUI::to_json(const SPP::Recording* item, bool full) {
  sciter::value v = sciter::value::make_map();
  // Like voicemail ids, recording ids stay text both ways; UIDeleteRecording hands them back as
  // they came.
  v.set_item("id", phoneText(item->id));
  if (!full) return v;
  v.set_item("url", phoneText(item->url));
  v.set_item("remoteNumber", phoneText(item->remote));
  v.set_item("remoteName", phoneText(item->remoteName));
  v.set_item("startTime", phoneInt(item->startTime));
  v.set_item("durationSec", phoneInt(item->duration));
  return v;
}
