#pragma once

// The durable outbox of one chat account: a row per message of mine that
// the server has not confirmed yet, in an SQLite file of its own (mode
// 0600, WAL, synchronous=NORMAL), so that a killed client loses only what
// the server never confirmed. A row is written before its message's action
// is queued and deleted on approval, commit or deletion. UI thread only.

#include "UCP/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace UCC {
namespace UI {

class Outbox {
public:
  struct File {
    std::string path;
    std::string name;
    uint32_t kind = 0;
  };
  struct Row {
    int64_t id = 0;
    UCP::ChatID chat;
    std::string text;
    std::string meta;
    std::string appMeta;
    uint64_t quotedTs = 0;
    std::string quoteText;
    uint64_t toUID = 0;
    std::string toGuest;
    int32_t markBit = -1;
    std::vector<File> files;
    uint64_t serverTs = 0; // the server's stamp once given (attachments)
    uint64_t queuedAt = 0; // the server time when queued
  };

  // Opens (creating) the outbox file; null with `error` set when it cannot.
  static std::unique_ptr<Outbox> open(const std::string& path, std::string& error);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // The new row's id (0 when the write failed, logged).
  int64_t add(const Row& row);
  bool setText(int64_t id, const std::string& text);
  bool setServerTs(int64_t id, uint64_t ts);
  bool remove(int64_t id);
  // Every row, oldest first.
  std::vector<Row> rows();
  size_t size();

  const std::string& path() const { return m_path; }

  // The file list as stored (a JSON array of {"path","name","kind"}).
  static std::string filesText(const std::vector<File>& files);
  static std::vector<File> readFiles(const std::string& text);

private:
  Outbox() = default;
  bool exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  bool step(sqlite3_stmt* s, const char* what);

  std::string m_path;
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_insert = nullptr;
  sqlite3_stmt* m_delete = nullptr;
  sqlite3_stmt* m_setText = nullptr;
  sqlite3_stmt* m_setTs = nullptr;
};

} // namespace UI
} // namespace UCC
