// Finding programs on PATH, starting one that runs on after this one (the
// browser opener), and what this process can tell of processes by their ids.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/encoding/quote.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/process_internal.h"

// POSIX leaves it to the program to declare environ; StartDetached hands it to execve, so the new
// program inherits this process's environment.
extern char** environ;

namespace vn::platform {
namespace {

using internal::CheckNoNul;
using internal::CStrings;
using internal::Fd;
using internal::MakePipe;

// stat follows symbolic links, so a link to a program counts. The S_ISREG test is needed because
// directories usually carry execute bits too. One bit of the three is enough: 0700 & 0111 is 0100
// and passes, 0644 & 0111 is 0 and does not.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 0111) != 0;
}

}  // namespace

std::string SignalName(int sig) {
  const char* s = ::strsignal(sig);
  if (s == nullptr) return "signal " + std::to_string(sig);
  std::string name(s);
  // strsignal answers for numbers without a description of their own with these texts; they are
  // replaced by the same plain form as a null answer, so 200 gives "signal 200".
  if (name.starts_with("Unknown signal") ||
      name.starts_with("Real-time signal")) {
    return "signal " + std::to_string(sig);
  }
  // tolower is defined only for unsigned char values and EOF, hence the inner cast. "Killed"
  // becomes "killed", to stand inside a sentence.
  if (!name.empty())
    name[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

Result<std::string> LookPath(std::string_view file) {
  return LookPath(file, Getenv("PATH"));
}

Result<std::string> LookPath(std::string_view file,
                             std::string_view path_list) {
  std::string name(file);
  auto not_found = [&] {
    return Fail(kErrNotFound, "exec: " + encoding::Quote(name) +
                                  ": executable file not found in $PATH");
  };
  if (name.empty()) return not_found();
  // A name with a slash is a path already: it is checked as it stands and PATH is not searched.
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) {
      Error e = SysErr("stat", name, errno);
      std::string context = "exec: " + encoding::Quote(name);
      // A missing path also gets kErrNotFound, the kind a failed search gives, so callers can test
      // for one kind; other stat errors keep their own.
      return std::unexpected(e.Is(kErrFileNotExist)
                                 ? e.Wrap(kErrNotFound, context)
                                 : e.Wrap(context));
    }
    // stat succeeded, so the path exists but is a directory or other non-regular file, or has no
    // execute bit.
    return Fail("exec: " + encoding::Quote(name) + ": permission denied");
  }
  size_t start = 0;
  // The bound is inclusive so that an empty last entry is seen. With "/bin:" the first pass leaves
  // start at 5, equal to the size; the second finds an empty entry, which means the current
  // directory, and sets start to 6, ending the loop.
  while (start <= path_list.size()) {
    size_t colon = path_list.find(':', start);
    if (colon == std::string_view::npos) colon = path_list.size();
    std::string dir(path_list.substr(start, colon - start));
    start = colon + 1;
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) {
      // A match in a relative entry ends the search with an error; it is neither run nor passed
      // over for a later entry.
      if (dir[0] != '/') {
        return Fail(
            "exec: " + encoding::Quote(name) +
            ": cannot run executable found relative to current directory");
      }
      return candidate;
    }
  }
  return not_found();
}

// Signal 0 delivers nothing and only checks that the target exists and may be signalled. EPERM
// therefore still means a live id, owned by someone else. Ids of 0 and below are refused first,
// since kill would take them for process groups. A process that has ended but is not yet reaped
// still counts as alive.
bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

int Getpid() { return static_cast<int>(::getpid()); }

// Gives 0 when there is no parent to name: for ids up to 1, a process that is gone, or a line that
// does not parse.
int ParentPid(int pid) {
  if (pid <= 1) return 0;
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses,
  // so the fields are counted from the last ')'.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return 0;
  int ppid = 0;
  char state = 0;
  // For "7 (a) b) S 3" the scan starts after the last parenthesis, at " S 3", and gives 3. The
  // state is read only to step over it.
  if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) {
    return 0;
  }
  return ppid;
}

// The start time is field 22 of the stat line, in clock ticks since boot. Beside the pid it helps
// tell a process from a later one that was given the same id.
std::optional<uint64_t> ProcessStartTicks(int pid) {
  if (pid <= 0) return std::nullopt;
  auto stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // The fields after the name are counted from the third (the state).
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  for (int field = 3; !rest.empty(); ++field) {
    // When only blanks are left the search gives npos, which min cuts to the remaining length, so
    // rest becomes empty and the loop ends.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::string_view value = rest.substr(0, rest.find(' '));
    rest.remove_prefix(value.size());
    if (field < 22) continue;
    uint64_t ticks = 0;
    auto [end, ec] =
        std::from_chars(value.data(), value.data() + value.size(), ticks);
    // The whole field must be a number that fits; a partly parsed one is refused.
    if (ec != std::errc() || end != value.data() + value.size() ||
        value.empty())
      return std::nullopt;
    return ticks;
  }
  return std::nullopt;
}

void KillSelf() {
  ::kill(::getpid(), SIGKILL);
  // SIGKILL cannot be caught, so no handler or destructor runs; abort makes sure that control does
  // not return to the caller even if kill fails.
  std::abort();
}

// Forks twice: the middle child exits at once and is reaped here, so the program is adopted by
// another process and this one never has to wait for it. Success means that exec worked, not that
// the program did its job.
Status StartDetached(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(kErrInvalidArgument, "exec: no command");
  VN_CHECK_OK(CheckNoNul(args, ""));
  VN_TRY(path, LookPath(args[0]));
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull.open())
    return std::unexpected(SysErr("open", "/dev/null", errno));
  Fd report_r, report_w;
  VN_CHECK_OK(MakePipe(&report_r, &report_w));
  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are made.
  std::vector<char*> argv = CStrings(args);
  const int null_fd = devnull.fd;
  const int report_fd = report_w.fd;
  pid_t child = ::fork();
  if (child < 0) return std::unexpected(SysErr("fork", "", errno));
  if (child == 0) {
    pid_t grandchild = ::fork();
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice. The status tells the parent whether the second fork worked.
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    ::setsid();
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // The signal mask survives exec, so signals blocked in the calling thread would stay blocked
    // in the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), environ);
    int e = errno;
    [[maybe_unused]] ssize_t w = ::write(report_fd, &e, sizeof e);
    _exit(127);
  }
  // The read below sees the end of the pipe only when no write end is left, so this process's own
  // must be closed first or the read would never return.
  report_w.Close();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Fail("start " + path + ": fork failed");
  // The pipe closes on a successful exec; otherwise it carries the errno.
  int e = 0;
  ssize_t r;
  do {
    r = ::read(report_r.fd, &e, sizeof e);
  } while (r < 0 && errno == EINTR);
  // A full int is the errno of a failed exec; a read of 0 bytes means that exec closed the pipe.
  if (r == static_cast<ssize_t>(sizeof e))
    return std::unexpected(SysErr("fork/exec", path, e));
  return Ok();
}

Result<std::string> Executable() { return Readlink("/proc/self/exe"); }
}  // namespace vn::platform
