// The remote shell on a terminal or a plain input stream: the plain read loop,
// the prompt, the header (three plain lines, or pinned to the top of the
// terminal with a scroll region) and the completion of command words and
// server paths. The line-editor loop is in line_editor.cc.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "cli/internal/remoteshell/remoteshell.h"
#include "core/strings/strings.h"

namespace vn::remoteshell {

namespace {

constexpr size_t kMaxScannerLine = 64 * 1024;
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kDim = "\x1b[2m";

constexpr std::array<std::string_view, 15> kCommandWords = {
    "?",   "cat", "cd", "exit", "help",  "ls",   "mkdir", "mv",
    "pwd", "ref", "rm", "stat", "touch", "quit", "write"};

bool takesArgument(std::string_view word) {
  for (std::string_view w :
       {"cd", "ls", "mv", "rm", "cat", "stat", "mkdir", "touch", "write"}) {
    if (w == word) return true;
  }
  return false;
}

}  // namespace

std::string shortID(std::string_view id) {
  id = strings::StripPrefix(id, "sha256:");
  return std::string(id.substr(0, 12));
}

bool isShellLineSpace(char c) { return c == ' ' || c == '\t'; }

bool shellLineEndsWithSpace(std::string_view line) {
  return !line.empty() && isShellLineSpace(line.back());
}

std::vector<shellLineToken> shellLineTokens(std::string_view line) {
  std::vector<shellLineToken> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isShellLineSpace(line[i])) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && !isShellLineSpace(line[i])) ++i;
    out.push_back({std::string(line.substr(start, i - start)), start, i});
  }
  return out;
}

bool shellCommandAcceptsPath(std::string_view word, size_t pos,
                             bool* dirs_only) {
  *dirs_only = false;
  if (word == "cd") {
    *dirs_only = true;
    return pos == 1;
  }
  for (std::string_view w :
       {"ls", "cat", "stat", "mkdir", "touch", "write", "rm"}) {
    if (w == word) return pos == 1;
  }
  if (word == "mv") return pos == 1 || pos == 2;
  return false;
}

std::vector<std::string> completeShellCommand(std::string_view kept,
                                              std::string_view word) {
  std::vector<std::string> out;
  for (std::string_view w : kCommandWords) {
    if (!w.starts_with(word)) continue;
    out.push_back(std::string(kept) + std::string(w) +
                  (takesArgument(w) ? " " : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

shellCompletionParts shellCompletionPathParts(std::string_view partial) {
  if (partial.empty()) return {".", "", ""};
  if (partial.back() == '/') {
    return {std::string(partial), "", std::string(partial)};
  }
  size_t slash = partial.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(partial), ""};
  if (slash == 0) return {"/", std::string(partial.substr(1)), "/"};
  return {std::string(partial.substr(0, slash)),
          std::string(partial.substr(slash + 1)),
          std::string(partial.substr(0, slash + 1))};
}

std::vector<std::string> compactSortedStrings(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

std::vector<std::string> Shell::completePath(const Context& ctx,
                                             std::string_view partial,
                                             bool dirs_only) {
  const shellCompletionParts parts = shellCompletionPathParts(partial);
  auto dir = resolve(parts.dir);
  if (!dir) return {};
  auto entries = directoryEntries(ctx, *dir);
  if (!entries) return {};
  std::vector<std::string> out;
  for (const v1::TreeEntry& e : *entries) {
    const bool is_dir = e.kind() == v1::ENTRY_KIND_DIRECTORY;
    if (dirs_only && !is_dir) continue;
    std::string name = e.name();
    if (name.empty()) {
      std::string_view p = e.path();
      name = std::string(p.substr(p.rfind('/') + 1));
    }
    if (name.empty() || !name.starts_with(parts.prefix)) continue;
    out.push_back(parts.kept + name + (is_dir ? "/" : ""));
  }
  return compactSortedStrings(std::move(out));
}

std::vector<std::string> Shell::CompleteLine(const Context& ctx,
                                             std::string_view line) {
  const std::vector<shellLineToken> tokens = shellLineTokens(line);
  const bool trailing = shellLineEndsWithSpace(line);
  if (tokens.empty()) return completeShellCommand(line, "");
  if (tokens.size() == 1 && !trailing) {
    return completeShellCommand(line.substr(0, tokens[0].start),
                                tokens[0].value);
  }
  std::string word;
  std::string kept;
  size_t pos = 0;
  if (trailing) {
    kept = std::string(line);
    pos = tokens.size();
  } else {
    word = tokens.back().value;
    kept = std::string(line.substr(0, tokens.back().start));
    pos = tokens.size() - 1;
  }
  bool dirs_only = false;
  if (!shellCommandAcceptsPath(tokens[0].value, pos, &dirs_only)) return {};
  std::vector<std::string> out;
  for (std::string& c : completePath(ctx, word, dirs_only)) {
    out.push_back(kept + c);
  }
  return out;
}

std::string Shell::promptWithColor(bool color) const {
  auto paint = [color](std::string_view esc, std::string_view text) {
    return color ? std::string(esc) + std::string(text) + "\x1b[0m"
                 : std::string(text);
  };
  if (scoped_) {
    return fmt::format("{} {}:{}> ", paint(kDim, "vn"), paint(kGreen, scope_),
                       paint(kCyan, shellPath(cwd_)));
  }
  return fmt::format("{} {}> ", paint(kDim, "vn"),
                     paint(kCyan, shellPath(cwd_)));
}

std::string Shell::prompt() const { return promptWithColor(color_); }
std::string Shell::plainPrompt() const { return promptWithColor(false); }

void Shell::PrintHeader() {
  if (!sticky_header_) {
    stdout_ << fmt::format("{}: {} @ {}\n", colorize(kGreen, "server shell"),
                           scope_, shortID(commit_id_))
            << fmt::format("{}: {}\n", colorize(kDim, "cwd"), shellPath(cwd_))
            << colorize(kDim, "type help for commands") << "\n";
    stdout_.flush();
    return;
  }
  header_active_ = true;
  stdout_ << "\x1b[2J\x1b[H";
  refreshHeader();
  stdout_ << "\x1b[4;r\x1b[4;1H";
  stdout_.flush();
}

void Shell::refreshHeader() {
  if (!sticky_header_ || !header_active_) return;
  stdout_ << "\x1b[s\x1b[r\x1b[1;1H\x1b[2K";
  stdout_ << fmt::format(
      "{}  {} {}  {} {}  {} {}\n", colorize(kGreen, "Vornwell shell"),
      colorize(kDim, "slice:"), scope_ == "/" ? "global root" : scope_,
      colorize(kDim, "commit:"), shortID(commit_id_), colorize(kDim, "mode:"),
      mutator_ ? "mutable" : "read-only");
  stdout_ << "\x1b[2K"
          << fmt::format("{} {}  {} {}  {}\n", colorize(kDim, "cwd:"),
                         shellPath(cwd_), colorize(kDim, "root:"),
                         shellPath(root_),
                         colorize(kDim, "help: type help, exit to quit"));
  stdout_ << "\x1b[2K" << colorize(kDim, std::string(72, '-')) << "\n";
  stdout_ << "\x1b[4;r\x1b[u";
  stdout_.flush();
}

void Shell::RestoreHeader() {
  if (!sticky_header_ || !header_active_) return;
  // Resetting the scroll region sends the cursor home; it goes back where the
  // shell left it, so that the caller's prompt follows the shell's last line.
  stdout_ << "\x1b[s\x1b[r\x1b[u";
  stdout_.flush();
  header_active_ = false;
}

void Shell::printLineError(const Error& err) {
  stderr_ << colorize(kRed, "error") << ": " << err.Text() << "\n";
  stderr_.flush();
}

Status Shell::RunScanner(const Context& ctx, std::istream& in, bool quiet) {
  std::string line;
  while (true) {
    if (!quiet) {
      refreshHeader();
      stdout_ << prompt();
      stdout_.flush();
    }
    line.clear();
    bool got_any = false;
    char c;
    while (in.get(c)) {
      got_any = true;
      if (c == '\n') break;
      line.push_back(c);
      if (line.size() > kMaxScannerLine) {
        return Fail("reading input: token too long");
      }
    }
    if (in.bad()) return Fail("reading input failed");
    if (!got_any) return Ok();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto done = Exec(ctx, line);
    if (!done) {
      printLineError(done.error());
    } else if (*done) {
      return Ok();
    }
    if (ctx.Done()) return ctx.Err();
  }
}

}  // namespace vn::remoteshell
