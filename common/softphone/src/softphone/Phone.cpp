/*
 * Passes what the phone library reports on to the registered listeners, and passes the UI's
 * history commands back to the library. Reports from the network thread are queued through
 * io_postUICall, and the handlers then run on the main thread, which they check before calling
 * raise. Call and state events arrive at Phone directly; history, voice mail and recording events
 * come through a History object that points back to its phone. createHistory ties the two together
 * and cleanupHistory unties them. While they are untied, library events for the history are
 * dropped and the delete and mark commands do nothing.
 */
#include "softphone/Phone.h"

#include "ChatMixer.h"
#include "Mootline/Posting.h"
#include "Utils/ThreadAffinity.h"

namespace softphone {

History::History(SPC::NetClient* client) : SPC::AHistory(client) {}

// The library's own "loaded" flag is not what the UI shows as new: the
// record's flag is.
void History::onItemAdded(SPC::AHistoryItem* item, unsigned index, bool) {
  // The pointer passed on leads into the library's own item and is not a copy. phone is null once
  // cleanupHistory has run, and a late report then ends here.
  if (phone) phone->onHistoryItemAdded(&item->data, index, item->data.isNew);
}

void History::onItemRemoved(SPC::AHistoryItem* item, unsigned index) {
  if (phone) phone->onHistoryItemRemoved(&item->data, index);
}

void History::onVoiceMailAdded(SPC::AVoiceMail* vm, unsigned index, bool) {
  // As for history items, the record's own flag replaces the one the library passes, which is left
  // unnamed.
  if (phone) phone->onVoiceMailAdded(&vm->data, index, vm->data.isNew);
}

void History::onVoiceMailChanged(SPC::AVoiceMail* vm, unsigned index) {
  if (phone) phone->onVoiceMailChanged(&vm->data, index);
}

void History::onVoiceMailRemoved(SPC::AVoiceMail* vm, unsigned index) {
  if (phone) phone->onVoiceMailRemoved(&vm->data, index);
}

// Listeners play a recording from its MP3 file; the library keeps the base
// url, so an added recording goes out as a copy naming the file.
void History::onRecordingAdded(SPC::ARecording* rec, unsigned index, bool isNew) {
  // The listeners get the address of this local copy, so it is valid only during the call; one
  // that needs the recording later has to copy it. Unlike items and voice mails, a recording keeps
  // the library's isNew flag.
  if (!phone) return;
  SPP::Recording copy = rec->data;
  copy.url = rec->mp3();
  phone->onRecordingAdded(&copy, index, isNew);
}

void History::onRecordingRemoved(SPC::ARecording* rec, unsigned index) {
  // On removal the library's own record goes out, so its url is the base url and not the MP3 file
  // named when the recording was added. Don't match the two by url.
  if (phone) phone->onRecordingRemoved(&rec->data, index);
}

Phone::Phone(boost::asio::io_context& io) : ChatsMixer::ASPClient(io, ChatMixer::instance()) {}

// The history is detached first, so that nothing the library reports while
// it tears itself down reaches a phone half gone.
Phone::~Phone() {
  cleanupHistory();
  // Each listener is taken off the list while raise is going through that same list, so raise has
  // to cope with removal during its round.
  raise([this](PhoneNotificationsListener* l) { remove(l); });
}

// Called again, this first cuts the earlier history off, so that only the newest one can report to
// this phone. The caller receives the new object, and nothing in this class deletes it.
SPC::AHistory* Phone::createHistory(SPC::NetClient* client) {
  VX_DCHECK_ON(Utils::mainThread);
  cleanupHistory();
  History* h = new History(client);
  h->phone = this;
  history = h;
  return h;
}

// Both directions are cleared together: the history loses its phone, and the phone its history.
// The object itself is not deleted. A second call finds no history and returns, so createHistory
// and the destructor can both call this without checking.
void Phone::cleanupHistory() {
  VX_DCHECK_ON(Utils::mainThread);
  if (!history) return;
  history->phone = nullptr;
  history = nullptr;
}

// As with the commands that follow, no list is changed here: the request goes to the library, and
// listeners learn of a removal through the history's callbacks.
void Phone::deleteVoiceMail(const std::string& id) {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->deleteVoiceMail(id);
}
void Phone::deleteAllVoiceMails() {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->deleteAllVoiceMails();
}
void Phone::deleteRecording(const std::string& id) {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->deleteRecording(id);
}
void Phone::deleteAllRecordings() {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->deleteAllRecordings();
}
void Phone::deleteCall(unsigned long callId) {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->deleteCall(callId);
}
void Phone::deleteAllCalls() {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->deleteAllCalls();
}
void Phone::markAllCallsOld() {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->markOldAllCalls();
}
void Phone::markAllVmOld() {
  VX_DCHECK_ON(Utils::mainThread);
  if (history) history->markVMAll();
}

// The only entry from the network thread: it copies the call and queues it
// for the GTK main thread, in posting order.
void Phone::io_postUICall(const boost::function<void()>& fn) {
  os::post_to_main_thread(fn);
}

void Phone::onStateChanged(State newState, State oldState) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([=](PhoneNotificationsListener* l) { l->onStateChanged(newState, oldState); });
}

void Phone::onError(int kind, int code, const std::string& text) {
  VX_DCHECK_ON(Utils::mainThread);
  // The copy lives for the whole round, so every listener sees the same text even if an earlier
  // one causes the caller's string to change. The lambda takes it by reference, which requires
  // raise to finish before this method returns.
  const std::string copy(text);
  raise([&](PhoneNotificationsListener* l) { l->onError(kind, code, copy); });
}

void Phone::onNewCall(SPC::ACall* call) {
  VX_DCHECK_ON(Utils::mainThread);
  // The listeners receive the library's own call object, not a copy.
  raise([=](PhoneNotificationsListener* l) { l->onNewCall(call); });
}

void Phone::onCallChanged(SPC::ACall* call) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([=](PhoneNotificationsListener* l) { l->onCallChanged(call); });
}

void Phone::onCallFinished(SPC::ACall* call, const std::string& reason) {
  VX_DCHECK_ON(Utils::mainThread);
  // Copied for the same reason as the text in onError.
  const std::string copy(reason);
  raise([&](PhoneNotificationsListener* l) { l->onCallFinished(call, copy); });
}

void Phone::onSubscriptionChanged() {
  VX_DCHECK_ON(Utils::mainThread);
  raise([](PhoneNotificationsListener* l) { l->onSubscriptionChanged(); });
}

void Phone::onNumberLookupCompleted(const std::string& requested, const std::string& resolved,
                                    const std::string& status) {
  VX_DCHECK_ON(Utils::mainThread);
  // All three texts are copied before the first listener runs, because two rounds of calls follow
  // and the first could already disturb the originals.
  const std::string a(requested), b(resolved), c(status);
  // The single lookup listener is optional and is told before the others. If it is registered as
  // an ordinary listener too, it gets the result twice.
  if (lookupListener) lookupListener->onNumberLookupCompleted(a, b, c);
  raise([&](PhoneNotificationsListener* l) { l->onNumberLookupCompleted(a, b, c); });
}

void Phone::onHistoryItemAdded(const SPP::HistoryItem* item, unsigned index, bool isNew) {
  VX_DCHECK_ON(Utils::mainThread);
  // isNew is already the record's own flag here, put in by History::onItemAdded.
  raise([=](PhoneNotificationsListener* l) { l->onHistoryItemAdded(item, index, isNew); });
}
void Phone::onHistoryItemRemoved(const SPP::HistoryItem* item, unsigned index) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([=](PhoneNotificationsListener* l) { l->onHistoryItemRemoved(item, index); });
}
void Phone::onVoiceMailAdded(const SPP::VoiceMail* voiceMail, unsigned index, bool isNew) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([=](PhoneNotificationsListener* l) { l->onVoiceMailAdded(voiceMail, index, isNew); });
}
void Phone::onVoiceMailRemoved(const SPP::VoiceMail* voiceMail, unsigned index) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([=](PhoneNotificationsListener* l) { l->onVoiceMailRemoved(voiceMail, index); });
}
void Phone::onVoiceMailChanged(const SPP::VoiceMail* voiceMail, unsigned index) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([=](PhoneNotificationsListener* l) { l->onVoiceMailChanged(voiceMail, index); });
}
void Phone::onRecordingAdded(const SPP::Recording* recording, unsigned index, bool isNew) {
  VX_DCHECK_ON(Utils::mainThread);
  // When the event comes from History, recording points to its local copy with the MP3 url, which
  // is gone as soon as this round of calls has ended.
  raise([=](PhoneNotificationsListener* l) { l->onRecordingAdded(recording, index, isNew); });
}
void Phone::onRecordingRemoved(const SPP::Recording* recording, unsigned index) {
  VX_DCHECK_ON(Utils::mainThread);
  raise([=](PhoneNotificationsListener* l) { l->onRecordingRemoved(recording, index); });
}

} // namespace softphone
