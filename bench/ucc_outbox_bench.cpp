// The chat model's outbox: one send's row written and deleted through
// UCC::UI::Outbox against a plain SQLite insert-and-delete loop of the same
// columns with the same pragmas (WAL, synchronous=NORMAL), in the same run.
// The ratio printed at the end is our rate over the reference's (target: at
// least 0.8).

#include "RateReporter.h"

#include "UCC/UI/Outbox.h"

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// The static is filled once, on the first call, so both benchmarks and the cleanup in main get the
// same folder. mkdtemp writes the generated name over the X's in t, which is why t is a writable
// array. If it fails, the files go straight into /tmp.
std::string benchFolder() {
  static std::string dir = [] {
    char t[] = "/tmp/vx-outbox-bench.XXXXXX";
    return std::string(mkdtemp(t) ? t : "/tmp");
  }();
  return dir;
}

// Both benchmarks store this row. queuedAt has its top bit clear (0x6000000000000000 is below
// 2^63), so the cast to int64_t in BM_PlainSqlite keeps its value.
UCC::UI::Outbox::Row sendRow() {
  UCC::UI::Outbox::Row r;
  r.chat = UCP::ChatID(11, 22);
  r.text = "A message of a usual length, some forty to eighty bytes long.";
  r.queuedAt = 0x6000000000000000ull;
  return r;
}

// Opening the file stays outside the timed loop. Each pass removes the row it added, using the id
// add() returned, so rows do not pile up as the iterations go on. One item is one such pair.
void BM_OutboxSend(benchmark::State& state) {
  const std::string path = benchFolder() + "/ours.outbox";
  std::string error;
  std::unique_ptr<UCC::UI::Outbox> o = UCC::UI::Outbox::open(path, error);
  if (!o) {
    state.SkipWithError(error.c_str());
    return;
  }
  const UCC::UI::Outbox::Row r = sendRow();
  for (auto _ : state) {
    const int64_t id = o->add(r);
    o->remove(id);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Statements are prepared once and reused. No transaction is opened around the loop, so the insert
// and the delete each commit on their own, two commits per item.
void BM_PlainSqlite(benchmark::State& state) {
  const std::string path = benchFolder() + "/plain.db";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  // The function runs again on the same file for every repetition, hence IF NOT EXISTS.
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY AUTOINCREMENT, a INTEGER, b "
               "INTEGER, c TEXT, d TEXT, e TEXT, f INTEGER, g TEXT, h INTEGER, i TEXT, j INTEGER, "
               "k TEXT, l INTEGER, m INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* del = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO t (a,b,c,d,e,f,g,h,i,j,k,l,m) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     -1, &ins, nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM t WHERE id = ?", -1, &del, nullptr);
  const UCC::UI::Outbox::Row r = sendRow();
  for (auto _ : state) {
    // 11 and 22 repeat the two halves of sendRow's chat id and must change along with it.
    sqlite3_bind_int64(ins, 1, 11);
    sqlite3_bind_int64(ins, 2, 22);
    sqlite3_bind_text(ins, 3, r.text.data(), static_cast<int>(r.text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, "", 0, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, "", 0, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 6, 0);
    sqlite3_bind_text(ins, 7, "", 0, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 8, 0);
    sqlite3_bind_text(ins, 9, "", 0, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 10, -1);
    sqlite3_bind_text(ins, 11, "[]", 2, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 12, 0);
    sqlite3_bind_int64(ins, 13, static_cast<int64_t>(r.queuedAt));
    sqlite3_step(ins);
    // A statement that has been stepped must be reset before it can be bound again; without this
    // the next pass's binds would fail.
    sqlite3_reset(ins);
    // id is an INTEGER PRIMARY KEY, so it is the rowid itself, and this is the row just inserted
    // on this connection.
    const int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_bind_int64(del, 1, id);
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  // Statements go before the connection: sqlite3_close refuses to close while any are left
  // unfinalized.
  sqlite3_finalize(ins);
  sqlite3_finalize(del);
  sqlite3_close(db);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_OutboxSend)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_PlainSqlite)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Matches by prefix, since the library appends suffixes such as "/repeats:5" to the registered
  // name. Gives 0 when a benchmark did not run, for instance because a filter left it out, and
  // then no ratio is printed.
  auto rateOf = [&](const std::string& name) {
    for (const auto& r : reporter.rates)
      if (r.first.compare(0, name.size(), name) == 0) return r.second;
    return 0.0;
  };
  const double ours = rateOf("BM_OutboxSend");
  const double ref = rateOf("BM_PlainSqlite");
  if (ours > 0 && ref > 0)
    printf("outbox row written and deleted against plain SQLite: %.3f (target >= 0.8)\n",
           ours / ref);
  // The -wal and -shm files are SQLite's companions of a WAL database. All files go first because
  // rmdir removes only an empty folder.
  const std::string dir = benchFolder();
  for (const char* f : {"/ours.outbox", "/ours.outbox-wal", "/ours.outbox-shm", "/plain.db",
                        "/plain.db-wal", "/plain.db-shm"})
    unlink((dir + f).c_str());
  rmdir(dir.c_str());
  return 0;
}
