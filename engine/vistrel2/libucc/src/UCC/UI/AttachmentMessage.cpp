/*
 * Converts an attachment description between the JSON meta of a chat message and
 * AttachmentMessage. Reading resets the object, parses what it can, then pairs the items with the
 * local paths of an upload. Writing goes through the same item layout, with known kinds and
 * statuses as words and other values as plain numbers, so a value without a word survives a round
 * trip.
 */
#include "UCC/UI/AttachmentMessage.h"

#include "Log/Log.h"
#include "UCC/UI/AppMeta.h"
#include "UCC/UI/Message.h"
#include "Utils/EString.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <exception>

namespace UCC {
namespace UI {

namespace {

// A null result tells serialize to write the number itself, which read turns back with toUnsigned.
const char* attachmentKindText(uint32_t kind) {
  switch (kind) {
  case AttachmentMessage::AK_FILE:
    return "file";
  case AttachmentMessage::AK_IMAGE:
    return "image";
  case AttachmentMessage::AK_SOUND:
    return "sound";
  default:
    return nullptr;
  }
}

const char* attachmentStatusText(uint32_t status) {
  switch (status) {
  case AttachmentMessage::AS_PENDING:
    return "pending";
  case AttachmentMessage::AS_READY:
    return "ready";
  case AttachmentMessage::AS_FAILED:
    return "failed";
  default:
    return nullptr;
  }
}

// The digits go straight to the writer's output after the key, so the value is an unquoted JSON
// number.
void attachmentNumber(JSON::ObjectWriter& w, const char* key, uint64_t v) {
  w.addKey(Utils::EString(key));
  w.out() += std::to_string(v);
}

void writeAttachmentItem(JSON::ObjectWriter& w, const AttachmentMessage::ItemInfo& i) {
  if (const char* s = attachmentStatusText(i.status))
    w.addValue(Utils::EString("status"), s);
  else
    attachmentNumber(w, "status", i.status);
  if (!i.name.empty()) w.addValue(Utils::EString("name"), i.name);
  if (i.size) attachmentNumber(w, "size", i.size);
  if (i.duration) attachmentNumber(w, "duration", i.duration);
  if (!i.sid.empty()) w.addValue(Utils::EString("sid"), i.sid);
  if (!i.publishURI.empty()) w.addValue(Utils::EString("publishURI"), i.publishURI);
}

// writeAttachmentItem puts a status in every item it writes, so an item without a sid, such as a
// pending one, is still recognised.
bool isAttachmentItem(const JSON::Object& o) {
  return o.entry("sid") || o.entry("status");
}

AttachmentMessage::ItemInfo readAttachmentItem(const JSON::Object& o) {
  AttachmentMessage::ItemInfo i;
  if (JSON::Value* v = o.value("status")) {
    const Utils::EString t = v->text.view();
    if (v->text == "pending")
      i.status = AttachmentMessage::AS_PENDING;
    else if (v->text == "ready")
      i.status = AttachmentMessage::AS_READY;
    else if (v->text == "failed")
      i.status = AttachmentMessage::AS_FAILED;
    else
      i.status = t.toUnsigned();
  }
  if (JSON::Value* v = o.value("sid")) i.sid = v->text.str();
  i.name = o.string("name");
  i.publishURI = o.string("publishURI");
  i.size = o.u64("size");
  i.duration = o.u32("duration");
  return i;
}

} // namespace

AttachmentMessage::AttachmentMessage(AMessage* m) : AMetaMessage(MT_ATTACHMENT) {
  // The cast gives null when the message has no app data or app data of another type; the items
  // then keep empty local paths.
  const UploaderAppData* up = dynamic_cast<const UploaderAppData*>(m->appData);
  read(m->meta, m->text, up ? &up->paths : nullptr);
}

void AttachmentMessage::read(const std::string& meta, const std::string& fallbackName,
                             const std::vector<std::string>* paths) {
  kind = 0;
  device.clear();
  items.clear();
  JSON::Object o;
  try {
    o.parse(Utils::EString(meta));
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "Fail parse message meta [%s]: %s", meta.c_str(), e.what());
  }
  // Whatever was read before a fault is used.
  const std::string atype = o.string("atype");
  if (atype == "file")
    kind = AK_FILE;
  else if (atype == "image")
    kind = AK_IMAGE;
  else if (atype == "sound")
    kind = AK_SOUND;
  else
    kind = Utils::EString(atype).toUnsigned();
  device = o.string("device");
  // The first item shares the top-level object with atype and device. The fallback name applies to
  // it alone; items from the array may stay nameless.
  if (isAttachmentItem(o)) {
    items.push_back(readAttachmentItem(o));
    if (items.back().name.empty()) items.back().name = fallbackName;
  }
  if (JSON::Array* a = o.array("items")) {
    for (JSON::Entry* e : *a) {
      if (e->type != JSON::EntryObject) continue;
      const JSON::Object& io = *static_cast<JSON::Object*>(e);
      if (isAttachmentItem(io)) items.push_back(readAttachmentItem(io));
    }
  }
  // Pairing is by position and stops at the shorter list: with three items and two paths, the
  // third item has no localPath.
  for (size_t i = 0; paths && i < items.size() && i < paths->size(); ++i)
    items[i].localPath = (*paths)[i];
}

void AttachmentMessage::serialize(std::string& out) const {
  JSON::ObjectWriter w(out);
  writeMessageType(MT_ATTACHMENT, w);
  if (const char* k = attachmentKindText(kind))
    w.addValue(Utils::EString("atype"), k);
  else
    attachmentNumber(w, "atype", kind);
  if (!device.empty()) w.addValue(Utils::EString("device"), device);
  if (!items.empty()) writeAttachmentItem(w, items[0]);
  // Three items give items[0] at the top level and items[1] and items[2] in the array. A single
  // item writes no array at all.
  if (items.size() >= 2) {
    JSON::ArrayWriter a(w, Utils::EString("items"));
    for (size_t i = 1; i < items.size(); ++i) {
      JSON::ObjectWriter io(a);
      writeAttachmentItem(io, items[i]);
    }
  }
}

uint32_t AttachmentMessage::status() const {
  if (items.empty()) return AS_NONE;
  // Order decides, not severity: ready, pending, failed gives pending.
  for (const ItemInfo& i : items)
    if (i.status != AS_READY) return i.status;
  return AS_READY;
}

} // namespace UI
} // namespace UCC
