/*
 * Exercises a protocol that splits a byte stream into text lines, using a loopback connection and
 * small buffers where the limits matter. The peer socket sends chunks, the protocol terminates
 * each line in place and passes it to a handler, and the handler records it and may answer, reject
 * it or discard the rest. Tests that depend on read boundaries wait for a running byte count
 * before they send the next chunk. The last test uses the protocol with no connection at all.
 */
#include "Protocols/TxtProtocol.h"
#include "ASIO/ClientConnection.h"
#include "Log/Levels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace AsioTest;
using ASIO::IOStream;

namespace {

// The byte total tells a test when a chunk has been handled even if it completed no line.
struct TxtEvents : Events {
  std::vector<std::string> lines;
  size_t bytes = 0;
};

// Records every line and answers "echo <line>".
class LineProto : public Protocols::TxtProtocol {
public:
  LineProto(std::shared_ptr<TxtEvents> ev, unsigned size)
      : Protocols::TxtProtocol(size), events(std::move(ev)) {}

  // Bytes are counted after the lines they hold were applied, so that a test
  // waiting for the byte count also sees those lines.
  bool onDataReceived(IOStream* s, void*& data, unsigned long& size) override {
    // The size is passed by reference and the base class may change it, so the received amount is
    // saved first.
    const unsigned long received = size;
    const bool more = Protocols::TxtProtocol::onDataReceived(s, data, size);
    events->note([&] { events->bytes += received; });
    return more;
  }
  // True consumes the line. False leaves it in the buffer, where it comes back joined to the next
  // one, unless discardInput is set. The length counts neither the line end nor the terminating
  // zero.
  bool applyLine(char* line, int length) override {
    EXPECT_EQ(static_cast<size_t>(length), strlen(line)); // terminated in place
    std::string text(line, static_cast<size_t>(length));
    events->note([&] { events->lines.push_back(text); });
    // The flag clears itself, so only one line is rejected and the joined text is accepted the
    // next time.
    if (rejectNext) {
      rejectNext = false;
      return false;
    }
    if (text == "drop") {
      discardInput = true;
      return false;
    }
    // The buffer pointer can be formatted with %s because the line has been zero-terminated in
    // place.
    if (answer) sendTextf("echo %s\r\n", line);
    return true;
  }
  void onError(IOStream*, unsigned op, const ASIO::Error& error) override {
    events->note([&] {
      events->errorOps.push_back(op);
      events->errorTexts.push_back(error.message());
    });
  }
  void onClose(IOStream*) override {
    events->note([this] { ++events->closed; });
  }

  std::shared_ptr<TxtEvents> events;
  bool rejectNext = false;
  bool answer = false;
};

class TxtProtocolTest : public LoopTest {
protected:
  void TearDown() override {
    closeOnLoop(conn);
    LoopTest::TearDown();
  }
  // The protocol is created here rather than with the fixture because tests choose the buffer
  // size. Its flags can therefore be set only after start(), and before the bytes they should
  // affect are sent.
  void start(unsigned size = 256) {
    proto = new LineProto(ev, size);
    conn.reset(new ASIO::ClientConnection(ctx(), proto, "TxtConn"));
    onLoop(loop, [this] {
      conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return 0;
    });
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
  }
  // Sends the chunks so that each arrives in a read of its own.
  void sendChunks(const std::vector<std::string>& chunks) {
    size_t total = 0;
    for (const std::string& c : chunks) {
      ASSERT_TRUE(peer.send(c));
      total += c.size();
      // Without this wait TCP could merge two chunks into one read, and the cases about split line
      // ends would no longer test a split.
      ASSERT_TRUE(waitFor([&] { return ev->read<size_t>([&] { return ev->bytes; }) >= total; }));
    }
  }
  std::vector<std::string> lines() {
    return ev->read<std::vector<std::string>>([this] { return ev->lines; });
  }

  std::shared_ptr<TxtEvents> ev = std::make_shared<TxtEvents>();
  LineProto* proto = nullptr;
  boost::shared_ptr<ASIO::ClientConnection> conn;
  PeerListener listener;
  PeerSocket peer;
};

struct LineCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class TxtLines : public TxtProtocolTest, public ::testing::WithParamInterface<LineCase> {};

} // namespace

TEST_P(TxtLines, SplitsAtLineEnds) {
  start();
  sendChunks(GetParam().chunks);
  EXPECT_EQ(GetParam().lines, lines());
  EXPECT_EQ(0u, ev->errorCount());
}

// Two different end characters in a row form one line end, in either order, while the same one
// twice encloses an empty line. So "a\n\rb" gives "a" and "b", but "a\r\rb\r" gives "a", "" and
// "b". Text without an end, such as "two" in NoEndYet, is held back and is no error.
INSTANTIATE_TEST_SUITE_P(Cases, TxtLines,
                         ::testing::Values(LineCase{"CrLf", {"a\r\nb\n"}, {"a", "b"}},
                                           LineCase{"SplitPair", {"a\r", "\nb\n"}, {"a", "b"}},
                                           LineCase{"EmptyLineLf", {"a\n\nb\n"}, {"a", "", "b"}},
                                           LineCase{"EmptyLineCr", {"a\r\rb\r"}, {"a", "", "b"}},
                                           LineCase{"LfCr", {"a\n\rb\r\n"}, {"a", "b"}},
                                           LineCase{"PartialAcrossReads",
                                                    {"hel", "lo\nwor", "ld\n"},
                                                    {"hello", "world"}},
                                           LineCase{"NoEndYet", {"one\ntwo"}, {"one"}}),
                         [](const ::testing::TestParamInfo<LineCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(TxtProtocolTest, SplitPairIsCollapsedAndLogged) {
  LogCapture log(Log::IO1);
  start();
  // The first chunk already delivers "a" at its '\r'. The '\n' that opens the next chunk must then
  // be swallowed rather than produce an empty line, and the log entry shows that this path was
  // taken.
  sendChunks({"a\r", "\nb\n"});
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), lines());
  EXPECT_EQ(1u, log.count("colapse splitted EOL"));
}

TEST_F(TxtProtocolTest, OneByteAtATimeAndManyLinesAtOnce) {
  start();
  ASSERT_TRUE(peer.sendBytewise("ab\r\ncd\n"));
  ASSERT_TRUE(waitFor([this] { return lines().size() == 2; }));
  std::string many;
  std::vector<std::string> expected{"ab", "cd"};
  // The hundred lines come to 890 bytes, more than the 256-byte buffer holds, so they need several
  // reads and some lines may be cut between them.
  for (int i = 0; i < 100; ++i) {
    many += "line " + std::to_string(i) + "\r\n";
    expected.push_back("line " + std::to_string(i));
  }
  ASSERT_TRUE(peer.send(many));
  ASSERT_TRUE(waitFor([this] { return lines().size() == 102; }));
  EXPECT_EQ(expected, lines());
}

TEST_F(TxtProtocolTest, APartialLineMovesToTheFrontWhenTheBufferEnds) {
  start(16);
  // The first read fills the buffer: one line and five pending bytes.
  ASSERT_TRUE(peer.send("0123456789\nabcdefghij\n"));
  // The first line and its end take 11 of the 16 bytes, which leaves room for "abcde". The rest
  // fits only after those five bytes have moved to the front.
  ASSERT_TRUE(waitFor([this] { return lines().size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"0123456789", "abcdefghij"}), lines());
}

TEST_F(TxtProtocolTest, LongestLineFitsOneMoreByteIsAReadError) {
  start(16);
  // Fifteen characters and the line end fill the buffer exactly. Sixteen characters without an end
  // also fill it but complete no line, so no further byte could be read and the connection is
  // closed with an error.
  sendChunks({std::string(15, 'x') + "\n"});
  EXPECT_EQ(std::vector<std::string>{std::string(15, 'x')}, lines());
  ASSERT_TRUE(peer.send(std::string(16, 'y')));
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpRead, ev->errorOps[0]);
  EXPECT_EQ("TxtProtocol::onDataReceive() - command to large (max size is: 16 bytes)",
            ev->errorTexts[0]);
  EXPECT_TRUE(peer.waitClosed());
}

TEST_F(TxtProtocolTest, ARejectedLineComesBackWithTheNextOne) {
  start();
  proto->rejectNext = true;
  sendChunks({"x\n", "y\n"});
  // The second entry contains the '\n' again, so the zero written over it for the first attempt
  // has been undone.
  EXPECT_EQ((std::vector<std::string>{"x", "x\ny"}), lines());
}

TEST_F(TxtProtocolTest, DiscardDropsTheRestOfTheBatch) {
  start();
  // "lost" shares a chunk with "drop" and goes with it. "kept" comes in a later read and shows
  // that the discard does not last beyond its batch.
  sendChunks({"drop\nlost\n", "kept\n"});
  EXPECT_EQ((std::vector<std::string>{"drop", "kept"}), lines());
}

TEST_F(TxtProtocolTest, SendsAnswers) {
  start();
  proto->answer = true;
  ASSERT_TRUE(peer.send("ping\n"));
  EXPECT_EQ("echo ping\r\n", peer.recv(11));
  // These sends start from the test rather than from a callback, so they are run on the loop. Both
  // overloads are used, and the peer must receive their text in call order with nothing added.
  onLoop(loop, [this] {
    proto->sendText("raw\n");
    proto->sendText(std::string("str\n"));
    return 0;
  });
  EXPECT_EQ("raw\nstr\n", peer.recv(8));
}

// The protocol is never given to a connection, so it has no stream to write to. Each of the two
// calls must return normally and leave one log entry.
TEST(TxtProtocolAlone, SendingWithoutAStreamOnlyLogs) {
  LogCapture log(Log::PNC);
  auto ev = std::make_shared<TxtEvents>();
  LineProto p(ev, 16);
  p.sendText("hi");
  p.sendTextf("n=%d", 5);
  EXPECT_EQ(2u, log.count("- no connection fro this protocol"));
}
