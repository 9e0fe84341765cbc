// Progress of long operations as one line on standard error, refreshed while
// they run and shown only when the operation outlasts a short delay. The root
// command puts a sink in the call context (unless --quiet or structured
// output); an operation starts a reporter from its context, counts units and
// finishes it. Without a sink the reporter is empty and its operations do
// nothing.
#ifndef VN_CLI_CLIBASE_PROGRESS_H_
#define VN_CLI_CLIBASE_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "core/base/context.h"

namespace vn::clibase {

struct ProgressSink {
  std::ostream* w = nullptr;  // where progress lines go
  bool tty = false;           // w is a terminal and TERM is not "dumb"
};

// ctx carrying a sink for w; tty is whether w is a terminal and TERM is not
// dumb.
vn::Context WithProgress(const vn::Context& ctx, std::ostream& w, bool tty);
// The sink a context carries, or nullptr.
const ProgressSink* ProgressSinkOf(const vn::Context& ctx);

// A running reporter, or an empty one that does nothing. Copies share the same
// reporter.
class ProgressReporter {
 public:
  ProgressReporter() = default;

  // Adds to the units done; one atomic addition.
  void Add(int64_t n) const;
  // The operation is complete: stops refreshing and, when a line was shown,
  // ends it with "done in" and the time taken. Only the first call acts. A
  // reporter whose last copy goes without Finish was cut short: a line shown
  // ends with "stopped after" instead, so that neither a failure nor Ctrl-C
  // reads as done and what is written next starts on its own line.
  void Finish() const;
  explicit operator bool() const { return state_ != nullptr; }

  struct State;

 private:
  friend ProgressReporter StartProgressEvery(std::ostream&, bool,
                                             std::string_view, std::string_view,
                                             int64_t, std::chrono::milliseconds,
                                             std::chrono::milliseconds);
  std::shared_ptr<State> state_;
};

// A reporter for the context's sink (delay 1 s and refresh 200 ms on a
// terminal, else 2 s and 5 s), or an empty one without a sink.
ProgressReporter StartProgress(const vn::Context& ctx, std::string_view verb,
                               std::string_view unit, int64_t total);
ProgressReporter StartProgressEvery(std::ostream& w, bool tty,
                                    std::string_view verb,
                                    std::string_view unit, int64_t total,
                                    std::chrono::milliseconds delay,
                                    std::chrono::milliseconds interval);

// How many lines this process has ended on the terminal after writing on
// them: a progress line ended as done or stopped, or a hidden prompt ended
// once its reading stopped. One ended after a Ctrl-C leaves the cursor at
// the start of a line, past the terminal's echo of it, if any.
void NoteTerminalLineEnded();
uint64_t TerminalLinesEnded();

// "syncing 12 paths" or "hashing 12/40 files (30%)".
std::string ProgressLine(std::string_view verb, std::string_view unit,
                         int64_t done, int64_t total);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_PROGRESS_H_
