#pragma once

// Small conversions and system helpers.

#include <cstdio>
#include <ios>
#include <iosfwd>
#include <string>

namespace boost {
class thread;
}

namespace Utils {

// len hexadecimal characters, two per byte (high nibble first); returns the
// bytes written (len / 2). An odd last character is left unconverted.
unsigned hex2bin(const char* hex, unsigned len, void* out);
unsigned hex2bin(const char* hex, void* out);

// "%i.%i.%i.%i", most significant byte first; returns buf.
const char* ip2str(char* buf, unsigned size, unsigned ip);
// Four decimal numbers separated by '.'; missing ones count as 0.
unsigned str2ip(const char* text);
unsigned str2ip(const char* text, unsigned len);
// RFC 5952 text of a 16-byte address in network order; buf holds 40 chars.
const char* ip62str(char* buf, const void* addr);

bool utf8_verifyString(const char* s, unsigned len);
// Appends the UTF-8 form of cp; returns its byte count (0 when bit 31 set).
unsigned utf8_addUnicodeChar(std::string& s, unsigned cp);

enum ThreadPriority : int {
  ThreadPriorityLow = 1,
  ThreadPriorityMiddle = 2,
  ThreadPriorityHigh = 3,
};
// SCHED_FIFO at the minimum, middle or maximum priority. When the system
// refuses (unprivileged user) logs at FLT and returns false.
bool setThreadPriotity(boost::thread& t, ThreadPriority p);
// The same for the calling thread.
bool setCurrentThreadPriotity(ThreadPriority p);

// Whole-block descriptor I/O: the byte count, or -1 on the first failing call.
int readBlock(int fd, void* buf, unsigned size);
int writeBlock(int fd, const void* buf, unsigned len);

FILE* fopenUTF8(const char* path, const char* mode);
FILE* fopen64UTF8(const char* path, const char* mode);
int unlinkUTF8(const char* path);
// Never throw: on failure the stream's fail state is set.
void ofOpenUTF8(std::ofstream& f, const char* path, std::ios::openmode m);
void ifOpenUTF8(std::ifstream& f, const char* path, std::ios::openmode m);

// Appends '/' when path is non-empty and does not end with one (then name).
std::string& catPath(std::string& path);
std::string& catPath(std::string& path, const char* name);

// The calling thread's call stack, one frame a line.
std::string getStackTrace();

} // namespace Utils
