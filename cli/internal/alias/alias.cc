/*
 * Replaces a user-defined alias in the argument list with the words it stands for. ExpansionIndex
 * finds the word that may be an alias, reserved words are let through, and only then are the
 * aliases read and the matching text split and spliced in at that position. Expansion happens
 * once: the resulting words are not looked up again, so an alias cannot loop. Failures in the
 * alias text come back as invalid_alias user errors.
 */
#include "cli/internal/alias/alias.h"

#include <algorithm>
#include <utility>

#include "cli/clibase/error.h"
#include "core/strings/strings.h"

namespace vn::alias {

namespace {

constexpr std::string_view kNameHint =
    "Use letters, numbers, dash, or underscore.";

// These flags take their value from the next argument, so ExpansionIndex has to step over two
// arguments for each.
bool IsValueFlag(std::string_view a) {
  return a == "--format" || a == "--jq" || a == "--template";
}

// Global flags that fill one argument, either bare or with the value attached by "=". A bare
// --format is not among them, since IsValueFlag handles it.
bool IsSkippedGlobal(std::string_view a) {
  for (std::string_view p :
       {"--format=", "--json=", "--jq=", "--template=", "--insecure="}) {
    if (a.starts_with(p)) return true;
  }
  for (std::string_view w :
       {"--json", "--quiet", "--non-interactive", "--no-color", "--verbose",
        "--debug", "--trace", "--insecure"}) {
    if (a == w) return true;
  }
  return false;
}

}  // namespace

// Words that are never expanded by default. A top-level command absent from this list could be
// replaced by an alias of the same name, so a new command needs its name and its aliases entered
// here.
const std::vector<std::string_view>& ReservedCommandWords() {
  static const std::vector<std::string_view> words = {
      "account",
      "agent",
      "alias",
      "auth",
      "auto",
      "automation",
      "blame",
      "bottom",
      "browse",
      "cache",
      "cfg",
      "changeset",
      "checkpoint",
      "ci",
      "claims",
      "completion",
      "config",
      "context",
      "create",
      "cs",
      "ctx",
      "deps",
      "detach",
      "diff",
      "doctor",
      "down",
      "feedback",
      "fetch",
      "file",
      "fork",
      "fs",
      "group",
      "help",
      "hooks",
      "import",
      "init",
      "insert",
      "intent",
      "log",
      "mcp",
      "migrate",
      "modify",
      "mount",
      "mountd",
      "move",
      "onboard",
      "policy",
      "reorder",
      "repo",
      "repository",
      "restore",
      "rewind",
      "rpc",
      "runner",
      "schema",
      "search",
      "secret",
      "shell",
      "show",
      "skill",
      "slice",
      "slices",
      "st",
      "status",
      "submit",
      "switch",
      "sync",
      "tag",
      "top",
      "unmount",
      "up",
      "update-dependents",
      "upgrade",
      "validate",
      "version",
      "workspace",
      "ws",
      "__complete",
      "__completeNoDesc",
  };
  return words;
}

// Joins the fixed words with the caller's extra names, which are trimmed first; blank ones are
// dropped and duplicates merge in the set.
std::set<std::string, std::less<>> ReservedNames(
    std::span<const std::string> extra) {
  std::set<std::string, std::less<>> out;
  for (std::string_view w : ReservedCommandWords()) out.emplace(w);
  for (const std::string& e : extra) {
    std::string_view t = strings::TrimASCIISpace(e);
    if (!t.empty()) out.emplace(t);
  }
  return out;
}

// Gives the position of the command word, or -1 if there is none: {"--format", "json", "st"} gives
// 2, {"--", "st"} gives 1 and {"--"} gives -1. An unknown flag ends the search at its own
// position, because it cannot be told whether the next argument is its value.
int ExpansionIndex(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a == "--") return i + 1 < args.size() ? static_cast<int>(i + 1) : -1;
    if (a.empty() || a[0] != '-') return static_cast<int>(i);
    if (IsValueFlag(a)) {
      i++;
      continue;
    }
    if (IsSkippedGlobal(a)) continue;
    return static_cast<int>(i);
  }
  return -1;
}

// Splits somewhat like a shell but expands nothing. Quotes group characters without ending a word,
// so a"b c"d is the single word "ab cd", and an empty pair of quotes alone adds no word.
Result<std::vector<std::string>> SplitExpansion(std::string_view text) {
  text = strings::TrimASCIISpace(text);
  std::vector<std::string> words;
  std::string cur;
  bool have = false;  // cur holds at least one character
  char quote = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    // Tested before the quote state, so a backslash also escapes inside both kinds of quotes. One
    // at the very end of the text stands for itself.
    if (c == '\\') {
      if (i + 1 < text.size()) {
        // The whole next code point is literal: copy its bytes.
        size_t j = i + 1;
        do {
          cur.push_back(text[j++]);
        } while (j < text.size() &&
                 (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80);
        // The loop's own i++ then lands on j, the first byte after the escaped character.
        i = j - 1;
      } else {
        cur.push_back('\\');
      }
      have = true;
      continue;
    }
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        cur.push_back(c);
        have = true;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (have) words.push_back(std::move(cur));
      // A moved-from string has no defined content, so it is cleared before the next word starts.
      cur.clear();
      have = false;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    cur.push_back(c);
    have = true;
  }
  if (quote != 0) {
    return Fail(clibase::UserError("invalid_alias",
                                   "alias expansion has an unterminated quote",
                                   "Close the quote or remove it."));
  }
  if (have) words.push_back(std::move(cur));
  return words;
}

Status ValidateName(std::string_view name) {
  if (name.empty()) {
    return Fail(clibase::UserError(
        "invalid_alias", "alias name cannot be empty", std::string(kNameHint)));
  }
  if (name[0] == '-') {
    return Fail(clibase::UserError("invalid_alias",
                                   "alias name cannot start with '-'",
                                   std::string(kNameHint)));
  }
  // Checks byte by byte, so any letter outside ASCII is refused.
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) {
      return Fail(clibase::UserError(
          "invalid_alias",
          "alias name contains unsupported characters: " + std::string(name),
          std::string(kNameHint)));
    }
  }
  return Ok();
}

Result<std::vector<std::string>> ExpandArgsWithReserved(
    const AliasReader& read, std::vector<std::string> args,
    const std::set<std::string, std::less<>>* reserved) {
  int at = ExpansionIndex(args);
  if (at < 0) return args;
  const std::string word = args[at];
  // Without a set of its own the fixed words decide, looked up in place:
  // this runs at the start of every command.
  const std::vector<std::string_view>& fixed = ReservedCommandWords();
  if (reserved == nullptr
          ? std::find(fixed.begin(), fixed.end(), word) != fixed.end()
          : reserved->contains(word))
    return args;
  // Reached only for a word that is not reserved, so built-in commands run without reading the
  // aliases and do not fail when reading fails.
  VN_TRY(aliases, read());
  auto it = aliases.find(word);
  if (it == aliases.end()) return args;
  VN_TRY(words, SplitExpansion(it->second));
  // Text of blanks or empty quotes alone yields no words; splicing that in would silently remove
  // the command word.
  if (words.empty()) {
    return Fail(clibase::UserError(
        "invalid_alias", "alias " + word + " has an empty expansion",
        "Run vn alias set " + word + " '<command>' to replace it."));
  }
  // Keeps the global flags before the alias and the arguments after it: with co set to "switch
  // -q", {"--quiet", "co", "main"} becomes {"--quiet", "switch", "-q", "main"}.
  std::vector<std::string> out(args.begin(), args.begin() + at);
  out.insert(out.end(), words.begin(), words.end());
  out.insert(out.end(), args.begin() + at + 1, args.end());
  return out;
}

Result<std::vector<std::string>> ExpandArgs(const AliasReader& read,
                                            std::vector<std::string> args) {
  return ExpandArgsWithReserved(read, std::move(args), nullptr);
}

}  // namespace vn::alias
