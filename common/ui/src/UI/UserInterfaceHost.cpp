#include "UI/UserInterfaceHostImpl.h"

#include "Log/Log.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"

#include <exception>
#include <stdexcept>

namespace uihost {

const sciter::value& eventIdKey() {
  static const sciter::value* key = new sciter::value(u"eventId");
  return *key;
}

void lookUp(GtkWidget* window, const char16_t* expression, sciter::value& cache) {
  if (!cache.is_undefined() || !window) return;
  const std::u16string text(expression);
  sciter::value found;
  try {
    if (SciterEval(window, text.data(), static_cast<unsigned>(text.size()), &found)) cache = found;
  } catch (const std::exception&) {
    // Not there yet: looked up again at the next event.
  }
}

void sendEvent(const sciter::value& function, const std::u16string& name,
               const sciter::value& data) {
  // The script keeps (queues) the object it gets: a copy of the entries, so
  // that the caller's own map is neither marked nor shared with the queue.
  sciter::value copy;
  if (data.has_keys()) {
    // Room for the entries and the event id: the copy is one allocation.
    const size_t n = data.length();
    copy = sciter::value::make_map(n + 1);
    for (size_t i = 0; i < n; ++i)
      copy.set_item(data.key(i), data.get_item(i));
  } else {
    copy = data;
  }
  const sciter::value nameValue(name);
  ValueSetValueToKey(&copy, &eventIdKey(), &nameValue);

  sciter::value args[2] = {nameValue, copy};
  sciter::value result;
  bool delivered = false;
  try {
    delivered = ValueInvoke(&function, nullptr, 2, args, &result, nullptr) == sciter::ResultOk &&
                result.is_bool() && result.get(0) != 0;
  } catch (const std::exception&) {
    delivered = false;
  }
  if (!delivered) VXLOGS(Log::WRN, "SendEventBase failed: [" << aux::w2utf(name) << "]");
}

sciter::value call(GtkWidget* window, const char* function, unsigned argc,
                   const sciter::value* argv) {
  sciter::value result;
  if (!window) return result;
  try {
    SciterCall(window, function, argc, argv, &result);
  } catch (const std::runtime_error& e) {
    VXLOGS(Log::FLT, "Script call failed: " << e.what());
    result.clear();
  }
  return result;
}

void callQuietly(GtkWidget* window, const char* function, const sciter::value& argument) {
  if (!window) return;
  sciter::value copy = argument;
  sciter::value ignored;
  try {
    SciterCall(window, function, 1, &copy, &ignored);
  } catch (const std::exception&) {
  }
}

} // namespace uihost
