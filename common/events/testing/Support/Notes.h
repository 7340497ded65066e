#pragma once

// What a test subscriber noted, and how values are shown in the notes.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UI/notifications/ChatNotifications.h"
#include "UI/notifications/ScreenSharingNotifications.h"
#include "UI/notifications/SpeakerNotifications.h"
#include "UI/notifications/VideoNotifications.h"
#include "UI/notifications/VoIPNotifications.h"
#include "VideoLib/HIDController.h"
#include "proxies/ConferenceAttribute.h"

#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace shown {

inline void put(std::ostream& o, const std::string& s) {
  o << '"' << s << '"';
}
inline void put(std::ostream& o, const tvrq::types::ProposalParams& p) {
  o << "proposal(" << static_cast<unsigned>(p.mode) << "," << p.from << ")";
}
inline void put(std::ostream& o, const WhiteBoard::Painter::DrawInfo& d) {
  o << "draw(" << d.x << "," << d.y << "," << d.owner << "," << d.distance << ")";
}
inline void put(std::ostream& o, const RefObj::Ptr<WhiteBoard::Painter>& p) {
  if (p)
    o << "painter#" << p->painterId();
  else
    o << "painter(null)";
}
inline void put(std::ostream& o, const tvrq::types::Rect& r) {
  o << "rect(" << r.left << "," << r.top << "," << r.width << "," << r.height << ")";
}
inline void put(std::ostream& o, const unsigned char* p) {
  o << static_cast<const void*>(p);
}
inline void put(std::ostream& o, const tvrq::meeting::Attribute& a) {
  o << "attribute(" << static_cast<unsigned>(a.type) << "," << a.parsedValue << ",\"" << a.value
    << "\")";
}
template <class T> typename std::enable_if<std::is_enum<T>::value>::type put(std::ostream& o, T v) {
  o << static_cast<long long>(v);
}
template <class T>
typename std::enable_if<std::is_arithmetic<T>::value>::type put(std::ostream& o, T v) {
  o << +v;
}
template <class A, class B> void put(std::ostream& o, const std::pair<A, B>& p);
template <class T> void put(std::ostream& o, const std::vector<T>& v) {
  o << "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) o << ",";
    put(o, v[i]);
  }
  o << "]";
}
template <class K, class V> void put(std::ostream& o, const std::map<K, V>& m) {
  o << "{";
  bool first = true;
  for (const auto& kv : m) {
    if (!first) o << ",";
    first = false;
    put(o, kv.first);
    o << ":";
    put(o, kv.second);
  }
  o << "}";
}
template <class A, class B> void put(std::ostream& o, const std::pair<A, B>& p) {
  put(o, p.first);
  o << ":";
  put(o, p.second);
}

} // namespace shown

typedef std::vector<std::string> Notes_t;

class Notes {
public:
  Notes() : _thread(std::this_thread::get_id()) {}

  std::vector<std::string> notes() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _notes;
  }
  void clearNotes() {
    std::lock_guard<std::mutex> lock(_mutex);
    _notes.clear();
  }
  // Called after each note, on the delivering thread.
  std::function<void(const std::string&)> after;

protected:
  template <class... A> void note(const char* name, const A&... args) {
    std::ostringstream os;
    os << name;
    int expand[] = {0, (os << " ", shown::put(os, args), 0)...};
    (void)expand;
    if (std::this_thread::get_id() != _thread) os << " !thread";
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _notes.push_back(os.str());
    }
    if (after) after(os.str());
  }

private:
  mutable std::mutex _mutex;
  std::vector<std::string> _notes;
  std::thread::id _thread;
};
