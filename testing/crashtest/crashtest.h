// The crash test of the commands that change a workspace: each command runs
// on a checkout of real files (a copy of a system folder such as
// /usr/include) against the test server, and is cut short: killed with
// SIGKILL at a chosen system call (strace's syscall injection, at the Nth
// call of rename, renameat, unlink, unlinkat, openat, write, ioctl, fsync,
// fchmod, mkdirat, symlinkat or linkat, the clone's call) or after a random
// delay, or failed at the Nth call of one of its server methods (the reply lost
// after the server did the work, or the call refused before it). After each
// cut the user's road is followed: the command is run again, and the way out
// its failure names ("Run vn ... to finish it"), then the command again; no
// recovery the product does not tell of. The workspace is then compared with
// the one an uninterrupted run leaves: the checkout's files, what `vn status`
// reports, the workspace's changeset and patchset, and the changesets on the
// server with their patchsets and files. A difference is a lost or doubled
// local edit, changeset or record.
//
// Two more kinds of point put the user beside the command. After a cut the
// user edits the checkout before the rerun (a file the command writes
// changed, one it writes removed, one made executable, and a file put where
// the command adds one): the road that follows keeps each edit (as it
// stands, merged, or in a conflict's file) and leaves the other files as an
// uninterrupted run does, with the edits made after it or before it (a cut
// before the command changed anything is the command itself, run on the
// edited checkout), with no changeset doubled. And while the command
// stands stopped at its Nth rename a file it writes is saved: the save
// stays in the file, or in the sync backup.
#ifndef VN_TESTING_CRASHTEST_CRASHTEST_H_
#define VN_TESTING_CRASHTEST_CRASHTEST_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vn::crashtest {

// The commands under test, in the order they are run.
const std::vector<std::string>& AllCommands();
// The system calls a kill is injected at (each also counted per command).
const std::vector<std::string>& AllSyscalls();

struct Options {
  std::string source_dir = "/usr/include";  // where the tree's files come from
  int files = 2000;                         // how many of them
  std::vector<std::string> commands;        // empty: all
  std::vector<std::string> syscalls;        // empty: all
  // Kill points per command and system call: 0 runs every N up to the
  // command's count of that call; k > 0 runs k of them, spread evenly.
  int points = 0;
  int random_kills = 0;  // kills after a random delay, per command
  // Server faults at the first three calls of each method the command
  // makes: a lost reply and a refusal each.
  bool faults = true;
  // Each cut also run with the user's edits made after it, before the
  // rerun.
  bool edits = true;
  // Saves while the command stands stopped at its renames (the points of
  // the rename calls, chosen as the kill points are).
  bool saves = true;
  // Each kill at a system call again with the journals it left damaged
  // before the rerun.
  bool journals = true;
  uint32_t seed = 1;
  int workers = 4;
  bool verbose = false;
};

struct Failure {
  std::string point;  // "openat #12", "random kill after 340 ms"
  std::string what;   // the first differences
};

struct CommandReport {
  std::string command;
  int cases = 0;      // points run
  int killed = 0;     // of them, the runs that the cut ended
  int edited = 0;     // of the cut ones, those with the user's edits after it
  int saved = 0;      // points with a save while the command stood stopped
  int damaged = 0;    // cut ones whose journals were damaged before the rerun
  int unreached = 0;  // points past the calls that run of the command made
  std::vector<Failure> failures;
};

// Runs the points; progress and failures go to log.
Result<std::vector<CommandReport>> Run(const Options& opts, std::ostream& log);

}  // namespace vn::crashtest

#endif  // VN_TESTING_CRASHTEST_CRASHTEST_H_
