// Lists of processor cores such as "2-4" or "1,3,5-7", as VN_BENCH_CORES
// gives them, for pinning both sides of a ratio to the same cores.
#ifndef VN_BENCH_SYNC_CORES_H_
#define VN_BENCH_SYNC_CORES_H_

#include <sched.h>

#include <cstdlib>
#include <string>

namespace vn::bench {

// The cores of the list in *set; false when the list is malformed or empty.
inline bool ParseCores(const std::string& list, cpu_set_t* set) {
  CPU_ZERO(set);
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string part = list.substr(at, end - at);
    char* rest = nullptr;
    const long lo = std::strtol(part.c_str(), &rest, 10);
    long hi = lo;
    if (rest == part.c_str()) return false;
    if (*rest == '-') {
      const char* from = rest + 1;
      hi = std::strtol(from, &rest, 10);
      if (rest == from) return false;
    }
    if (*rest != '\0' || lo < 0 || hi < lo || hi >= CPU_SETSIZE) return false;
    for (long c = lo; c <= hi; c++) CPU_SET(static_cast<int>(c), set);
    at = end + 1;
  }
  return CPU_COUNT(set) > 0;
}

// Pins the calling process (and what it starts from then on) to the cores
// of the list; false when the list is malformed or the system refuses it.
inline bool PinToCores(const std::string& list) {
  cpu_set_t set;
  return ParseCores(list, &set) && sched_setaffinity(0, sizeof set, &set) == 0;
}

// The list form ("0-3,6") of a set of cores; "" for an empty set.
inline std::string CoreList(const cpu_set_t& set) {
  std::string out;
  for (int c = 0; c < CPU_SETSIZE; c++) {
    if (!CPU_ISSET(c, &set)) continue;
    int last = c;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) last++;
    if (!out.empty()) out += ',';
    out += std::to_string(c);
    if (last > c) out += '-' + std::to_string(last);
    c = last;
  }
  return out;
}

// The cores of the in-process test server, which stands for another machine:
// VN_BENCH_SERVER_CORES, else every core this process may use that the
// measured commands (pinned to the list `measured`) are not; "" when no core
// is left over, and the server then runs wherever the kernel puts it. Left
// unpinned, a server thread is woken on the core of the command that woke it
// (a socket's wake-up tells the scheduler that the waker is about to sleep):
// the server's accept then waits until the command blocks instead of running
// beside it, and the server's work is done on the command's cores.
inline std::string ServerCores(const std::string& measured) {
  const char* v = std::getenv("VN_BENCH_SERVER_CORES");
  if (v != nullptr && *v != '\0') return v;
  cpu_set_t allowed, busy;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      !ParseCores(measured, &busy)) {
    return "";
  }
  for (int c = 0; c < CPU_SETSIZE; c++) {
    if (CPU_ISSET(c, &busy)) CPU_CLR(c, &allowed);
  }
  return CoreList(allowed);
}

}  // namespace vn::bench

#endif  // VN_BENCH_SYNC_CORES_H_
