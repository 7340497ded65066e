#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace XML {

template <class Src> class Reader;

// The attributes of one start tag, ordered by name, with the line of the tag
// and the stream name for error messages. Getters of required attributes
// throw XML::XMLException; so do getters that find a malformed value.
class AttributesStorage {
public:
  struct Attribute {
    std::string name;
    std::string value;
  };

  explicit AttributesStorage(int line = -1, const std::string& streamName = std::string());
  AttributesStorage(const AttributesStorage& other);
  AttributesStorage& operator=(const AttributesStorage& other);
  virtual ~AttributesStorage();

  bool isPresent(const std::string& name) const;
  // True when present and byte-equal to value.
  bool isEq(const std::string& name, const std::string& value) const;

  const std::string& getString(const std::string& name) const;
  const std::string& getString(const std::string& name, const std::string& def) const;
  // A text default is returned by value, so that no reference to a temporary
  // outlives the call.
  std::string getString(const std::string& name, const char* def) const;

  // Decimal with optional sign and leading white space; the whole value must
  // be the number and fit 32 bits. An empty value gives 0.
  int getInt(const std::string& name) const;
  int getInt(const std::string& name, int def) const;
  // Decimal; a leading minus wraps ("-1" gives 4294967295). Empty gives 0.
  unsigned getUnsigned(const std::string& name) const;
  unsigned getUnsigned(const std::string& name, unsigned def) const;
  // Every character adds its value minus '0' to ten times the total; never
  // fails on the content.
  uint64_t getU64(const std::string& name) const;
  uint64_t getU64(const std::string& name, uint64_t def) const;
  float getFloat(const std::string& name) const;
  float getFloat(const std::string& name, float def) const;
  // Exact, case-sensitive match of one of the two texts.
  bool getBool(const std::string& name, const std::string& trueText,
               const std::string& falseText) const;
  bool getBool(const std::string& name, const std::string& trueText, const std::string& falseText,
               bool def) const;

  // Inserts or overwrites.
  void setValue(const std::string& name, const std::string& value);

  // One DBG line "XML ATTR [name] => [value]" per attribute, in name order.
  void dump() const;
  // Appends " name='value'" per attribute in name order, the value escaped.
  void dumpTo(std::string& out) const;

  int line() const { return m_line; }
  const std::string& streamName() const { return m_streamName; }

  unsigned size() const;
  bool empty() const { return m_count == 0; }
  // The attributes in name order.
  const Attribute* begin() const;
  const Attribute* end() const;

  // Forgets every attribute (keeping the storage for the next tag).
  void reset(int line, const std::string& streamName);

private:
  template <class Src> friend class Reader;

  const std::string* find(const std::string& name) const;
  [[noreturn]] void throwMissing(const std::string& name) const;
  [[noreturn]] void throwBad(const std::string& what) const;
  void sortAndMerge() const;
  // A free slot (cleared) at the end; the parser fills it and calls commit().
  Attribute& appendSlot();
  void commit();

  // Slots [0, m_count) are in use; later slots keep their capacity.
  mutable std::vector<Attribute> m_attrs;
  mutable unsigned m_count = 0;
  // False while slots may be out of order or hold repeated names (the last
  // one of a name wins).
  mutable bool m_sorted = true;
  int m_line;
  std::string m_streamName;
};

} // namespace XML
