#include "ZipLib.h"

#include "Log/Log.h"
#include "Utils/AnnotatedMutex.h"
#include "Utils/functions.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ZipLib {

namespace {

constexpr size_t kZipChunk = 16384;
constexpr size_t kUnzipChunk = 8192;
constexpr size_t kNameBuffer = 512;

Utils::Mutex s_limitsMutex;
UnzipLimits s_limits VX_GUARDED_BY(s_limitsMutex);

void logCompressFailure(const std::string& target, int err) {
  VXLOGS(Log::WRN, "[ZipLib] Failed to compress to file: " << target << ", erro: " << err
                                                           << "desc: " << std::strerror(err));
}

// Anything at the path counts as present; otherwise that one folder is made.
bool ensureFolder(const std::string& path, int atFd = AT_FDCWD, const char* name = nullptr) {
  struct stat st;
  const char* at = name ? name : path.c_str();
  if (::fstatat(atFd, at, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  int err = errno;
  if (err == ENOENT) {
    if (::mkdirat(atFd, at, 0777) == 0) return true;
    err = errno;
  }
  VXLOGS(Log::FLT, "[ZipLib] Cannot create directory: " << path << " error=" << std::strerror(err));
  return false;
}

// Absolute names and names with a ".." segment would leave the folder.
bool safeName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// Opens the folder that holds the last segment of `name` (relative to the
// destination), never following a symbolic link on the way; -1 on failure.
// `last` receives the last segment.
int openParent(int rootFd, const std::string& name, std::string& last) {
  int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) {
      last = name.substr(start);
      return fd;
    }
    std::string segment = name.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty() || segment == ".") continue;
    int next = ::openat(fd, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return -1;
    fd = next;
  }
}

// Copies the current entry to a new file; false (logged) on any failure.
// budget: bytes the package may still unpack; what the entry wrote is taken
// off it. An entry that would go beyond it is removed again.
bool extractEntry(unzFile uf, int rootFd, const std::string& name, const std::string& entryPath,
                  uint64_t& budget) {
  if (unzOpenCurrentFile(uf) != UNZ_OK) {
    VXLOGS(Log::WRN, "[ZipLib] could not open file in the archive: " << entryPath);
    return false;
  }
  std::string last;
  int parent = openParent(rootFd, name, last);
  int out = parent < 0 ? -1
                       : ::openat(parent, last.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    if (parent >= 0) ::close(parent);
    VXLOGS(Log::FLT, "[ZipLib] could not open destination file: " << entryPath);
    unzCloseCurrentFile(uf);
    return false;
  }
  std::vector<char> buf(kUnzipChunk);
  bool ok = true;
  for (;;) {
    int n = unzReadCurrentFile(uf, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      VXLOGS(Log::FLT, "[ZipLib] error unzReadCurrentFile: " << n);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > budget) {
      VXLOGS(Log::WRN, "[ZipLib] package unpacks to more than allowed, stopped at: " << entryPath);
      ok = false;
      budget = 0;
      ::unlinkat(parent, last.c_str(), 0);
      break;
    }
    budget -= static_cast<uint64_t>(n);
    if (Utils::writeBlock(out, buf.data(), static_cast<unsigned>(n)) != n) {
      VXLOGS(Log::FLT, "[ZipLib] error writing output file.");
      ok = false;
      break;
    }
  }
  if (::close(out) != 0 && ok) {
    VXLOGS(Log::FLT, "[ZipLib] error writing output file.");
    ok = false;
  }
  ::close(parent);
  // Closing the entry checks its CRC: damaged data is a failed read.
  int closed = unzCloseCurrentFile(uf);
  if (ok && closed != UNZ_OK) {
    VXLOGS(Log::FLT, "[ZipLib] error unzReadCurrentFile: " << closed);
    ok = false;
  }
  return ok;
}

// minizip cannot open an archive without entries (nothing but its end
// record): such a file is recognised here by that record.
bool isEmptyArchive(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  std::vector<unsigned char> data(22 + 65535 + 1);
  size_t n = std::fread(data.data(), 1, data.size(), f);
  std::fclose(f);
  if (n < 22 || n == data.size()) return false;
  for (size_t p = n - 22 + 1; p-- > 0;) {
    const unsigned char* e = data.data() + p;
    if (e[0] != 'P' || e[1] != 'K' || e[2] != 5 || e[3] != 6) continue;
    size_t comment = e[20] | (e[21] << 8);
    size_t entries = e[10] | (e[11] << 8);
    return p + 22 + comment == n && entries == 0 && p == 0;
  }
  return false;
}

} // namespace

bool zipFile(const std::string& source, const std::string& target) {
  FILE* in = std::fopen(source.c_str(), "rbe");
  if (!in) {
    int err = errno;
    VXLOGS(Log::WRN, "[ZipLib] Failed to open file for reading: "
                         << source << ", erro: " << err << "desc: " << std::strerror(err));
    return false;
  }
  int err = 0;
  bool ok = false;
  gzFile gz = gzopen(target.c_str(), "wb");
  if (!gz) {
    err = errno;
    std::fprintf(stderr, "Unable to open %s for writing\n", target.c_str());
  } else {
    std::vector<char> buf(kZipChunk);
    ok = true;
    for (;;) {
      size_t n = std::fread(buf.data(), 1, buf.size(), in);
      if (n > 0 && gzwrite(gz, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
        err = errno;
        int zerr = 0;
        std::fprintf(stderr, "Error during compression: %s", gzerror(gz, &zerr));
        ok = false;
        break;
      }
      if (n < buf.size()) {
        // A failed read is a failure, not the end of the source.
        if (std::ferror(in)) {
          err = errno;
          ok = false;
        }
        break;
      }
    }
    int closed = gzclose(gz);
    if (ok && closed != Z_OK) {
      err = errno;
      ok = false;
    }
  }
  std::fclose(in);
  if (!ok) logCompressFailure(target, err);
  return ok;
}

void setUnzipLimits(const UnzipLimits& limits) {
  Utils::LockGuard<Utils::Mutex> lock(s_limitsMutex);
  s_limits = limits;
}

UnzipLimits unzipLimits() {
  Utils::LockGuard<Utils::Mutex> lock(s_limitsMutex);
  return s_limits;
}

bool unzipFile(const std::string& archive, const std::string& folder) {
  return unzipFile(archive, folder, unzipLimits());
}

bool unzipFile(const std::string& archive, const std::string& folder, const UnzipLimits& limits) {
  VXLOGS(Log::EVT, "[ZipLib] Starting to extract package: " << archive << " to: " << folder);
  if (!ensureFolder(folder)) return false;

  zlib_filefunc_def funcs;
  fill_fopen_filefunc(&funcs);
  unzFile uf = unzOpen2(archive.c_str(), &funcs);
  if (!uf) {
    if (isEmptyArchive(archive)) return true;
    VXLOGS(Log::FLT, "[ZipLib] package not found: " << archive);
    return false;
  }
  unz_global_info global;
  if (unzGetGlobalInfo(uf, &global) != UNZ_OK) {
    VXLOGS(Log::FLT, "[ZipLib] could not read file global info");
    unzClose(uf);
    return false;
  }
  if (global.number_entry == 0) {
    unzClose(uf);
    return true;
  }
  if (global.number_entry > limits.maxEntries) {
    VXLOGS(Log::WRN, "[ZipLib] package has " << global.number_entry << " entries, more than "
                                             << limits.maxEntries << ": " << archive);
    unzClose(uf);
    return false;
  }
  uint64_t budget = limits.maxBytes;
  int rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    int err = errno;
    VXLOGS(Log::FLT,
           "[ZipLib] Cannot create directory: " << folder << " error=" << std::strerror(err));
    unzClose(uf);
    return false;
  }
  bool ok = true;
  for (uLong i = 0;; ++i) {
    unz_file_info info;
    char name[kNameBuffer];
    if (unzGetCurrentFileInfo(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      VXLOGS(Log::FLT, "[ZipLib] could not read file info");
      ok = false;
      break;
    }
    // minizip leaves a name that fills the buffer without its NUL.
    std::string entry(name, ::strnlen(name, sizeof name));
    std::string entryPath = folder + "/" + entry;
    if (info.size_filename >= kNameBuffer) {
      VXLOGS(Log::WRN, "[ZipLib] entry name too long, not written: " << entryPath);
    } else if (entry.size() != info.size_filename || !safeName(entry)) {
      VXLOGS(Log::WRN, "[ZipLib] entry outside the folder, not written: " << entryPath);
    } else if (entry.back() == '/') {
      std::string last;
      std::string dirName = entry.substr(0, entry.size() - 1);
      int parent = openParent(rootFd, dirName, last);
      if (parent < 0) {
        VXLOGS(Log::FLT, "[ZipLib] Cannot create directory: " << entryPath
                                                              << " error=" << std::strerror(errno));
      } else {
        if (!last.empty() && last != ".") ensureFolder(entryPath, parent, last.c_str());
        ::close(parent);
      }
    } else if (info.uncompressed_size > budget) {
      VXLOGS(Log::WRN, "[ZipLib] package unpacks to more than allowed, stopped at: " << entryPath);
      ok = false;
      break;
    } else if (!extractEntry(uf, rootFd, entry, entryPath, budget)) {
      ok = false;
      break;
    }
    if (i + 1 >= global.number_entry) break;
    if (unzGoToNextFile(uf) != UNZ_OK) {
      VXLOGS(Log::FLT, "[ZipLib] cound not read next file");
      ok = false;
      break;
    }
  }
  ::close(rootFd);
  unzClose(uf);
  return ok;
}

} // namespace ZipLib
