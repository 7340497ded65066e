// The durable outbox of unsent messages: rows as written, changed and
// deleted survive a reopen; the file and its journal are private; links
// and foreign files are refused; a writer killed at any moment loses no
// row whose commit it reported.

#include "UCC/UI/Outbox.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using UCC::UI::Outbox;

unsigned modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

Outbox::Row outboxRow(const std::string& text, uint64_t queuedAt) {
  Outbox::Row r;
  r.chat = UCP::ChatID(11, 22);
  r.text = text;
  r.meta = R"({"type":"quote"})";
  r.appMeta = R"({"urls":[]})";
  r.quotedTs = 0x500000001ull;
  r.quoteText = "quoted \"text\"";
  r.toUID = 0xFFFFFFFFFFFFFFFFull;
  r.toGuest = "guest-1";
  r.markBit = 3;
  r.queuedAt = queuedAt;
  return r;
}

TEST(OutboxStore, RowsSurviveAReopenAsWrittenChangedAndDeleted) {
  testsupport::TempDir dir;
  const std::string path = dir.file("account.outbox");
  std::string error;
  int64_t a, b, c;
  {
    std::unique_ptr<Outbox> o = Outbox::open(path, error);
    ASSERT_TRUE(o) << error;
    a = o->add(outboxRow("first", 0x600000000ull));
    Outbox::Row files = outboxRow("", 0x600000001ull);
    files.files = {{"/home/u/a b.png", "a b.png", 2}, {"/tmp/\"odd\".txt", "\"odd\".txt", 1}};
    b = o->add(files);
    c = o->add(outboxRow("third", 0x600000002ull));
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(o->setText(a, "first, edited"));
    EXPECT_TRUE(o->setServerTs(b, 0x700000009ull));
    EXPECT_TRUE(o->remove(c));
  }
  std::unique_ptr<Outbox> o = Outbox::open(path, error);
  ASSERT_TRUE(o) << error;
  const auto rows = o->rows();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(a, rows[0].id);
  EXPECT_EQ("first, edited", rows[0].text);
  EXPECT_EQ(R"({"type":"quote"})", rows[0].meta);
  EXPECT_EQ(R"({"urls":[]})", rows[0].appMeta);
  EXPECT_EQ(0x500000001ull, rows[0].quotedTs);
  EXPECT_EQ("quoted \"text\"", rows[0].quoteText);
  EXPECT_EQ(0xFFFFFFFFFFFFFFFFull, rows[0].toUID);
  EXPECT_EQ("guest-1", rows[0].toGuest);
  EXPECT_EQ(3, rows[0].markBit);
  EXPECT_EQ(UCP::ChatID(11, 22), rows[0].chat);
  EXPECT_EQ(0x600000000ull, rows[0].queuedAt);
  ASSERT_EQ(2u, rows[1].files.size());
  EXPECT_EQ("/tmp/\"odd\".txt", rows[1].files[1].path);
  EXPECT_EQ("a b.png", rows[1].files[0].name);
  EXPECT_EQ(2u, rows[1].files[0].kind);
  EXPECT_EQ(0x700000009ull, rows[1].serverTs);
  EXPECT_EQ(2u, o->size());
}

TEST(OutboxStore, TheFileAndItsJournalArePrivate) {
  testsupport::TempDir dir;
  const std::string path = dir.file("p.outbox");
  // Even a file that was made readable for others is closed again.
  { std::ofstream(path) << ""; }
  chmod(path.c_str(), 0644);
  std::string error;
  std::unique_ptr<Outbox> o = Outbox::open(path, error);
  ASSERT_TRUE(o) << error;
  ASSERT_TRUE(o->add(outboxRow("x", 1)));
  EXPECT_EQ(0600u, modeOf(path));
  EXPECT_EQ(0600u, modeOf(path + "-wal"));
  EXPECT_EQ(0600u, modeOf(path + "-shm"));
}

TEST(OutboxStore, LinksFoldersAndForeignFilesAreRefused) {
  testsupport::TempDir dir;
  const std::string target = dir.file("elsewhere");
  { std::ofstream(target) << "not mine"; }
  const std::string link = dir.file("link.outbox");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  const std::string folder = dir.file("folder.outbox");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  const std::string foreign = dir.file("foreign.outbox");
  { std::ofstream(foreign) << "this is not a database file at all, just text"; }
  for (const std::string& p : {link, folder, foreign, dir.file("missing/dir/x.outbox")}) {
    std::string error;
    EXPECT_FALSE(Outbox::open(p, error)) << p;
    EXPECT_FALSE(error.empty()) << p;
  }
  EXPECT_EQ("not mine", testsupport::readFile(target));
}

// A writer killed at any point: every row whose commit it reported is
// there when the outbox is opened again.
TEST(OutboxStore, AKilledWriterLosesNoReportedCommit) {
  testsupport::TempDir dir;
  const std::string path = dir.file("killed.outbox");
  std::set<int64_t> reported;
  for (int round = 0; round < 20; ++round) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      std::string error;
      std::unique_ptr<Outbox> o = Outbox::open(path, error);
      if (!o) _exit(2);
      for (uint64_t i = 0;; ++i) {
        int64_t id = o->add(outboxRow("row " + std::to_string(i), i));
        if (i % 3 == 0) o->remove(id), id = -id;
        if (write(fds[1], &id, sizeof id) != sizeof id) _exit(3);
      }
    }
    close(fds[1]);
    // Kill after a number of commits that differs from round to round.
    const int want = 20 + round * 7;
    int got = 0;
    int64_t id = 0;
    while (got < want && read(fds[0], &id, sizeof id) == sizeof id) {
      if (id > 0) reported.insert(id);
      if (id < 0) reported.erase(-id);
      ++got;
    }
    kill(child, SIGKILL);
    // Commits reported while the signal was on its way count too.
    while (read(fds[0], &id, sizeof id) == sizeof id) {
      if (id > 0) reported.insert(id);
      if (id < 0) reported.erase(-id);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_EQ(want, got) << "the writer stopped early";
    std::string error;
    std::unique_ptr<Outbox> o = Outbox::open(path, error);
    ASSERT_TRUE(o) << error;
    std::set<int64_t> stored;
    for (const auto& r : o->rows())
      stored.insert(r.id);
    for (int64_t r : reported)
      ASSERT_TRUE(stored.count(r)) << "round " << round << " lost row " << r;
  }
  EXPECT_LT(200u, reported.size());
}

} // namespace
