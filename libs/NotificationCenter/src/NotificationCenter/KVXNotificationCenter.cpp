#include "NotificationCenter/KVXNotificationCenter.h"

#include "Log/Log.h"
#include "NotificationCenter/NotificationOutput.h"
#include "UIValue/TextConvert.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

namespace {

// Guards g_center itself; the centre has its own lock for its queue.
Utils::Mutex g_centerMutex;
boost::shared_ptr<KVXNotificationCenter> g_center VX_GUARDED_BY(g_centerMutex);

const char* const kProductName = "Quorivox";

bool isHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Unit by unit; a pair gives its four-byte form, a lone low surrogate and a
// high one at the end disappear, a high one before anything but a low one
// takes that unit with it.
std::string toUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (isLow(u)) continue;
    if (isHigh(u)) {
      if (i + 1 >= text.size()) break;
      const char16_t next = text[++i];
      if (isLow(next))
        aux::append_utf8(out,
                         0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (next - 0xDC00));
      continue;
    }
    aux::append_utf8(out, u);
  }
  return out;
}

} // namespace

// Made on first use: a centre made while the program's statics are being
// made (in another source, whose statics the linker may order first) reads
// it in its constructor.
const Utils::Version& KVXNotificationCenter::m_xVersion() {
  static const Utils::Version version(0, 2, 0);
  return version;
}

Runnable::~Runnable() = default;

KVXNotificationCenter::KVXNotificationCenter() {
  const Utils::Version& version = m_xVersion();
  VXLOGS(Log::EVT,
         "KVXNotificationCenter (version: " << version.majorNumber() << "." << version.minorNumber()
                                            << "." << version.buildNumber() << ") is starting...");
}

KVXNotificationCenter::~KVXNotificationCenter() {
  // The worker holds no reference: it must be gone before the queue is.
  if (_thread && _thread->get_id() != boost::this_thread::get_id()) stop();
}

void KVXNotificationCenter::post(std::shared_ptr<KVXNotification> notification) {
  {
    Utils::LockGuard<Utils::Mutex> lock(_mutex);
    _queue.push_back(std::move(notification));
  }
  _condition.notify_one();
}

void KVXNotificationCenter::stop() {
  {
    Utils::LockGuard<Utils::Mutex> lock(_mutex);
    _stopRequested = true;
    _condition.notify_one();
  }
  // Throws boost::thread_resource_error ("trying joining itself") on the
  // worker.
  if (_thread && _thread->joinable()) _thread->join();
}

void KVXNotificationCenter::setActionHandler(IKVXNotificationActionHandler* handler) {
  _actionHandler = handler;
}

void KVXNotificationCenter::run() {
  VXLOG(Log::EVT, "KVXNotificationCenter started");
  std::shared_ptr<AbstractNotificationOutput> output(NotificationOutputFactory::create());
  std::unique_ptr<AbstractNotificationHandler> handler =
      NotificationHandlerFactory::create(output, NotificationHandlerFactory::Simple);
  while (!_stopRequested) {
    {
      Utils::UniqueLock<Utils::Mutex> lock(_mutex);
      while (_queue.empty() && !_stopRequested)
        _condition.wait(lock);
      if (!_queue.empty()) {
        handler->push(NotificationList(_queue.begin(), _queue.end()));
        _queue.clear();
      }
    }
    handler->process();
  }
  VXLOG(Log::EVT, "KVXNotificationCenter stopped");
}

boost::shared_ptr<KVXNotificationCenter> KVXNotificationCenter::create() {
  Utils::LockGuard<Utils::Mutex> lock(g_centerMutex);
  if (!g_center) {
    boost::shared_ptr<KVXNotificationCenter> center = boost::make_shared<KVXNotificationCenter>();
    KVXNotificationCenter* raw = center.get();
    // Throws boost::thread_resource_error when no thread can be made.
    center->_thread.reset(new boost::thread([raw] { raw->run(); }));
    g_center = center;
  }
  return g_center;
}

boost::shared_ptr<KVXNotificationCenter> KVXNotificationCenter::defaultCenter() {
  Utils::LockGuard<Utils::Mutex> lock(g_centerMutex);
  return g_center;
}

void KVXNotificationCenter::destroy() {
  boost::shared_ptr<KVXNotificationCenter> center;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_centerMutex);
    center.swap(g_center);
  }
  if (!center) return;
  center->stop();
  NotificationOutputFactory::registerDefaultOutput(nullptr);
}

namespace os {

void showNotification(int type, const std::u16string& text, const std::u16string& title,
                      const std::u16string& action, const std::u16string& params,
                      bool enableSound) {
  boost::shared_ptr<KVXNotificationCenter> center = KVXNotificationCenter::defaultCenter();
  if (!center) return;
  auto notification = std::make_shared<KVXNotification>();
  notification->title = title.empty() ? std::string(kProductName) : toUtf8(title);
  const std::string utf8 = toUtf8(text);
  if (type == 0)
    notification->description = utf8;
  else
    VXLOGS(Log::WRN, "Tray Notification " << type << " is not processed !");
  if (!action.empty()) notification->action = toUtf8(action);
  if (!params.empty()) notification->params = toUtf8(params);
  notification->enableSound = enableSound;
  center->post(notification);
}

void showNotification(int, const std::u16string&, const std::u16string&) {}

} // namespace os
