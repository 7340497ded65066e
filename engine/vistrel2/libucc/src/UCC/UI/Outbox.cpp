/*
 * Keeps unconfirmed messages in an SQLite table, so they can be read back after a restart. Opening
 * prepares the file with plain system calls, hands it to SQLite, creates the table and prepares
 * four statements that live as long as the object. Writes bind their values to one of these
 * statements and run it through one common step, which also makes it ready for the next use. Reads
 * prepare a statement of their own and finalize it. The attached files of a message travel as JSON
 * text in one column.
 */
#include "UCC/UI/Outbox.h"

#include "Log/Log.h"
#include "Utils/EString.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UCC {
namespace UI {

namespace {

// AUTOINCREMENT keeps the id of a deleted row from being given to a later one, so an id still held
// for a removed message cannot hit another message. Ids generated here start at 1, which leaves 0
// free to mean failure in add().
const char kOutboxSchema[] = "CREATE TABLE IF NOT EXISTS outbox ("
                             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                             " chat_hi INTEGER NOT NULL, chat_lo INTEGER NOT NULL,"
                             " text TEXT NOT NULL, meta TEXT NOT NULL, app_meta TEXT NOT NULL,"
                             " quoted_ts INTEGER NOT NULL, quote_text TEXT NOT NULL,"
                             " to_uid INTEGER NOT NULL, to_guest TEXT NOT NULL,"
                             " mark_bit INTEGER NOT NULL, files TEXT NOT NULL,"
                             " server_ts INTEGER NOT NULL, queued_at INTEGER NOT NULL)";

// SQLite integers are signed 64-bit. A value with the top bit set is stored as a negative number,
// and the cast back in rows() restores it: 0xFFFFFFFFFFFFFFFF is stored as -1 and read as
// 0xFFFFFFFFFFFFFFFF again.
int64_t asSigned(uint64_t v) {
  return static_cast<int64_t>(v);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call. add() needs this, since it binds
// the temporary string returned by filesText(), which is gone before the statement runs.
void bindText(sqlite3_stmt* s, int at, const std::string& t) {
  sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// The text is fetched before its length, because sqlite3_column_bytes() then counts the bytes of
// that same UTF-8 form. A null pointer, as for an SQL NULL, gives an empty string.
std::string columnText(sqlite3_stmt* s, int at) {
  const unsigned char* p = sqlite3_column_text(s, at);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(s, at)))
           : std::string();
}

} // namespace

std::unique_ptr<Outbox> Outbox::open(const std::string& path, std::string& error) {
  // The file holds what the user wrote: nobody else reads it, and a link
  // put in its place is not followed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::string("cannot open ") + path + ": " + strerror(errno);
    return nullptr;
  }
  // The mode given to open() counts only for a file it creates, so fchmod() narrows one that was
  // already there. The descriptor is closed before SQLite opens the file: closing it later would
  // drop the POSIX locks this process holds on it.
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) fchmod(fd, 0600);
  ::close(fd);
  if (!regular) {
    error = path + " is not a regular file";
    return nullptr;
  }
  // Owned from here on, so each early return below runs the destructor, which copes with a
  // half-built object. SQLite can leave a handle to close even when opening fails.
  std::unique_ptr<Outbox> o(new Outbox());
  o->m_path = path;
  // No SQLITE_OPEN_CREATE is needed: the file exists by now, and SQLite takes an empty file as an
  // empty database.
  if (sqlite3_open_v2(path.c_str(), &o->m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                      nullptr) != SQLITE_OK) {
    error = std::string("cannot open outbox: ") + (o->m_db ? sqlite3_errmsg(o->m_db) : "no memory");
    return nullptr;
  }
  // Set before the first statement, so that the set-up too waits up to 2000 ms for a lock held by
  // another connection.
  sqlite3_busy_timeout(o->m_db, 2000);
  if (!o->exec("PRAGMA journal_mode=WAL") || !o->exec("PRAGMA synchronous=NORMAL") ||
      !o->exec(kOutboxSchema)) {
    error = std::string("cannot set up outbox: ") + sqlite3_errmsg(o->m_db);
    return nullptr;
  }
  // The WAL and shared-memory files take the database's mode from it.
  for (const char* suffix : {"-wal", "-shm"})
    chmod((path + suffix).c_str(), 0600);
  // The id is left out, so SQLite assigns it. The order of the columns fixes the parameter numbers
  // used in add().
  o->m_insert = o->prepare("INSERT INTO outbox (chat_hi, chat_lo, text, meta, app_meta, quoted_ts,"
                           " quote_text, to_uid, to_guest, mark_bit, files, server_ts, queued_at)"
                           " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
  o->m_delete = o->prepare("DELETE FROM outbox WHERE id = ?");
  o->m_setText = o->prepare("UPDATE outbox SET text = ? WHERE id = ?");
  o->m_setTs = o->prepare("UPDATE outbox SET server_ts = ? WHERE id = ?");
  if (!o->m_insert || !o->m_delete || !o->m_setText || !o->m_setTs) {
    error = std::string("cannot prepare outbox statements: ") + sqlite3_errmsg(o->m_db);
    return nullptr;
  }
  return o;
}

// Statements go first: sqlite3_close() refuses to close a connection that still has unfinalized
// ones.
Outbox::~Outbox() {
  for (sqlite3_stmt* s : {m_insert, m_delete, m_setText, m_setTs})
    if (s) sqlite3_finalize(s);
  if (m_db) sqlite3_close(m_db);
}

// For SQL without parameters or wanted results. The message is allocated by SQLite and has to go
// back through sqlite3_free().
bool Outbox::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  VXLOG(Log::FLT, "UCC::UI::Outbox [%s] failed: %s", sql, msg ? msg : "");
  sqlite3_free(msg);
  return false;
}

// Null on failure, with the reason left in the connection for sqlite3_errmsg(). The caller
// finalizes the statement.
sqlite3_stmt* Outbox::prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
  return s;
}

// Runs a bound write once. Reset and clearing happen on failure too, so the statement can be bound
// again and no text of this message stays in it. SQLITE_DONE says only that the statement ran: an
// update or delete that matches no row also returns true.
bool Outbox::step(sqlite3_stmt* s, const char* what) {
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (rc == SQLITE_DONE) return true;
  VXLOG(Log::FLT, "UCC::UI::Outbox %s failed: %s", what, sqlite3_errmsg(m_db));
  return false;
}

// Any id in the given row is ignored. Parameters count from 1, in the order of the INSERT.
int64_t Outbox::add(const Row& r) {
  sqlite3_stmt* s = m_insert;
  sqlite3_bind_int64(s, 1, asSigned(r.chat.first));
  sqlite3_bind_int64(s, 2, asSigned(r.chat.second));
  bindText(s, 3, r.text);
  bindText(s, 4, r.meta);
  bindText(s, 5, r.appMeta);
  sqlite3_bind_int64(s, 6, asSigned(r.quotedTs));
  bindText(s, 7, r.quoteText);
  sqlite3_bind_int64(s, 8, asSigned(r.toUID));
  bindText(s, 9, r.toGuest);
  sqlite3_bind_int(s, 10, r.markBit);
  bindText(s, 11, filesText(r.files));
  sqlite3_bind_int64(s, 12, asSigned(r.serverTs));
  sqlite3_bind_int64(s, 13, asSigned(r.queuedAt));
  if (!step(s, "insert")) return 0;
  return sqlite3_last_insert_rowid(m_db);
}

bool Outbox::setText(int64_t id, const std::string& text) {
  bindText(m_setText, 1, text);
  sqlite3_bind_int64(m_setText, 2, id);
  return step(m_setText, "update");
}

bool Outbox::setServerTs(int64_t id, uint64_t ts) {
  sqlite3_bind_int64(m_setTs, 1, asSigned(ts));
  sqlite3_bind_int64(m_setTs, 2, id);
  return step(m_setTs, "update");
}

bool Outbox::remove(int64_t id) {
  sqlite3_bind_int64(m_delete, 1, id);
  return step(m_delete, "delete");
}

// Columns count from 0, but the id takes that place, so each other column has the same number here
// as its parameter in add(): text is 3 in both. An empty result can also mean that the query could
// not be prepared.
std::vector<Outbox::Row> Outbox::rows() {
  std::vector<Row> out;
  sqlite3_stmt* s = prepare("SELECT id, chat_hi, chat_lo, text, meta, app_meta, quoted_ts,"
                            " quote_text, to_uid, to_guest, mark_bit, files, server_ts, queued_at"
                            " FROM outbox ORDER BY id");
  if (!s) return out;
  while (sqlite3_step(s) == SQLITE_ROW) {
    Row r;
    r.id = sqlite3_column_int64(s, 0);
    r.chat = UCP::ChatID(static_cast<uint64_t>(sqlite3_column_int64(s, 1)),
                         static_cast<uint64_t>(sqlite3_column_int64(s, 2)));
    r.text = columnText(s, 3);
    r.meta = columnText(s, 4);
    r.appMeta = columnText(s, 5);
    r.quotedTs = static_cast<uint64_t>(sqlite3_column_int64(s, 6));
    r.quoteText = columnText(s, 7);
    r.toUID = static_cast<uint64_t>(sqlite3_column_int64(s, 8));
    r.toGuest = columnText(s, 9);
    r.markBit = sqlite3_column_int(s, 10);
    r.files = readFiles(columnText(s, 11));
    r.serverTs = static_cast<uint64_t>(sqlite3_column_int64(s, 12));
    r.queuedAt = static_cast<uint64_t>(sqlite3_column_int64(s, 13));
    out.push_back(std::move(r));
  }
  sqlite3_finalize(s);
  return out;
}

// Gives 0 for an empty table and also when the count cannot be read.
size_t Outbox::size() {
  sqlite3_stmt* s = prepare("SELECT COUNT(*) FROM outbox");
  size_t n = 0;
  if (s && sqlite3_step(s) == SQLITE_ROW) n = static_cast<size_t>(sqlite3_column_int64(s, 0));
  if (s) sqlite3_finalize(s);
  return n;
}

std::string Outbox::filesText(const std::vector<File>& files) {
  std::string out;
  JSON::ArrayWriter a(out);
  for (const File& f : files) {
    JSON::ObjectWriter o(a);
    o.addValue(Utils::EString("path"), f.path);
    o.addValue(Utils::EString("name"), f.name);
    o.addKey(Utils::EString("kind"));
    o.out() += std::to_string(f.kind);
  }
  a.close();
  return out;
}

// A list that does not parse is logged and does not throw, so one bad row does not stop rows()
// from returning the others. Array entries that are not objects are skipped.
std::vector<Outbox::File> Outbox::readFiles(const std::string& text) {
  std::vector<File> out;
  JSON::Array a;
  try {
    a.parse(Utils::EString(text));
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "UCC::UI::Outbox broken file list [%s]: %s", text.c_str(), e.what());
  }
  for (JSON::Entry* e : a) {
    if (e->type != JSON::EntryObject) continue;
    const JSON::Object& o = *static_cast<JSON::Object*>(e);
    out.push_back(File{o.string("path"), o.string("name"), o.u32("kind")});
  }
  return out;
}

} // namespace UI
} // namespace UCC
