#pragma once

// The application's one soft-phone client: the library's client as the chat
// mixer's soft-phone member, with a list of UI listeners that hear every
// state, error, call, history, voicemail, recording, subscription and
// look-up report, and the history object whose change reports go through
// the phone. Everything here but io_postUICall runs on the GTK main thread.

#include "ChatsMixer/SPAdapters.h"
#include "SPC/AClient.h"
#include "SPC/AHistory.h"
#include "Utils/Observable.h"

#include <string>
#include <utility>

namespace SPC {
class ACall;
}

namespace softphone {

// What the soft phone reports to its UI listeners. Pointer arguments are
// valid only during the call: a listener copies what it keeps.
class IPhoneNotifications {
public:
  virtual ~IPhoneNotifications() = default;
  virtual void onStateChanged(SPC::AClient::State newState, SPC::AClient::State oldState) = 0;
  virtual void onError(int kind, int code, const std::string& text) = 0;
  virtual void onNewCall(SPC::ACall* call) = 0;
  virtual void onCallChanged(SPC::ACall* call) = 0;
  virtual void onCallFinished(SPC::ACall* call, const std::string& reason) = 0;
  virtual void onSubscriptionChanged() = 0;
  virtual void onHistoryItemAdded(const SPP::HistoryItem* item, unsigned index, bool isNew) = 0;
  virtual void onHistoryItemRemoved(const SPP::HistoryItem* item, unsigned index) = 0;
  virtual void onVoiceMailAdded(const SPP::VoiceMail* voiceMail, unsigned index, bool isNew) = 0;
  virtual void onVoiceMailRemoved(const SPP::VoiceMail* voiceMail, unsigned index) = 0;
  virtual void onVoiceMailChanged(const SPP::VoiceMail* voiceMail, unsigned index) = 0;
  virtual void onRecordingAdded(const SPP::Recording* recording, unsigned index, bool isNew) = 0;
  virtual void onRecordingRemoved(const SPP::Recording* recording, unsigned index) = 0;
};

// Told of every completed number look-up, with the texts as the soft-phone
// library delivers them: the requested number, the resolved number and the
// status.
class NumberLookupListener {
public:
  virtual ~NumberLookupListener() = default;
  virtual void onNumberLookupCompleted(const std::string& /*requested*/,
                                       const std::string& /*resolved*/,
                                       const std::string& /*status*/) {}

  // A look-up status "word:cause[:...]": the first piece into out.first and,
  // when there are at least two, the second into out.second. An empty status
  // leaves the pair as it is.
  static void parseStatus(const std::string& status, std::pair<std::string, std::string>& out) {
    if (status.empty()) return;
    const size_t colon = status.find(':');
    out.first = status.substr(0, colon);
    if (colon == std::string::npos) return;
    const size_t end = status.find(':', colon + 1);
    out.second = status.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
  }
};

// A listener that overrides only what it uses.
class PhoneNotificationsListener : public IPhoneNotifications, public virtual NumberLookupListener {
public:
  void onStateChanged(SPC::AClient::State, SPC::AClient::State) override {}
  void onError(int, int, const std::string&) override {}
  void onNewCall(SPC::ACall*) override {}
  void onCallChanged(SPC::ACall*) override {}
  void onCallFinished(SPC::ACall*, const std::string&) override {}
  void onSubscriptionChanged() override {}
  void onHistoryItemAdded(const SPP::HistoryItem*, unsigned, bool) override {}
  void onHistoryItemRemoved(const SPP::HistoryItem*, unsigned) override {}
  void onVoiceMailAdded(const SPP::VoiceMail*, unsigned, bool) override {}
  void onVoiceMailRemoved(const SPP::VoiceMail*, unsigned) override {}
  void onVoiceMailChanged(const SPP::VoiceMail*, unsigned) override {}
  void onRecordingAdded(const SPP::Recording*, unsigned, bool) override {}
  void onRecordingRemoved(const SPP::Recording*, unsigned) override {}
};

class Phone;

// The phone's call history, voicemail box and recordings: the library's
// store, its change reports routed to the phone while attached.
class History : public SPC::AHistory {
public:
  explicit History(SPC::NetClient* client);

  void onItemAdded(SPC::AHistoryItem* item, unsigned index, bool loaded) override;
  void onItemRemoved(SPC::AHistoryItem* item, unsigned index) override;
  void onVoiceMailAdded(SPC::AVoiceMail* vm, unsigned index, bool loaded) override;
  void onVoiceMailChanged(SPC::AVoiceMail* vm, unsigned index) override;
  void onVoiceMailRemoved(SPC::AVoiceMail* vm, unsigned index) override;
  void onRecordingAdded(SPC::ARecording* rec, unsigned index, bool isNew) override;
  void onRecordingRemoved(SPC::ARecording* rec, unsigned index) override;

  // Borrowed; null once detached (the library still owns and destroys it).
  Phone* phone = nullptr;
};

// The soft-phone client, made on the application's I/O context: its UI-side
// work runs on the GTK main thread, and each completed look-up goes first to
// the one lookup listener (the chat mixer), then to every UI listener.
class Phone : public ChatsMixer::ASPClient, public kvx::Observable<PhoneNotificationsListener> {
public:
  explicit Phone(boost::asio::io_context& io);
  ~Phone() override;

  SPC::AHistory* createHistory(SPC::NetClient* client) override;
  void cleanupHistory();

  // History requests; nothing while no history is attached.
  void deleteVoiceMail(const std::string& id);
  void deleteAllVoiceMails();
  void deleteRecording(const std::string& id);
  void deleteAllRecordings();
  void deleteCall(unsigned long callId);
  void deleteAllCalls();
  void markAllCallsOld();
  void markAllVmOld();

  void io_postUICall(const boost::function<void()>& fn) override;

  void onStateChanged(State newState, State oldState) override;
  void onError(int kind, int code, const std::string& text) override;
  void onNewCall(SPC::ACall* call) override;
  void onCallChanged(SPC::ACall* call) override;
  void onCallFinished(SPC::ACall* call, const std::string& reason) override;
  void onSubscriptionChanged() override;
  void onNumberLookupCompleted(const std::string& requested, const std::string& resolved,
                               const std::string& status) override;

  // Relays of the attached history.
  void onHistoryItemAdded(const SPP::HistoryItem* item, unsigned index, bool isNew);
  void onHistoryItemRemoved(const SPP::HistoryItem* item, unsigned index);
  void onVoiceMailAdded(const SPP::VoiceMail* voiceMail, unsigned index, bool isNew);
  void onVoiceMailRemoved(const SPP::VoiceMail* voiceMail, unsigned index);
  void onVoiceMailChanged(const SPP::VoiceMail* voiceMail, unsigned index);
  void onRecordingAdded(const SPP::Recording* recording, unsigned index, bool isNew);
  void onRecordingRemoved(const SPP::Recording* recording, unsigned index);

  // Not owned: the library made it and destroys it.
  History* history = nullptr;
  // Borrowed; set and cleared by the phone's owner.
  NumberLookupListener* lookupListener = nullptr;
};

} // namespace softphone
