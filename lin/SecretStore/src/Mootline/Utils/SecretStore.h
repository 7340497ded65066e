#pragma once

// The user's Secret Service on the session bus (through libsecret): where the
// preferences keep their tokens and passwords instead of the preferences
// file. One item per secret in the default collection, found by the
// application's name and the secret's name, labelled for the user.
//
// Every libsecret call runs on the store's own thread, with its own GLib main
// context and its sync API: a Secret Service that is slow, stuck or waiting
// for the user never holds the caller (the GTK main thread) for longer than
// the wait given to the constructor, and never touches the GTK main context.
// A call that fails or does not answer in time leaves the store unusable for
// the rest of the run, with one EVT line: the caller then keeps its secrets
// where it kept them before. Nothing here prompts: a locked collection counts
// as unusable.
//
// The operations are called from one thread (the preferences' thread).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SecretStore {
public:
  // A secret and the label the user sees in the keyring's manager.
  struct Item {
    std::string secret;
    std::string label;
    bool operator==(const Item& o) const { return secret == o.secret && label == o.label; }
    bool operator!=(const Item& o) const { return !(*this == o); }
  };

  static constexpr std::chrono::milliseconds kDefaultWait{3000};

  // `application` names the items (an attribute and the schema's name).
  explicit SecretStore(std::string application, std::chrono::milliseconds wait = kDefaultWait);
  // Cancels a call still under way and ends the thread.
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Connects on first call: true when a Secret Service owns its name on the
  // session bus (none is started for us) and its default collection exists
  // and is unlocked. Otherwise false, after one EVT line saying why and that
  // the secrets stay in the preferences file.
  bool open();
  // True once open() succeeded and no call failed since.
  bool usable() const;
  const std::string& application() const { return m_application; }

  // The items stored under these names (a name without an item is left
  // out), or nothing when the service failed (the store is then unusable).
  std::optional<std::map<std::string, Item>> lookup(const std::vector<std::string>& names);
  // Stores each item under its name, replacing what was there; an empty
  // secret removes the name's item. False when the service failed (the store
  // is then unusable; items stored before the failure stay stored).
  bool store(const std::map<std::string, Item>& items);

private:
  enum class State { Closed, Usable, Absent, Unusable };
  struct Worker;
  // What a job on the store's thread came to: "" when it succeeded, else
  // why not; `absent` when no Secret Service is there at all.
  struct Outcome {
    std::string why;
    bool absent = false;
  };

  // Runs the job on the store's thread and waits for it at most the wait.
  Outcome call(std::function<Outcome()> job);
  void fail(const Outcome& outcome);

  std::string m_application;
  std::chrono::milliseconds m_wait;
  State m_state = State::Closed;
  std::unique_ptr<Worker> m_worker;
};
