/*
 * Answers debug console commands about one session's nodes, conferences and streams.
 * appDbgRunCommand() looks the word up in a table, copies the arguments and runs the matching
 * function on the session's event loop: directly when already there, otherwise as a posted handler
 * that sends the answer back. The command functions return their answer as text and do not touch
 * the console, so the same function serves both ways. The find helpers write their own error into
 * that text, and runGuarded() turns a thrown std::exception into an error line.
 */
#include "DP/LibNodeDbg.h"

#include "ASIO/IOStream.h"
#include "DP/BaseNode.h"
#include "DP/BaseStream.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/Limits.h"
#include "DP/Node.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"
#include "Utils/strutils.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace DP {

// Nothing links this text to kCommands: a new command needs an entry in both.
const char* const LibNodeDbg::HELP_TEXT =
    "  --- LibNode plugin commands ---\r\n"
    "  nodelist a|i - list all ACTIVE or INACTIVE nodes\r\n"
    "  nodeinfo <did> - show information about node with dynamic ID <did>\r\n"
    "  myinfo - show information about my(self) node\r\n"
    "  nodemsg <cnfDid> <nodeDid> <message> - send debug message <message> to node <did> "
    "(P2PNodeData)\r\n"
    "  cnflist - list all joined conferences\r\n"
    "  cnfinfo <did> - show information about conference with dynamic id <did>\r\n"
    "  cnfleave <did> - leave from conference <did>\r\n"
    "  cnfjoin <uid> - join to conference with UID/Name <uid>\r\n"
    "  strminfo <cnfDid> <strmDid> - show information about stream\r\n"
    "  fixstrm <cnfDid> <strmDid> - launch PathFinder::fixUpStream with full debug for stream\r\n"
    "  CloseP2PConnection <did> - close peer 2 peer connection with node <did>\r\n";

namespace {

typedef std::vector<std::string> Args;
// Runs on the session's event loop and returns the complete answer, including its line ends.
typedef std::string (*Command)(SessionImpl*, const Args&);

unsigned number(const std::string& word) {
  return Utils::EString(word).parseUnsigned();
}

// Looks up the node whose id is word i. On failure the result is null and the error line is
// already in out, so a caller can simply return out.
RefObj::Ptr<Node> findNode(SessionImpl* s, const Args& a, size_t i, std::string& out) {
  if (a.size() <= i) {
    out += "ERROR: Please specify the node dynamic id\r\n";
    return RefObj::Ptr<Node>();
  }
  const unsigned did = number(a[i]);
  PathFinder* pf = s->pathFinder();
  RefObj::Ptr<Node> node = pf ? pf->getNode(did, false) : RefObj::Ptr<Node>();
  if (!node) Utils::strcatf(out, "ERROR: Node with dynamic ID %u not found.\r\n", did);
  return node;
}

RefObj::Ptr<Conference> findConference(SessionImpl* s, const Args& a, std::string& out) {
  if (a.empty()) {
    out += "ERROR: Please specify the conference dynamic id\r\n";
    return RefObj::Ptr<Conference>();
  }
  const unsigned cnfId = number(a[0]);
  CnfManager* cm = s->cnfManager();
  RefObj::Ptr<Conference> cnf = cm ? cm->get(cnfId) : RefObj::Ptr<Conference>();
  if (!cnf) Utils::strcatf(out, "ERROR: Conference with dynamic ID %u not found.\r\n", cnfId);
  return cnf;
}

// Takes the conference id from word 0 and the stream id from word 1. The conference comes first
// because the stream is looked up within it; a failure there ends the search, so out gets one
// error line at most.
RefObj::Ptr<Stream> findStream(SessionImpl* s, const Args& a, std::string& out) {
  RefObj::Ptr<Conference> cnf = findConference(s, a, out);
  if (!cnf) return RefObj::Ptr<Stream>();
  if (a.size() < 2) {
    out += "ERROR: Please specify the stream dynamic id\r\n";
    return RefObj::Ptr<Stream>();
  }
  const unsigned strmId = number(a[1]);
  RefObj::Ptr<Stream> st = cnf->getStream(strmId);
  if (!st) Utils::strcatf(out, "ERROR: Stream with dynamic ID %u not found.\r\n", strmId);
  return st;
}

std::string cmdNodeList(SessionImpl* s, const Args& a) {
  std::string out;
  // A missing word counts as neither a nor i and gives the usage error.
  const bool active = !a.empty() && a[0] == "a";
  const bool inactive = !a.empty() && a[0] == "i";
  if (!active && !inactive) {
    out = "ERROR: please specify list tupe. Use 'a' for active nodes or 'i' for inactive "
          "nodes.\r\n";
    return out;
  }
  std::list<RefObj::Ptr<Node>> nodes;
  // Without a path finder the list stays empty and the answer reports 0 nodes.
  if (PathFinder* pf = s->pathFinder()) {
    if (active)
      pf->addAllActiveNodes(nodes);
    else
      pf->addAllInActiveNodes(nodes);
  }
  Utils::strcatf(out, "Found %i %s node(s):\r\n", static_cast<int>(nodes.size()),
                 active ? "active" : "inactive");
  for (const RefObj::Ptr<Node>& n : nodes)
    Utils::strcatf(out, "  Node #%u '%s'\r\n", n->did(), n->name().c_str());
  return out;
}

std::string cmdNodeInfo(SessionImpl* s, const Args& a) {
  std::string out;
  if (RefObj::Ptr<Node> node = findNode(s, a, 0, out)) node->generateDbgInfo(out);
  return out;
}

std::string cmdMyInfo(SessionImpl* s, const Args&) {
  std::string out;
  // 0 stands for no id, also when there is no client, and skips the lookup.
  const unsigned did = s->client() ? s->client()->did() : 0;
  PathFinder* pf = s->pathFinder();
  RefObj::Ptr<Node> node = (did && pf) ? pf->getNode(did, false) : RefObj::Ptr<Node>();
  if (node)
    node->generateDbgInfo(out);
  else
    out = "ERROR: Can't found self node! Is client connected to server ?\r\n";
  return out;
}

std::string cmdNodeMsg(SessionImpl* s, const Args& a) {
  std::string out;
  // All three words are needed before anything is looked up.
  if (a.size() < 3) return "ERROR: Please specify conference ID, node ID and message\r\n";
  RefObj::Ptr<Conference> cnf = findConference(s, a, out);
  if (!cnf) return out;
  RefObj::Ptr<Node> node = findNode(s, a, 1, out);
  if (!node) return out;
  // Sends the third word alone, by length and without a terminating zero.
  if (cnf->sendData2Node(node.get(), a[2].data(), static_cast<unsigned>(a[2].size())))
    out += "SENT\r\n";
  else
    out += "ERROR: can't send data to this node (check logs)\r\n";
  return out;
}

std::string cmdCnfList(SessionImpl* s, const Args&) {
  std::string out;
  if (CnfManager* cm = s->cnfManager()) cm->dbgList(out);
  return out;
}

std::string cmdCnfInfo(SessionImpl* s, const Args& a) {
  std::string out;
  if (RefObj::Ptr<Conference> cnf = findConference(s, a, out)) cnf->dbgInfo(out);
  return out;
}

std::string cmdStrmInfo(SessionImpl* s, const Args& a) {
  std::string out;
  if (RefObj::Ptr<Stream> st = findStream(s, a, out)) st->dbgInfo(out);
  return out;
}

std::string cmdFixStrm(SessionImpl* s, const Args& a) {
  std::string out;
  RefObj::Ptr<Stream> st = findStream(s, a, out);
  if (!st) return out;
  if (PathFinder* pf = s->pathFinder()) {
    // Tracing is a setting of the session's path finder, not of this one call, so it is switched
    // off again on the normal way out and on a throw. Otherwise later work of the path finder
    // would still be traced.
    pf->setTrace(true);
    try {
      pf->fixUpStream(st.get());
    } catch (...) {
      pf->setTrace(false);
      throw;
    }
    pf->setTrace(false);
  }
  out += "DONE (see details in log file)\r\n";
  return out;
}

std::string cmdCloseP2P(SessionImpl* s, const Args& a) {
  std::string out;
  RefObj::Ptr<Node> node = findNode(s, a, 0, out);
  if (!node) return out;
  // closeConnection() does nothing without a link, so the link is tested first to avoid announcing
  // a close that did not happen.
  if (node->p2pConnection()) {
    // true also reports the closed link to the server.
    node->closeConnection(true);
    Utils::strcatf(out, "  P2P Connection with node %u '%s' closed\r\n", node->did(),
                   node->name().c_str());
  } else {
    Utils::strcatf(out, "ERROR: I am not connected with node %u '%s'\r\n", node->did(),
                   node->name().c_str());
  }
  return out;
}

std::string cmdCnfLeave(SessionImpl* s, const Args& a) {
  std::string out;
  RefObj::Ptr<Conference> cnf = findConference(s, a, out);
  if (!cnf) return out;
  const int r = s->leaveConference(cnf->cnfId());
  // Printed as unsigned, so a result of -1 would show as 4294967295.
  Utils::strcatf(out, "dpLeaveConference() - return %u\r\n", static_cast<unsigned>(r));
  return out;
}

std::string cmdCnfJoin(SessionImpl* s, const Args& a) {
  if (a.empty()) return "ERROR: Please specify the conference UID/Name\r\n";
  std::string out;
  const int r = s->join2Conference(a[0].c_str());
  Utils::strcatf(out, "dpJoin2Conference() - return %u\r\n", static_cast<unsigned>(r));
  return out;
}

struct CommandEntry {
  const char* word;
  Command fn;
};

const CommandEntry kCommands[] = {
    {"nodelist", &cmdNodeList},
    {"nodeinfo", &cmdNodeInfo},
    {"myinfo", &cmdMyInfo},
    {"nodemsg", &cmdNodeMsg},
    {"cnflist", &cmdCnfList},
    {"cnfinfo", &cmdCnfInfo},
    {"cnfleave", &cmdCnfLeave},
    {"cnfjoin", &cmdCnfJoin},
    {"strminfo", &cmdStrmInfo},
    {"fixstrm", &cmdFixStrm},
    {"CloseP2PConnection", &cmdCloseP2P},
};

// A command may run as a posted handler, where an escaping exception would leave io_context::run()
// on the thread that drives the loop. Here it is logged and becomes the answer instead.
std::string runGuarded(Command fn, SessionImpl* s, const Args& a) {
  try {
    return fn(s, a);
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "LibNodeDbg: command failed: %s", e.what());
    return std::string("ERROR: ") + e.what() + "\r\n";
  }
}

} // namespace

// The session is kept as a plain pointer without a reference, so it must outlive the plug-in.
LibNodeDbg::LibNodeDbg(SessionImpl* session) : m_session(session) {
  Protocols::AppDebugRegistry::addPlugin(this);
  VXLOG(Log::MA1, "DP::LibNodeDbg::LibNodeDbg(%p)", static_cast<void*>(this));
}

LibNodeDbg::~LibNodeDbg() {
  // The registry was given this object's address, so the entry has to go before the object does.
  Protocols::AppDebugRegistry::removePlugin(this);
  VXLOG(Log::MA1, "DP::LibNodeDbg::~LibNodeDbg(%p)", static_cast<void*>(this));
}

void LibNodeDbg::appDbgShowSupportedCommands(ASIO::IOStream* stream) {
  sendText(stream, HELP_TEXT);
}

// The s_count values are static and cover every session in the process, while the active and
// inactive counts come from this session's path finder, so the figures need not add up. A missing
// path finder or limits object shows as 0.
void LibNodeDbg::appDbgOnMemStat(ASIO::IOStream* stream, const Utils::EVector<Utils::EString>&) {
  // Counters only: atomics and the path finder's own lock.
  PathFinder* pf = m_session->pathFinder();
  Limits* limits = m_session->limits();
  sendTextf(
      stream, "  --- LibNode ---\r\n  Node              in use: %d (active: %i, inactive: %i)\r\n",
      static_cast<int>(BaseNode::s_count.load()), pf ? static_cast<int>(pf->activeCount()) : 0,
      pf ? static_cast<int>(pf->inactiveCount()) : 0);
  sendTextf(stream, "  Conference        in use: %d\r\n",
            static_cast<int>(Conference::s_count.load()));
  sendTextf(stream, "  Streams           in use: %d\r\n",
            static_cast<int>(BaseStream::s_count.load()));
  sendTextf(stream, "  Limits balance          : %d\r\n",
            limits ? static_cast<int>(limits->budget()) : 0);
}

bool LibNodeDbg::appDbgRunCommand(ASIO::IOStream* stream, const Utils::EString& command,
                                  const Utils::EVector<Utils::EString>& args) {
  Command fn = nullptr;
  for (const CommandEntry& c : kCommands) {
    if (command == c.word) {
      fn = c.fn;
      break;
    }
  }
  // false means that the word is not one of these commands. The later returns are true, even when
  // the command itself reports an error.
  if (!fn) return false;
  // The words point into the console's line buffer: copied before the
  // command may move to another thread.
  Args a;
  for (const Utils::EString& w : args)
    a.push_back(w.str());

  // The session's objects belong to its event loop: the command runs there.
  // From another thread the console waits for the answer (typed lines are
  // queued meanwhile); the pending command holds the session and the console
  // connection, not this plug-in, which may be gone when it runs.
  SessionImpl* session = m_session;
  boost::asio::io_context& ioc = session->ioc();
  if (ioc.get_executor().running_in_this_thread()) {
    std::string text = runGuarded(fn, session, a);
    sendString(stream, text);
    return true;
  }
  boost::shared_ptr<ASIO::IOStream> console = stream ? stream->selfPtr() : nullptr;
  // With no connection to answer on, the command is not run, yet the word counts as handled.
  if (!console) return true;
  // Comes before the post, since the loop's thread may finish the command and send its result
  // before post() returns here.
  onDbgCmdStarted(stream);
  session->addRef();
  // Takes over the reference just added. The last copy of the handler gives it back, also when the
  // loop is destroyed without running the handler.
  std::shared_ptr<SessionImpl> hold(session, [](SessionImpl* s) { s->release(); });
  boost::asio::post(ioc, [console, hold, fn, a]() {
    onDbgCmdResult(console.get(), runGuarded(fn, hold.get(), a));
  });
  return true;
}

} // namespace DP
