#pragma once

// Which attendees' video a channel receives and in which order it shows
// them: the held (filtered) participants, the presenters stack (most wanted
// first, kept across layout changes), the chain of the current layout (who
// is in which receive slot), pinned slots, the primary presenter and the
// rewinding state. One layout strategy (sidebar or gallery) turns these into
// chains. The channel derives from the relay, drives it on the video engine
// thread and implements its notifications; only the stack queries may come
// from other threads.

#include "Utils/ThreadAnnotations.h"
#include "ViE/Types.h"

#include "SessionController.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvx {
namespace ViE {

class SidebarLayout;
class GalleryLayout;

class PresentersRelay {
public:
  typedef SessionController::Participant Participant;
  typedef std::map<uint32_t, Participant> Participants;
  // Microseconds of a monotonic clock; tests give their own.
  typedef int64_t (*Clock)();

  struct Chain {
    Chain() { reset(); }
    void reset();
    void pushItem(uint32_t id);
    bool isEmpty() const { return empty; }
    // The first index from 1 on holding the id, or -1.
    int findItem(uint32_t id) const;
    // Items only.
    bool operator==(const Chain& o) const { return items == o.items; }
    bool operator!=(const Chain& o) const { return !(*this == o); }

    uint32_t viewLayout;
    uint32_t sessionID;
    uint32_t primaryID;
    uint32_t replacementID;
    bool discardPrimary;
    bool rewinding;
    bool empty;
    std::vector<uint32_t> items;
  };

  struct ChainItem {
    // A null item.
    ChainItem() = default;
    // A new item: the next order id (larger: filled more recently).
    explicit ChainItem(const Participant& p) : participant(p), orderID(++m_uLastOrderID) {}
    bool isNull() const { return participant.id == 0; }

    Participant participant;
    uint32_t orderID = 0;

    static std::atomic<uint32_t> m_uLastOrderID;
  };

  // Distinct non-zero session ids, most wanted first. Every operation holds
  // the stack's own mutex; nothing calls out while holding it.
  class Stack {
  public:
    void pushFront(uint32_t id);
    void pushFront(const std::vector<uint32_t>& ids, bool keepOrder);
    void pushBack(uint32_t id);
    void pop(uint32_t id);
    bool replace(uint32_t a, uint32_t b);
    bool swap(uint32_t a, uint32_t b);
    bool exists(uint32_t id) const;
    int index(uint32_t id) const;
    size_t size() const;
    // A copy of the ids, front first.
    std::vector<uint32_t> items() const;
    void rewind(int n);
    void reverse();
    std::vector<uint32_t> snapshot(int offset, unsigned limit) const;
    std::string toString() const;

  private:
    void erase(uint32_t id) VX_REQUIRES(m_mutex);

    mutable Utils::Mutex m_mutex;
    std::deque<uint32_t> m_ids VX_GUARDED_BY(m_mutex);
  };

  struct TopSpeaker {
    // True for a participant with active video, or one that has been the
    // top speaker for five seconds; false for none.
    bool update(const Participant& p, int64_t nowUs);
    void clear() {
      participant = Participant();
      since = 0;
    }

    Participant participant;
    int64_t since = 0;
  };

  // Reports a change of the stack's size when it ends.
  class Observer {
  public:
    explicit Observer(PresentersRelay& relay) : m_relay(relay), m_size(relay.m_stack.size()) {}
    ~Observer();

  private:
    PresentersRelay& m_relay;
    size_t m_size;
  };

  class Layout {
  public:
    Layout(PresentersRelay& relay, unsigned count);
    virtual ~Layout();
    virtual bool setup(bool reinit, unsigned streams, bool discardPrimary, bool force) = 0;
    virtual void onActiveSpeakerChanged(uint32_t session) = 0;
    virtual void onParticipantJoined(uint32_t session) = 0;
    virtual void onParticipantLeft(uint32_t session) = 0;
    virtual void onParticipantSelected(uint32_t slot, uint32_t session) = 0;
    virtual bool isParticipantSuitable(uint32_t session) const = 0;
    virtual bool onTimerEvent(int elapsedMs) = 0;
    virtual void onRewind(RewindDirection direction, unsigned count) = 0;
    virtual void onRewindStarted() = 0;
    virtual void onRewindStopped() = 0;

    unsigned numberOfStreams() const { return m_numberOfStreams; }
    bool discardPrimary() const { return m_discardPrimary; }
    uint32_t sessionID() const { return m_relay.m_ownSessionID; }
    Stack& stack() { return m_relay.m_stack; }
    const Stack& stack() const { return m_relay.m_stack; }
    const Participants& participants() const { return m_relay.m_participants; }
    const Chain& chain() const { return m_chain; }
    const std::vector<ChainItem>& chainItems() const { return m_items; }

  protected:
    const Participant* held(uint32_t id) const;

    PresentersRelay& m_relay;
    std::vector<ChainItem> m_items;
    Chain m_chain;
    unsigned m_numberOfStreams;
    bool m_discardPrimary = false;
    bool m_setup = false;
  };

  explicit PresentersRelay(Clock clock = &ValueRate::steadyNowUs);
  virtual ~PresentersRelay();

  virtual void participantUpdated(unsigned session) = 0;
  virtual Participants getParticipants() = 0;
  virtual void onPresentersChainChanged(ViewLayout layout, const Chain& chain) = 0;
  virtual void onPresentersStackChanged(ViewLayout layout, unsigned stackSize) = 0;
  virtual void onRewindingEnded() = 0;
  virtual bool isCapturingEnabled() = 0;

  void setOwnSessionID(uint32_t id) { m_ownSessionID = id; }
  bool onConfModeChanged(ViewLayout layout, int flags, unsigned streams, bool discardPrimary,
                         bool force);
  void onParticipantUpdated(uint32_t session);
  void onParticipantJoined(uint32_t session);
  void onParticipantLeft(uint32_t session);
  void onPrimaryPresenterChanged(uint32_t session);
  void onPresenterSelected(uint32_t slot, uint32_t session);
  void onRewind(RewindDirection direction, unsigned count);
  void stopRewinding();
  bool isRewinding() const { return m_rewindTimeLeft > 0; }
  bool onTimerEvent(int elapsedMs);
  void onViewLayoutChanged(ViewLayout layout);
  ViewLayout getViewLayout() const { return static_cast<ViewLayout>(m_viewLayout.load()); }

  // From any thread.
  unsigned getStackSize() const { return static_cast<unsigned>(m_stack.size()); }
  std::vector<uint32_t> stackSnapshot(int offset, unsigned limit) const {
    return m_stack.snapshot(offset, limit);
  }

  void updateParticipants();
  const Participant* findParticipant(uint32_t session) const;
  bool participantSelected(uint32_t slot, uint32_t session) const;
  bool hasSelectedParticipant(uint32_t session) const;
  void onLayoutChainChanged(const Chain& chain);
  static const char* viewLayout2str(ViewLayout layout);
  // Video listed with its presenter mark: the participant sends video.
  static bool hasActiveVideo(const Participant& p);

  // For tests and the owner's reports.
  uint32_t ownSessionID() const { return m_ownSessionID; }
  uint64_t subConferenceID() const { return m_subConferenceID; }
  int confFlags() const { return m_confFlags; }
  uint32_t primaryPresenterID() const { return m_primaryPresenterID; }
  const Participants& participants() const { return m_participants; }
  const std::map<uint32_t, uint32_t>& selections() const { return m_selections; }
  const Chain& chain() const { return m_chain; }
  const Stack& stack() const { return m_stack; }
  const Layout& layout() const { return *m_layout; }
  int64_t now() const { return m_clock(); }

private:
  friend class SidebarLayout;
  friend class GalleryLayout;

  void onRewindStarted();
  void onRewindStopped();

  Clock m_clock;
  uint32_t m_ownSessionID = 0;
  uint64_t m_subConferenceID = 0;
  std::atomic<uint32_t> m_viewLayout{Sidebar};
  int m_confFlags = 0;
  std::unique_ptr<Layout> m_layout;
  Participants m_participants;
  std::map<uint32_t, uint32_t> m_selections;
  Stack m_stack;
  Chain m_chain;
  uint32_t m_primaryPresenterID = 0;
  int m_rewindTimeLeft = 0;
};

} // namespace ViE
} // namespace kvx
