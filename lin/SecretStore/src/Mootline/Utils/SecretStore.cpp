#include "Mootline/Utils/SecretStore.h"

#include "Log/Log.h"
#include "Utils/ThreadAnnotations.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

#include <sys/stat.h>

namespace {

const char kServiceName[] = "org.freedesktop.secrets";

// Frees a GError on every path out of a step.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  // The first line only: a service's error may carry a whole trace.
  std::string text(const char* step) const {
    std::string message = error ? error->message : "no answer";
    message = message.substr(0, std::min<size_t>(message.find('\n'), 200));
    return std::string(step) + ": " + message;
  }
};

// The attributes that find one secret of the application.
struct Attributes {
  Attributes(const std::string& application, const std::string& name)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("application"),
                        const_cast<char*>(application.c_str()));
    g_hash_table_insert(table, const_cast<char*>("setting"), const_cast<char*>(name.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

// True when the environment names a session bus: without one GDBus would
// start a bus of its own through X11 autolaunch, which outlives us.
bool sessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st;
  return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 &&
         S_ISSOCK(st.st_mode);
}

} // namespace

// The store's thread and everything of libsecret's, which only that thread
// touches (the queue and the stop flag excepted, under the mutex).
struct SecretStore::Worker {
  explicit Worker(const std::string& application)
      : application(application), schemaName("com." + application + ".Preferences"),
        cancellable(g_cancellable_new()) {
    schema.name = schemaName.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING};
    thread = std::thread([this] { run(); });
  }

  ~Worker() {
    // A call stuck in the service returns at once with an error.
    g_cancellable_cancel(cancellable);
    {
      Utils::LockGuard<Utils::Mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
    g_object_unref(cancellable);
  }

  void post(std::function<void()> job) {
    {
      Utils::LockGuard<Utils::Mutex> lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  void run() {
    // Proxies made here deliver their signals to this context, never to the
    // GTK main context; libsecret's sync calls run nested contexts of their
    // own.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (;;) {
      std::function<void()> job;
      {
        Utils::UniqueLock<Utils::Mutex> lock(mutex);
        wake.wait(lock, [this]() VX_REQUIRES(mutex) { return stopping || !jobs.empty(); });
        if (stopping) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
      // What came meanwhile (property changes of the proxies).
      while (g_main_context_iteration(context, FALSE)) {
      }
    }
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // --- on the store's thread -------------------------------------------

  Outcome connect() {
    if (!sessionBusNamed()) return Outcome{"no session bus", true};
    ErrorHolder e;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, e.out());
    if (!bus) return Outcome{e.text("session bus"), true};
    // Only a service that runs already: one started through the bus for us
    // has no unlocked collection without asking the user anyway.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable, e.out());
    g_object_unref(bus);
    if (!reply) return Outcome{e.text("bus"), true};
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    if (!owned) return Outcome{std::string(kServiceName) + " has no owner", true};

    service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                       cancellable, e.out());
    if (!service) return Outcome{e.text("session")};
    collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                  SECRET_COLLECTION_NONE, cancellable, e.out());
    if (!collection) {
      if (e.error) return Outcome{e.text("default collection")};
      return Outcome{"no default collection"};
    }
    return unlocked();
  }

  // Asks the service itself, not the proxy's cached property: a collection
  // locked since would make the next call prompt the user.
  Outcome unlocked() {
    ErrorHolder e;
    GDBusProxy* proxy = G_DBUS_PROXY(collection);
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
        g_dbus_proxy_get_object_path(proxy), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancellable, e.out());
    if (!reply) return Outcome{e.text("default collection")};
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    const bool locked =
        !g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(inner);
    g_variant_unref(inner);
    g_variant_unref(reply);
    if (locked) return Outcome{"default collection locked"};
    return Outcome{};
  }

  Outcome lookup(const std::vector<std::string>& names, std::map<std::string, Item>& found) {
    Outcome state = unlocked();
    if (!state.why.empty()) return state;
    for (const std::string& name : names) {
      ErrorHolder e;
      Attributes attributes(application, name);
      GList* items = secret_collection_search_sync(
          collection, &schema, attributes.table,
          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
          cancellable, e.out());
      if (e.error) return Outcome{e.text("search")};
      if (!items) continue;
      SecretItem* item = SECRET_ITEM(items->data);
      SecretValue* value = secret_item_get_secret(item);
      if (!value) {
        g_list_free_full(items, g_object_unref);
        return Outcome{"an item is locked"};
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      gchar* label = secret_item_get_label(item);
      found[name] = Item{std::string(bytes, length), label ? label : ""};
      g_free(label);
      secret_value_unref(value);
      g_list_free_full(items, g_object_unref);
    }
    return Outcome{};
  }

  Outcome store(const std::map<std::string, Item>& items) {
    Outcome state = unlocked();
    if (!state.why.empty()) return state;
    for (const auto& [name, item] : items) {
      ErrorHolder e;
      Attributes attributes(application, name);
      if (item.secret.empty()) {
        GList* stored = secret_collection_search_sync(collection, &schema, attributes.table,
                                                      SECRET_SEARCH_ALL, cancellable, e.out());
        if (e.error) return Outcome{e.text("search")};
        bool deleted = true;
        for (GList* l = stored; l && deleted; l = l->next)
          deleted = secret_item_delete_sync(SECRET_ITEM(l->data), cancellable, e.out());
        g_list_free_full(stored, g_object_unref);
        if (!deleted) return Outcome{e.text("delete")};
        continue;
      }
      SecretValue* value = secret_value_new(item.secret.data(),
                                            static_cast<gssize>(item.secret.size()), "text/plain");
      SecretItem* created =
          secret_item_create_sync(collection, &schema, attributes.table, item.label.c_str(), value,
                                  SECRET_ITEM_CREATE_REPLACE, cancellable, e.out());
      secret_value_unref(value);
      if (!created) return Outcome{e.text("store")};
      g_object_unref(created);
    }
    return Outcome{};
  }

  const std::string application;
  const std::string schemaName;
  SecretSchema schema{};
  GCancellable* const cancellable;

  Utils::Mutex mutex;
  Utils::ConditionVariable wake;
  std::deque<std::function<void()>> jobs VX_GUARDED_BY(mutex);
  bool stopping VX_GUARDED_BY(mutex) = false;
  std::thread thread;

  // The store's thread only.
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
};

SecretStore::SecretStore(std::string application, std::chrono::milliseconds wait)
    : m_application(std::move(application)), m_wait(wait) {}

SecretStore::~SecretStore() = default;

SecretStore::Outcome SecretStore::call(std::function<Outcome()> job) {
  auto task = std::make_shared<std::packaged_task<Outcome()>>(std::move(job));
  std::future<Outcome> done = task->get_future();
  m_worker->post([task] { (*task)(); });
  if (done.wait_for(m_wait) != std::future_status::ready)
    return Outcome{"no answer within " + std::to_string(m_wait.count()) + " ms"};
  return done.get();
}

void SecretStore::fail(const Outcome& outcome) {
  m_state = outcome.absent ? State::Absent : State::Unusable;
  if (outcome.absent)
    VXLOG(Log::EVT,
          "No Secret Service on the session bus (%s): secrets stay in the preferences file",
          outcome.why.c_str());
  else
    VXLOG(Log::EVT, "Secret Service unusable (%s): secrets stay in the preferences file",
          outcome.why.c_str());
}

bool SecretStore::open() {
  if (m_state != State::Closed) return usable();
  m_worker.reset(new Worker(m_application));
  Worker* worker = m_worker.get();
  const Outcome outcome = call([worker] { return worker->connect(); });
  if (!outcome.why.empty()) {
    fail(outcome);
    return false;
  }
  m_state = State::Usable;
  VXLOG(Log::INF, "Secret Service in use: the preferences keep their secrets there");
  return true;
}

bool SecretStore::usable() const {
  return m_state == State::Usable;
}

std::optional<std::map<std::string, SecretStore::Item>>
SecretStore::lookup(const std::vector<std::string>& names) {
  if (!usable()) return std::nullopt;
  // Shared with the job: a job that answers too late writes into its own.
  auto found = std::make_shared<std::map<std::string, Item>>();
  Worker* worker = m_worker.get();
  const Outcome outcome = call([worker, names, found] { return worker->lookup(names, *found); });
  if (!outcome.why.empty()) {
    fail(outcome);
    return std::nullopt;
  }
  return *found;
}

bool SecretStore::store(const std::map<std::string, Item>& items) {
  if (!usable()) return false;
  Worker* worker = m_worker.get();
  const Outcome outcome = call([worker, items] { return worker->store(items); });
  if (!outcome.why.empty()) {
    fail(outcome);
    return false;
  }
  return true;
}
