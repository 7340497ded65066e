// The crash handler program, started by a crashed process's guard: walks
// every thread of the crashed process over ptrace (at most 128 frames a
// thread, each as module and offset), writes a JSON report into the crash
// database's reports folder (temporary name, fsync, rename) and, when the
// database allows uploads, sends it over verified HTTPS to the collector.
// Started with --upload=REPORT instead of a process, it sends one report
// recorded earlier (the user chose to send it) with the log its crashed
// process named, and says by its status whether the collector took it.

#include "CrashLayer/Database.h"
#include "Upload.h"

#include <libunwind-ptrace.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace {

// The walk goes from the innermost frame outward, so a deep recursion loses its outermost callers,
// not the place of the crash.
const int kMaxFrames = 128;

// What the command line said. The defaults mean not given: main refuses pid 0 unless an upload is
// asked for, readyFd -1 skips the wait for the crashed process, and context 0 leaves the crashed
// thread's walk to start from its current registers.
struct Options {
  std::string database, url;
  std::map<std::string, std::string> annotations;
  long pid = 0, tid = 0, signal = 0;
  std::string address, upload;
  int readyFd = -1;
  unsigned long context = 0;
};

// One mapped range, start included and end excluded. Subtracting base from an address inside it
// gives the offset a report shows; start will not do, since the code of a library is often mapped
// at a later file offset.
struct Module {
  unsigned long start, end, base;
  std::string path;
};

// An empty module means that the address lay in no known file mapping; offset then holds the
// absolute address.
struct Frame {
  std::string module;
  unsigned long offset;
};

struct Thread {
  long tid;
  std::string name;
  std::vector<Frame> frames;
};

// On a match rest gets what follows the prefix, so "--pid=42" with "--pid=" gives "42". On a
// mismatch rest is left alone. A string shorter than the prefix simply compares unequal.
bool startsWith(const std::string& s, const char* prefix, std::string& rest) {
  const size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  rest = s.substr(n);
  return true;
}

// Arguments it does not know are ignored without a word, which matters because the guard also
// passes --metrics-dir=. When an option is repeated, the last one wins.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    if (startsWith(a, "--database=", v))
      o.database = v;
    else if (startsWith(a, "--url=", v))
      o.url = v;
    else if (startsWith(a, "--annotation=", v)) {
      // Splits at the first equals sign, so a value may hold more of them: "k=a=b" stores "a=b"
      // under "k". Text without one is dropped.
      const size_t eq = v.find('=');
      if (eq != std::string::npos) o.annotations[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (startsWith(a, "--pid=", v))
      o.pid = std::strtol(v.c_str(), nullptr, 10);
    else if (startsWith(a, "--tid=", v))
      o.tid = std::strtol(v.c_str(), nullptr, 10);
    else if (startsWith(a, "--signal=", v))
      o.signal = std::strtol(v.c_str(), nullptr, 10);
    else if (startsWith(a, "--address=", v))
      o.address = v;
    else if (startsWith(a, "--context=", v))
      o.context = std::strtoul(v.c_str(), nullptr, 16);
    else if (startsWith(a, "--upload=", v))
      o.upload = v;
    else if (startsWith(a, "--ready-fd=", v))
      o.readyFd = static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
  }
  return o;
}

// The kernel ends a comm file with a newline, which must not become part of a thread's name, hence
// the trimming. A file that cannot be opened reads as empty text.
std::string readSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
    text.pop_back();
  return text;
}

// The task folder has one numbered entry per thread; the digit test skips "." and "..". The list
// is empty when the process is gone, and a thread started after the reading is not in it.
std::vector<long> threadsOf(long pid) {
  std::vector<long> tids;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return tids;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
      tids.push_back(std::strtol(e->d_name, nullptr, 10));
  closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

// Executable and library mappings, each with the load base of its file
// (the start of its mapping at file offset 0), so that an offset is the
// address the file's own symbols use.
std::vector<Module> modulesOf(long pid) {
  std::vector<Module> modules;
  std::map<std::string, unsigned long> bases;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  std::vector<std::pair<Module, unsigned long>> raw;
  while (std::getline(maps, line)) {
    unsigned long start, end, offset;
    char perms[8];
    int pathAt = 0;
    // The conversion %n does not count in the result, so four means start, end, permissions and
    // offset were read. The device and inode are skipped, and the blank before %n eats the
    // padding, leaving pathAt at the first character of the path.
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %*s %*s %n", &start, &end, perms, &offset,
                    &pathAt) < 4)
      continue;
    std::string path = pathAt > 0 ? line.substr(static_cast<size_t>(pathAt)) : std::string();
    // Anonymous memory and kernel names such as [stack] or [vdso] have no file to name, so
    // addresses in them are reported without a module.
    if (path.empty() || path[0] != '/') continue;
    if (offset == 0 && !bases.count(path)) bases[path] = start;
    raw.push_back({Module{start, end, 0, path}, offset});
  }
  // A second pass, since the bases must be complete before they are looked up.
  for (auto& r : raw) {
    Module m = r.first;
    auto it = bases.find(m.path);
    // Without a mapping at file offset 0 the base is worked out: a start of 0x7f5000 at offset
    // 0x5000 gives 0x7f0000.
    m.base = it != bases.end() ? it->second : m.start - r.second;
    modules.push_back(m);
  }
  return modules;
}

// For a module with base 0x400000, the address 0x401234 becomes offset 0x1234.
Frame frameAt(const std::vector<Module>& modules, unsigned long ip) {
  for (const Module& m : modules)
    if (ip >= m.start && ip < m.end) return Frame{m.path, ip - m.base};
  return Frame{std::string(), ip};
}

// Stops one thread for reading. PTRACE_SEIZE attaches without stopping or sending SIGSTOP, so the
// interrupt asks for the stop and the wait sees it happen; registers can be read only from a
// stopped thread. A thread that fails here is left out of the report.
bool attach(long tid) {
  if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return false;
  if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
    ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return false;
  }
  int status;
  // __WALL is needed to wait for threads as well, not just for children that report their end with
  // SIGCHLD.
  while (waitpid(static_cast<pid_t>(tid), &status, __WALL) < 0 && errno == EINTR) {
  }
  return true;
}

// The crashed thread's walk starts from the registers its signal
// interrupted (saved in the ucontext the guard names), not inside the
// guard: the faulting instruction is the first frame. libunwind's ptrace
// accessors pass their own context to each other, so the one replaced
// accessor finds the saved registers by that context.
struct SignalRegisters {
  void* upt = nullptr;
  greg_t gregs[NGREG];
};
// Set only while walk handles a thread whose saved registers could be read. While it is null,
// accessReg passes each request on to ptrace.
SignalRegisters* g_signal = nullptr;

int accessReg(unw_addr_space_t as, unw_regnum_t reg, unw_word_t* value, int write, void* arg) {
  if (g_signal && arg == g_signal->upt && !write) {
    // The index is libunwind's x86-64 register number and the entry is the place in gregs, whose
    // order differs: register 1 is RDX and register 16 is RIP. Other registers, and writes, go to
    // the ptrace accessor.
    static const int map[] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI,
                              REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                              REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    if (reg >= 0 && reg < static_cast<int>(sizeof map / sizeof map[0])) {
      *value = static_cast<unw_word_t>(g_signal->gregs[map[reg]]);
      return 0;
    }
  }
  return _UPT_access_reg(as, reg, value, write, arg);
}

// Reads the interrupted registers out of the crashed process's ucontext.
bool readSignalRegisters(long pid, unsigned long ucontext, greg_t* gregs) {
  // Zero stands for a thread other than the crashed one, or for a start without --context.
  if (!ucontext) return false;
  const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t size = sizeof(greg_t) * NGREG;
  // In the mem file the offset is the address in the other process, so this reads the registers
  // where they lie. A short read counts as failure, as a half-filled set would mislead the walk.
  const ssize_t got = pread(fd, gregs, size,
                            static_cast<off_t>(ucontext + offsetof(ucontext_t, uc_mcontext.gregs)));
  close(fd);
  return got == static_cast<ssize_t>(size);
}

// Walks one stopped thread, which attach must have seized first. What was gathered before an error
// is kept, so the result may be short or empty.
std::vector<Frame> walk(long pid, long tid, unsigned long ucontext,
                        const std::vector<Module>& modules) {
  std::vector<Frame> frames;
  // A copy, so that replacing one accessor leaves the library's own table unchanged.
  unw_accessors_t accessors = _UPT_accessors;
  accessors.access_reg = accessReg;
  unw_addr_space_t space = unw_create_addr_space(&accessors, 0);
  if (!space) return frames;
  void* upt = _UPT_create(static_cast<pid_t>(tid));
  SignalRegisters signal;
  signal.upt = upt;
  // This must come before unw_init_remote, which already reads the first registers through
  // accessReg. If the saved registers cannot be read, the walk starts where the thread was
  // stopped.
  g_signal = upt && readSignalRegisters(pid, ucontext, signal.gregs) ? &signal : nullptr;
  unw_cursor_t cursor;
  if (upt && unw_init_remote(&cursor, space, upt) == 0) {
    for (;;) {
      unw_word_t ip = 0;
      if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
      frames.push_back(frameAt(modules, static_cast<unsigned long>(ip)));
      // Checked after the push, so a full walk holds exactly kMaxFrames frames and takes no step
      // whose result would be thrown away.
      if (frames.size() >= static_cast<size_t>(kMaxFrames)) break;
      // A positive result means another frame, zero the outermost one, and a negative one an
      // error.
      const int step = unw_step(&cursor);
      if (step < 0)
        std::fprintf(stderr, "crash handler: walk of thread %ld ended at frame %zu: %s\n", tid,
                     frames.size(), unw_strerror(step));
      if (step <= 0) break;
    }
  }
  // The pointer is to a local of this call and must not outlive it.
  g_signal = nullptr;
  if (upt) _UPT_destroy(upt);
  unw_destroy_addr_space(space);
  return frames;
}

// Makes a JSON string. Bytes from 0x20 up, apart from the quote and the backslash, pass unchanged,
// so UTF-8 text stays as it is. annotationIn undoes these escapes, so the two must change
// together.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Taken as unsigned, since a negative char from a UTF-8 byte would pass the test for control
  // characters.
  for (unsigned char c : s) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out + "\"";
}

// Makes a random UUID of version 4, which names the report file and stands inside it as its id.
std::string newId() {
  unsigned char bytes[16];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (unsigned char& b : bytes)
      b = static_cast<unsigned char>(std::rand());
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xA7
  // becomes 0x47, and 0xF3 becomes 0xB3.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  char out[40];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return out;
}

// Builds the JSON without spaces and with the annotations as a flat object of strings.
// annotationIn searches for this exact text, so a change of layout here must be made there too.
std::string report(const Options& o, const std::string& id, const std::vector<Thread>& threads) {
  std::ostringstream j;
  j << "{\"id\":" << quoted(id) << ",\"time\":" << static_cast<long>(::time(nullptr))
    << ",\"pid\":" << o.pid << ",\"signal\":" << o.signal << ",\"address\":" << quoted(o.address)
    << ",\"crashed_thread\":" << o.tid << ",\"annotations\":{";
  // A flag, not a position, decides on the comma, because the token may be the entry that is
  // skipped.
  bool first = true;
  for (const auto& a : o.annotations) {
    // The collector's token travels with the upload, not in the file.
    if (a.first == "token") continue;
    j << (first ? "" : ",") << quoted(a.first) << ":" << quoted(a.second);
    first = false;
  }
  j << "},\"threads\":[";
  for (size_t t = 0; t < threads.size(); ++t) {
    const Thread& th = threads[t];
    j << (t ? "," : "") << "{\"tid\":" << th.tid << ",\"name\":" << quoted(th.name)
      << ",\"crashed\":" << (th.tid == o.tid ? "true" : "false") << ",\"frames\":[";
    for (size_t f = 0; f < th.frames.size(); ++f) {
      char offset[32];
      // Written as a hexadecimal string because many JSON readers keep numbers as doubles, which
      // lose digits above 2^53.
      std::snprintf(offset, sizeof offset, "0x%lx", th.frames[f].offset);
      j << (f ? "," : "") << "{\"module\":" << quoted(th.frames[f].module)
        << ",\"offset\":" << quoted(offset) << "}";
    }
    j << "]}";
  }
  j << "]}\n";
  return j.str();
}

// The text of one annotation in a report this program wrote (its own
// quoting undone), or empty.
std::string annotationIn(const std::string& report, const std::string& key) {
  const size_t section = report.find("\"annotations\":{");
  if (section == std::string::npos) return std::string();
  const size_t end = report.find('}', section);
  // The marker takes in the value's opening quote, so the loop below starts at the first character
  // of the value.
  const std::string marker = quoted(key) + ":\"";
  const size_t at = report.find(marker, section);
  if (at == std::string::npos || at > end) return std::string();
  std::string out;
  for (size_t i = at + marker.size(); i < report.size(); ++i) {
    const char c = report[i];
    // An escaped quote is consumed together with its backslash further down, so a quote met here
    // closes the value.
    if (c == '"') return out;
    if (c != '\\' || i + 1 >= report.size()) {
      out += c;
      continue;
    }
    const char e = report[++i];
    if (e == 'n')
      out += '\n';
    else if (e == 'r')
      out += '\r';
    else if (e == 't')
      out += '\t';
    else if (e == 'u' && i + 4 < report.size()) {
      out += static_cast<char>(std::strtol(report.substr(i + 1, 4).c_str(), nullptr, 16));
      i += 4;
    } else
      out += e;
  }
  // The text ended before the closing quote, so the partial value is dropped.
  return std::string();
}

// Sends a report of the database's reports folder that an earlier crash
// left: 0 when the collector took it, 5 when not, 6 for a file that is no
// report of this database.
int uploadRecorded(const Options& o, crashlayer::Database& db) {
  // Both paths are resolved first, so links and ".." are gone before they are compared. A path
  // that does not exist gives null and ends in status 6.
  char* folder = ::realpath(db.reportsPath().c_str(), nullptr);
  char* file = ::realpath(o.upload.c_str(), nullptr);
  const std::string inFolder = folder ? std::string(folder) + "/" : std::string();
  const std::string path = file ? file : "";
  std::free(folder);
  std::free(file);
  // The slash at the end of inFolder keeps a sibling such as reports-old from matching. The file
  // must lie directly in the folder, and the ending rules out the temporary names of
  // writeFileAtomically, which carry a suffix after .json.
  if (inFolder.empty() || path.compare(0, inFolder.size(), inFolder) != 0 ||
      path.find('/', inFolder.size()) != std::string::npos || path.size() < 5 ||
      path.compare(path.size() - 5, 5, ".json") != 0) {
    std::fprintf(stderr, "crash handler: %s is no report of this database\n", o.upload.c_str());
    return 6;
  }
  const std::string report = readSmall(path);
  std::map<std::string, std::string> annotations = o.annotations;
  // What the crashed process said of itself wins over this start's words;
  // the token is this start's (reports never hold it).
  for (const char* key : {"app_name", "app_version", "installation_id", "upload_log_file_name"}) {
    const std::string v = annotationIn(report, key);
    if (!v.empty()) annotations[key] = v;
  }
  auto token = annotations.find("token");
  auto log = annotations.find("upload_log_file_name");
  std::string error;
  if (!crashhandler::upload(o.url, path, token == annotations.end() ? "" : token->second,
                            log == annotations.end() ? "" : log->second, annotations, error)) {
    std::fprintf(stderr, "crash handler: upload failed: %s\n", error.c_str());
    return 5;
  }
  std::printf("crash handler: uploaded %s\n", path.c_str());
  return 0;
}

} // namespace

// Ends with 2 for missing arguments, 3 for an unusable database, 4 when the report cannot be
// written, and otherwise 0, or the status of uploadRecorded in upload mode. A failed upload of a
// fresh report still ends with 0, since the report is on disk.
int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (!o.upload.empty() && !o.database.empty()) {
    std::unique_ptr<crashlayer::Database> db = crashlayer::Database::Initialize(o.database);
    if (!db) {
      std::fprintf(stderr, "crash handler: no database at %s\n", o.database.c_str());
      return 3;
    }
    return uploadRecorded(o, *db);
  }
  if (o.pid <= 0 || o.database.empty()) {
    std::fprintf(stderr, "crash handler: no process or database given\n");
    return 2;
  }
  // Waits until the crashed process allows tracing.
  if (o.readyFd >= 0) {
    char go;
    // Returns on the guard's byte or when the writing end is closed, so a crashed process that
    // dies first does not leave this one waiting.
    while (read(o.readyFd, &go, 1) < 0 && errno == EINTR) {
    }
    close(o.readyFd);
  }
  std::unique_ptr<crashlayer::Database> db = crashlayer::Database::Initialize(o.database);
  if (!db) {
    std::fprintf(stderr, "crash handler: no database at %s\n", o.database.c_str());
    return 3;
  }
  const std::vector<Module> modules = modulesOf(o.pid);
  std::vector<long> attached;
  for (long tid : threadsOf(o.pid))
    if (attach(tid)) attached.push_back(tid);
  std::vector<Thread> threads;
  // The crashed thread first.
  std::stable_sort(attached.begin(), attached.end(),
                   [&](long a, long b) { return a == o.tid && b != o.tid; });
  // The walks begin after the attaching is done, so the attached threads stand still together and
  // their stacks belong to one moment.
  for (long tid : attached) {
    Thread t{tid,
             readSmall("/proc/" + std::to_string(o.pid) + "/task/" + std::to_string(tid) + "/comm"),
             walk(o.pid, tid, tid == o.tid ? o.context : 0, modules)};
    threads.push_back(t);
  }
  // Detached before the writing and the upload, so that the crashed thread runs again and its
  // bounded wait for this program goes on meanwhile.
  for (long tid : attached)
    ptrace(PTRACE_DETACH, tid, nullptr, nullptr);

  const std::string id = newId();
  const std::string path = db->reportsPath() + "/" + id + ".json";
  if (!crashlayer::writeFileAtomically(path, report(o, id, threads))) {
    std::fprintf(stderr, "crash handler: cannot write %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return 4;
  }
  std::printf("crash handler: report %s\n", path.c_str());
  // The report was written first and stays in the folder whatever happens here, so it can be sent
  // later with --upload.
  if (db->GetSettings()->GetUploadsEnabled() && !o.url.empty()) {
    auto token = o.annotations.find("token");
    auto log = o.annotations.find("upload_log_file_name");
    std::string error;
    if (!crashhandler::upload(o.url, path, token == o.annotations.end() ? "" : token->second,
                              log == o.annotations.end() ? "" : log->second, o.annotations, error))
      std::fprintf(stderr, "crash handler: upload failed: %s\n", error.c_str());
    else
      std::printf("crash handler: uploaded %s\n", id.c_str());
  }
  return 0;
}
