// The outcome of one check run and the small text helpers every path of the
// executor shares: notes in front of a log, one-line summaries, and the random
// suffixes of the names of managed containers and networks.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_RESULT_H_
#define VN_CLI_INTERNAL_CHECKEXEC_RESULT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::checkexec {

inline constexpr std::string_view kStatusPassed = "passed";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusErrored = "errored";

// What one check run produced. Failures of an attempted check are results,
// never errors.
struct CheckResult {
  std::string status;  // "passed", "failed" or "errored"
  // The command's exit status; 0 when passed; -1 when the outcome is not an
  // exit status (time limit, start failure, refusal).
  int32_t exit_code = 0;
  std::string summary;  // "exit 0", "exit 3", "timed out after 10m0s", ...
  // The combined output as the capped log kept it, with the executor's notes
  // ("[vornwell] ...") in front.
  std::string log;
  int64_t setup_ms = 0;  // preparing the container image; 0 on the host
  bool cached = false;   // the image came from an earlier build
  int64_t run_ms = 0;    // from the start of the command to its end
  std::string runtime;   // "host" or "container"
  std::string dockerfile_hash;
  // No usable container runtime here: the check cannot be attempted.
  bool unrunnable = false;
};

// An errored result with exit code -1.
CheckResult Errored(std::string summary, std::string log = "");

// The log with the non-blank notes in front of it, one "[vornwell] " line
// each.
std::string WithNotes(const std::vector<std::string>& notes,
                      std::string_view log);
// The text trimmed and cut before its first line feed.
std::string OneLine(std::string_view text);
// The last line of the trimmed text.
std::string LastLine(std::string_view text);
// 16 lower-case hex digits of 8 secure random bytes.
Result<std::string> RandomSuffix();
// "vornwell-run-" and a random suffix.
Result<std::string> RandomContainerName();

// Blank, tab, CR, LF or NUL anywhere in s.
bool HasBlankOrControl(std::string_view s);
// CR, LF or NUL anywhere in s.
bool HasLineBreakOrNUL(std::string_view s);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_RESULT_H_
