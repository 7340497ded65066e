#pragma once

// The process-wide store of the user's preferences: one document (a map of
// sections) loaded from the per-user preferences file, merged over the
// master defaults carried in the UI archive, read and written by dotted
// property paths, saved on request, with listeners told of every write. It
// also owns the installation id. Used from the GTK main thread; no lock.

#include "UIValue/Value.h"

#include <map>
#include <string>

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
  sciter::value m_document;
  sciter::value m_master;
  std::multimap<std::u16string, PropertyChangeListener*> m_listeners;
};
