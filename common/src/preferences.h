#pragma once

// The process-wide store of the user's preferences: one document (a map of
// sections) loaded from the per-user preferences file, merged over the
// master defaults carried in the UI archive, read and written by dotted
// property paths, saved on request, with listeners told of every write. It
// also owns the installation id. Used from the GTK main thread; no lock.
//
// With a secret store that opens, the document's tokens and the proxy
// password live in the user's Secret Service, and the file holds none of
// them (their keys are left out); without one they stay in the file.

#include "Mootline/Utils/SecretStore.h"
#include "UIValue/Value.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppPreferences {
public:
  class PropertyChangeListener {
  public:
    virtual ~PropertyChangeListener() = default;
    virtual void onPropertyChanged(const std::u16string& path, const sciter::value& value) = 0;
  };

  // Reads the file, parses it, merges it over the master; true when the
  // document is defined afterwards.
  bool load();
  // Writes the document; the result of the file write.
  bool save();

  // Keeps the secrets in `store` from now on, when it opens; a document
  // loaded already gets its secrets from it at once (clear ones the file
  // still holds move there, and the file is written without them).
  void setSecretStore(std::shared_ptr<SecretStore> store);

  // The value at the path (shared with the document), or undefined.
  sciter::value getProperty(const std::u16string& path);
  // Stores the value at the path and notifies.
  void setProperty(const std::u16string& path, const sciter::value& value);
  // Stores the merge of the value over what is there and notifies.
  void setPropertySafe(const std::u16string& path, const sciter::value& value);
  void setProperty(const std::u16string& path, const sciter::value& value, bool merge);

  // Registers for writes of exactly `path` ("*": every write), in order.
  void addPropertyChangeListener(const std::u16string& path, PropertyChangeListener* listener);
  // Removes the listener's first registration under the path.
  void removePropertyChangeListener(const std::u16string& path, PropertyChangeListener* listener);
  // The listeners of the path, then those of "*".
  void notifyListeners(const std::u16string& path, const sciter::value& value);
  void doNotify(const std::u16string& key, const std::u16string& path, const sciter::value& value);

  // The text of personal_number.guid (UTF-8; empty before the id exists).
  std::string installation_id();
  // Creates a random version-4 UUID there when empty. Throws
  // std::system_error when the random device cannot be read.
  void ensure_installation_id();

  sciter::value getMaster();
  static sciter::value readMaster();
  bool isMasterValid() const { return m_master.is_map(); }
  static sciter::value merge(const sciter::value& user, const sciter::value& master);
  sciter::value all() const { return m_document; }
  void cleanup();
  bool test() const { return true; }

private:
  // What is known of one secret of the document.
  struct SecretState {
    // The loaded file held the key.
    bool inFile = false;
    // The value is kept outside the file (in the store, or unread because
    // the file left it out): the key stays out of the file until written.
    bool elsewhere = false;
    // What the store holds for it, as far as this run knows.
    std::optional<SecretStore::Item> kept;
  };

  void readSecrets();
  SecretStore::Item secretItem(size_t index);
  void storeSecrets();
  sciter::value fileForm();

  sciter::value m_document;
  sciter::value m_master;
  std::multimap<std::u16string, PropertyChangeListener*> m_listeners;
  std::shared_ptr<SecretStore> m_secrets;
  // A store was attached in this run: secrets may be kept outside the file.
  bool m_secretsOutside = false;
  std::vector<SecretState> m_secretStates;
};
