// The settings of the allocator the unsanitized programs link (jemalloc),
// read at its first allocation; MALLOC_CONF in the environment still
// overrides them.
//
// A command that reads a whole checkout (a scan, status, sync, switch) fills
// a heap of more than a hundred megabytes; with small pages half of its time
// went to page faults and missed address translations, so its heap is backed
// by huge pages. A short command (help, log, a server call) touches a few
// megabytes, and there a huge page is only a cost: each one is zeroed, and on
// a machine whose memory is fragmented the kernel first compacts memory to
// make one, which took more of "vn --help" than the command itself. So the
// heap takes huge pages only for the commands that read the tree, chosen from
// the command line before the allocator starts, and the allocator's own
// records take them only once they grow large.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:auto";
}

namespace {

// The command words whose runs read the whole checkout.
constexpr const char* kTreeCommands[] = {
    "status", "sync",   "switch",  "init",   "create", "modify",
    "submit", "diff",   "restack", "up",     "down",   "top",
    "bottom", "move",   "reorder", "insert", "detach", "fetch",
    "restore", "checkpoint", "rewind", "fork", "mount", "import",
    "migrate", "update-dependents", "mountd",
};

// Whether this is vn running a command that is not one of them: its first
// word that is not a flag names none. Another program linking these settings
// (a benchmark) keeps huge pages. The command line is read from /proc with
// plain system calls: the allocator must not run before the choice is made.
bool ShortVnCommand() {
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  static char buf[4096];
  ssize_t n = 0;
  while (n < static_cast<ssize_t>(sizeof buf) - 1) {
    const ssize_t got = ::read(fd, buf + n, sizeof buf - 1 - n);
    if (got <= 0) break;
    n += got;
  }
  ::close(fd);
  buf[n] = '\0';
  // The program's name first, then its arguments, each ended by a NUL.
  const char* slash = std::strrchr(buf, '/');
  if (std::strcmp(slash != nullptr ? slash + 1 : buf, "vn") != 0) return false;
  const char* p = buf + std::strlen(buf) + 1;
  for (; p < buf + n; p += std::strlen(p) + 1) {
    if (*p == '-') continue;
    for (const char* word : kTreeCommands) {
      if (std::strcmp(p, word) == 0) return false;
    }
    return true;
  }
  return true;
}

void ChooseHeapPages() {
  if (ShortVnCommand()) malloc_conf = "metadata_thp:auto";
}

// Run before the program's constructors, which allocate.
__attribute__((section(".preinit_array"), used)) void (*choose_heap_pages)() =
    &ChooseHeapPages;

}  // namespace
