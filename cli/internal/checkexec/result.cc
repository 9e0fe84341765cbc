#include "cli/internal/checkexec/result.h"

#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::checkexec {

CheckResult Errored(std::string summary, std::string log) {
  CheckResult r;
  r.status = std::string(kStatusErrored);
  r.exit_code = -1;
  r.summary = std::move(summary);
  r.log = std::move(log);
  return r;
}

std::string WithNotes(const std::vector<std::string>& notes,
                      std::string_view log) {
  std::string head;
  for (const auto& n : notes) {
    if (encoding::TrimSpace(n).empty()) continue;
    head += "[vornwell] ";
    head += n;
    head += '\n';
  }
  if (head.empty()) return std::string(log);
  head += log;
  return head;
}

std::string OneLine(std::string_view text) {
  std::string_view t = encoding::TrimSpace(text);
  size_t nl = t.find('\n');
  return std::string(nl == std::string_view::npos ? t : t.substr(0, nl));
}

std::string LastLine(std::string_view text) {
  std::string_view t = encoding::TrimSpace(text);
  size_t nl = t.rfind('\n');
  return std::string(nl == std::string_view::npos ? t : t.substr(nl + 1));
}

// The kernel's random source never fails on the systems this build targets
// (RandomHex aborts rather than return weak digits), so there is no error to
// pass on.
Result<std::string> RandomSuffix() { return platform::RandomHex(8); }

Result<std::string> RandomContainerName() {
  VN_TRY(suffix, RandomSuffix());
  return "vornwell-run-" + suffix;
}

bool HasBlankOrControl(std::string_view s) {
  return s.find_first_of(std::string_view(" \t\r\n\0", 5)) !=
         std::string_view::npos;
}

bool HasLineBreakOrNUL(std::string_view s) {
  // A loop of three compares: find_first_of searched its set once a byte.
  for (const char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

}  // namespace vn::checkexec
