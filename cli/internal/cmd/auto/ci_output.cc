// vn ci's text output: one line per check, printed as each check ends; on a
// terminal the check that runs is shown on standard error until then; the log
// of each check that failed is written to .vn/ci-logs/ for the failure's hint
// to name, and with --verbose its last lines follow its line.
#include <fmt/format.h>

#include <filesystem>

#include "cli/clibase/progress.h"
#include "cli/internal/cmd/auto/internal.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::autocmd {
namespace {

// The last lines of a failed check's log that --verbose prints, and the
// longest of them printed whole.
constexpr size_t kTailLines = 20;
// Counted in bytes of the escaped text, before the "..." that marks a cut is added.
constexpr size_t kTailWidth = 240;

// Decides which checks get a log file and a place in the hint. Any other status, "skipped" among
// them, leaves Done after the summary line.
bool Failed(const WorkspaceCheckResult& r) {
  return r.status == "failed" || r.status == "errored";
}

// The file of a check's log below the logs folder: its name's segments as
// folders, any that could leave the folder or hide ("", ".", "..") made "_".
std::string LogRelPath(std::string_view name) {
  // The replacements run per segment, so the folder depth stays that of the name: "lint/../go"
  // becomes "lint/_/go.log". ".log" is added once, to the last segment.
  std::vector<std::string> parts;
  for (auto& seg : strings::Split(name, '/')) {
    std::string s(seg);
    for (char& c : s) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    if (s.empty() || s == "." || s == "..") s = "_";
    parts.push_back(std::move(s));
  }
  return strings::Join(parts, "/") + ".log";
}

}  // namespace

// Whole milliseconds below one second, seconds with one decimal from there: 999 gives "999ms" and
// 1500 gives "1.5s". Zero and negative times both print as "0ms".
std::string FormatCheckDuration(int64_t ms) {
  if (ms <= 0) return "0ms";
  if (ms >= 1000)
    return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{}ms", ms);
}

// The text in brackets after a check's status. An uncached run with 1200 ms of setup, 350 ms of
// run and the summary "exit 1" gives "setup 1.2s, run 350ms, exit 1". Cached setup hides the setup
// time, and the summary "exit 0" is dropped as it adds nothing.
std::string CICheckDetails(const WorkspaceCheckResult& r) {
  if (r.status == "skipped") return r.summary;
  std::vector<std::string> parts;
  if (!r.via_runner.empty()) parts.push_back("via runner");
  if (r.cached)
    parts.push_back("setup cached");
  else if (r.setup_ms >= 1)
    parts.push_back("setup " + FormatCheckDuration(r.setup_ms));
  parts.push_back("run " + FormatCheckDuration(r.run_ms));
  std::string s = strings::Trim(r.summary);
  if (!s.empty() && s != "exit 0") parts.push_back(s);
  return strings::Join(parts, ", ");
}

void PrintCICheckSummary(clibase::App& app, const WorkspaceCheckResult& r) {
  if (r.out_of_slice) {
    app.Stdout() << fmt::format(
        "{}: skipped-locally (requires files outside workspace slice; runs on "
        "the slice's CI daemon)\n",
        r.name);
    return;
  }
  // Empty only for a skipped check without a summary, since other statuses always have a "run"
  // part; the brackets are then left out.
  std::string d = CICheckDetails(r);
  app.Stdout() << (d.empty()
                       ? fmt::format("{}: {}\n", r.name, r.status)
                       : fmt::format("{}: {} ({})\n", r.name, r.status, d));
}

// Returns at most max_lines lines and sets *total to the number the log has without its trailing
// newlines, so the caller can tell how many were left out. With "a\nb\nc\n" and max_lines 2, total
// is 3 and the result is b and c.
std::vector<std::string> LogTail(std::string_view log, size_t max_lines,
                                 size_t max_width, size_t* total) {
  while (log.ends_with('\n')) log.remove_suffix(1);
  std::vector<std::string> lines;
  if (log.empty()) {
    *total = 0;
    return lines;
  }
  auto all = strings::Split(log, '\n');
  *total = all.size();
  for (size_t i = all.size() > max_lines ? all.size() - max_lines : 0;
       i < all.size(); ++i) {
    std::string_view l = all[i];
    if (l.ends_with('\r')) l.remove_suffix(1);
    // Escaped before it is measured, so the width bounds what is printed and not the raw bytes.
    std::string text = encoding::EscapeControls(l);
    if (text.size() > max_width) {
      text.resize(max_width);
      // A cut never ends inside a character.
      while (!text.empty() &&
             (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80)
        text.pop_back();
      // The loop above took the continuation bytes; this takes the lead byte they belonged to. If
      // a three-byte character starts at offset 238 and the cut is at 240, both of its remaining
      // bytes go and 238 are left.
      if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xc0)
        text.pop_back();
      text += "...";
    }
    lines.push_back(std::move(text));
  }
  return lines;
}

std::string CheckLogsFolder(const std::string& root) {
  return platform::Join(root, ".vn/ci-logs");
}

CIReporter::CIReporter(clibase::App& app, const Context& ctx,
                       const clibase::Options& opts, std::string root)
    : app_(app),
      quiet_(opts.quiet),
      verbose_(opts.verbose),
      root_(std::move(root)) {
  // The sink is there unless --quiet or structured output.
  const clibase::ProgressSink* sink = clibase::ProgressSinkOf(ctx);
  // running_out_ stays null under --quiet or without a terminal, which turns Starting into a
  // no-op. The stream belongs to the sink and must outlive this reporter.
  if (!quiet_ && sink != nullptr && sink->tty) running_out_ = sink->w;
}

// Takes away the line of a check that started but never reached Done.
CIReporter::~CIReporter() { ClearRunning(); }

// Both callbacks capture this, so the reporter must stay alive and in place as long as the watch
// is in use.
CheckRunWatch CIReporter::Watch() {
  return {[this](const std::string& name) { Starting(name); },
          [this](const WorkspaceCheckResult& r) { Done(r); }};
}

void CIReporter::Starting(const std::string& name) {
  if (running_out_ == nullptr) return;
  // The running line has no newline, so the last one must be erased before another is written over
  // it.
  ClearRunning();
  *running_out_ << "running check " << encoding::EscapeControls(name)
                << std::flush;
  running_shown_ = true;
}

void CIReporter::ClearRunning() {
  if (!running_shown_) return;
  *running_out_ << "\r\x1b[K" << std::flush;
  running_shown_ = false;
}

void CIReporter::Done(const WorkspaceCheckResult& r) {
  // Must come before the summary, which would otherwise land on the same terminal line as the
  // running text.
  ClearRunning();
  if (!quiet_) PrintCICheckSummary(app_, r);
  if (!Failed(r) || r.log.empty()) return;
  const std::string rel = LogRelPath(r.name);
  const std::string path = platform::Join(CheckLogsFolder(root_), rel);
  (void)platform::MkdirAll(platform::Dir(path), 0755);
  // A folder that could not be made shows up here as a failed write. Only logs that were written
  // are recorded, so the hint never names a file that was not saved. This also happens under
  // --quiet.
  if (platform::WriteFileAtomic(path, r.log, {.mode = 0644}))
    logs_.push_back({r.name, path});
  if (!verbose_ || quiet_) return;
  size_t total = 0;
  std::vector<std::string> tail =
      LogTail(r.log, kTailLines, kTailWidth, &total);
  if (total > tail.size()) {
    const size_t earlier = total - tail.size();
    app_.Stdout() << fmt::format("  | ... ({} earlier line{})\n", earlier,
                                 earlier == 1 ? "" : "s");
  }
  for (const auto& l : tail) app_.Stdout() << "  | " << l << "\n";
}

// Empty when no log was saved. Otherwise it starts with a space, ready to follow another sentence.
std::string CIReporter::LogsHint(const std::string& cwd) const {
  if (logs_.empty()) return "";
  namespace fs = std::filesystem;
  const std::string from_root =
      fs::path(cwd).lexically_normal().lexically_relative(root_).string();
  // Inside the workspace, paths are shown relative to cwd: from /ws/sub, a log of /ws reads
  // "../.vn/ci-logs/build.log". From outside, or when no relative path can be formed, the stored
  // path is shown whole.
  const bool in_workspace = !from_root.empty() && !from_root.starts_with("..");
  auto shown = [&](const std::string& path) {
    return encoding::EscapeControls(
        in_workspace ? fs::path(path).lexically_relative(cwd).string() : path);
  };
  std::string hint;
  if (logs_.size() == 1) {
    hint = fmt::format(" The log of {} is in {}.",
                       encoding::EscapeControls(logs_[0].first),
                       shown(logs_[0].second));
  } else {
    std::vector<std::string> paths;
    for (const auto& [name, path] : logs_) paths.push_back(shown(path));
    hint = " Their logs are in " + strings::Join(paths, ", ") + ".";
  }
  if (!verbose_) hint += " vn ci --verbose prints the last lines of each.";
  return hint;
}

}  // namespace vn::cmd::autocmd
