// CMake files (CMakeLists.txt, *.cmake): the text is cut into commands,
// comment blocks and blank lines without evaluating anything, and the
// commands are grouped into keyed items: a function or macro with its body,
// a control block, a target with the commands that configure it, a run of
// include, find_package or add_subdirectory commands, a setting, or any other
// command. Items only one side touched take that side's text, additions stay
// after the item they followed, runs merge line by line, and the rest that
// both sides changed differently refuses.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"
#include "core/encoding/unicode.h"

namespace vn::merge {
namespace {

// Deeper nesting of parentheses or blocks than this is refused: no real file
// comes near it.
constexpr int kCMakeMaxDepth = 1000;

struct CMakeCommand {
  std::string name;  // lower-cased
  std::string firstArg;
  bool hasArg = false;
  std::string secondArg;  // for a setting's value
  int argCount = 0;       // at the outer level
  std::string_view raw;
  std::vector<std::string_view> comments;
  bool hasBlank = false;
  int blankLines = 0;  // the blank lines above it and its comments
};

struct CMakeGroupPayload {
  std::string cmdName;
  std::vector<buildOrderedItem> entries;
};

struct CMakeFile : buildItemFile {
  std::unordered_map<std::string, int> funcCounts, macroCounts, targetCounts;
  // A target named through a variable this file does not set plainly.
  bool unresolvedTarget = false;
};

// A target name with the variables that the file set plainly before it
// (set(N foo), project(P)) put in: add_library(${N}) and add_library(foo)
// make one target. nullopt when a variable is not known.
std::optional<std::string> cmakeTargetName(
    std::string_view arg,
    const std::unordered_map<std::string, std::string>& vars) {
  std::string out;
  for (size_t i = 0; i < arg.size();) {
    size_t at = arg.find("${", i);
    if (at == std::string_view::npos) {
      out.append(arg.substr(i));
      break;
    }
    out.append(arg.substr(i, at - i));
    size_t close = arg.find('}', at + 2);
    if (close == std::string_view::npos) return std::nullopt;
    auto it = vars.find(std::string(arg.substr(at + 2, close - at - 2)));
    if (it == vars.end()) return std::nullopt;
    out += it->second;
    i = close + 1;
  }
  return out;
}

bool cmakeNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == 0xAA || c == 0xB5 ||
         c == 0xBA || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         c >= 0xF8;
}

std::string cmakeLower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (!ascii) return encoding::ToLowerUnicode(s);
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimRightBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// The level of a bracket opener "[" "="* "[" at pos, or -1.
int cmakeBracketOpen(std::string_view t, size_t pos) {
  if (pos >= t.size() || t[pos] != '[') return -1;
  size_t i = pos + 1;
  while (i < t.size() && t[i] == '=') ++i;
  if (i < t.size() && t[i] == '[') return static_cast<int>(i - pos - 1);
  return -1;
}

// The offset just past "]" "="*level "]" at or after start.
std::optional<size_t> cmakeScanBracketClose(std::string_view t, size_t start,
                                            int level) {
  for (size_t i = t.find(']', start); i != std::string_view::npos;
       i = t.find(']', i + 1)) {
    size_t j = i + 1;
    int n = 0;
    while (j < t.size() && t[j] == '=' && n < level) {
      ++j;
      ++n;
    }
    if (n == level && j < t.size() && t[j] == ']') return j + 1;
  }
  return std::nullopt;
}

struct CMakeScan {
  std::vector<std::string_view> leading;
  std::vector<CMakeCommand> commands;
  std::vector<std::string_view> trailing;
  bool floating = false;
};

bool cmakeScanCommands(std::string_view t, CMakeScan& out) {
  size_t stmt = 0;
  std::vector<std::string_view> pending;
  bool produced = false;
  bool leadingSet = false;
  int blank = 0;
  const size_t n = t.size();
  for (;;) {
    size_t i = stmt;
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= n) {
      out.trailing = std::move(pending);
      return true;
    }
    if (t[i] == '\n') {
      if (!pending.empty()) {
        if (produced || leadingSet) {
          out.floating = true;
        } else {
          out.leading = pending;
          leadingSet = true;
        }
        // The blank lines above the next command start below the comments.
        blank = 0;
      }
      pending.clear();
      ++blank;
      stmt = i + 1;
      continue;
    }
    if (t[i] == '#') {
      int level = cmakeBracketOpen(t, i + 1);
      if (level >= 0) {
        auto close = cmakeScanBracketClose(t, i + 3 + level, level);
        if (!close) return false;
        pending.push_back(trimRightBlanks(t.substr(stmt, *close - stmt)));
        size_t j = *close;
        while (j < n && (t[j] == ' ' || t[j] == '\t')) ++j;
        if (j < n && t[j] == '\n') ++j;
        stmt = j;
      } else {
        size_t e = t.find('\n', i);
        if (e == std::string_view::npos) e = n;
        pending.push_back(trimRightBlanks(t.substr(stmt, e - stmt)));
        stmt = e == n ? n : e + 1;
      }
      continue;
    }
    // A command: its name, then "(".
    size_t nameStart = i;
    while (i < n && cmakeNameByte(static_cast<unsigned char>(t[i]))) ++i;
    if (i == nameStart) return false;
    CMakeCommand cmd;
    cmd.name = cmakeLower(t.substr(nameStart, i - nameStart));
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= n || t[i] != '(') return false;
    ++i;
    int depth = 1;
    auto addArg = [&](std::string_view v, bool escaped) {
      if (depth != 1 || ++cmd.argCount > 2) return;
      cmd.hasArg = true;
      std::string& arg = cmd.argCount == 1 ? cmd.firstArg : cmd.secondArg;
      if (!escaped) {
        arg = std::string(v);
        return;
      }
      for (size_t k = 0; k < v.size(); ++k) {
        if (v[k] == '\\' && k + 1 < v.size()) ++k;
        arg.push_back(v[k]);
      }
    };
    while (depth > 0) {
      if (i >= n) return false;
      char c = t[i];
      if (c == ' ' || c == '\t' || c == '\n') {
        ++i;
      } else if (c == '"') {
        size_t s = ++i;
        bool escaped = false;
        while (i < n && t[i] != '"') {
          if (t[i] == '\\') {
            escaped = true;
            ++i;
          }
          ++i;
        }
        if (i >= n) return false;
        addArg(t.substr(s, i - s), escaped);
        ++i;
      } else if (c == '#') {
        int level = cmakeBracketOpen(t, i + 1);
        if (level >= 0) {
          auto close = cmakeScanBracketClose(t, i + 3 + level, level);
          if (!close) return false;
          i = *close;
        } else {
          size_t e = t.find('\n', i);
          i = e == std::string_view::npos ? n : e;
        }
      } else if (c == '(') {
        if (++depth > kCMakeMaxDepth) return false;
        ++i;
      } else if (c == ')') {
        --depth;
        ++i;
      } else if (int level = cmakeBracketOpen(t, i); level >= 0) {
        size_t s = i + 2 + level;
        auto close = cmakeScanBracketClose(t, s, level);
        if (!close) return false;
        addArg(t.substr(s, *close - 2 - level - s), false);
        i = *close;
      } else {
        size_t s = i;
        while (i < n) {
          char d = t[i];
          if (d == ' ' || d == '\t' || d == '\n' || d == '#' || d == '(' ||
              d == ')') {
            break;
          }
          if (d == '\\' && i + 1 < n) ++i;
          ++i;
        }
        if (i > n) i = n;
        addArg(t.substr(s, i - s), false);
      }
    }
    size_t end = i;
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
    if (i < n && t[i] == '#') {
      size_t e = t.find('\n', i);
      i = e == std::string_view::npos ? n : e;
      end = i;
    }
    if (i < n && t[i] != '\n') return false;
    cmd.raw = trimRightBlanks(t.substr(stmt, end - stmt));
    cmd.comments = std::move(pending);
    pending.clear();
    cmd.hasBlank = blank > 0;
    cmd.blankLines = blank;
    blank = 0;
    produced = true;
    out.commands.push_back(std::move(cmd));
    stmt = i < n ? i + 1 : n;
  }
}

const std::unordered_set<std::string_view>& cmakeTargetCommands() {
  static const std::unordered_set<std::string_view> set = {
      "target_link_libraries",   "target_include_directories",
      "target_compile_options",  "target_compile_definitions",
      "target_compile_features", "target_sources",
      "target_link_options",     "target_link_directories",
      "set_target_properties",
  };
  return set;
}

std::vector<std::string> toStrings(const std::vector<std::string_view>& v) {
  return {v.begin(), v.end()};
}

// The text of commands [from, to): the first one's raw, then for each later
// one a line feed, the empty lines that stood before it, its
// comments and its raw.
std::string cmakeJoin(const std::vector<CMakeCommand>& cmds, size_t from,
                      size_t to) {
  std::string out(cmds[from].raw);
  for (size_t k = from + 1; k < to; ++k) {
    out += '\n';
    out.append(cmds[k].blankLines, '\n');
    for (std::string_view c : cmds[k].comments) {
      out.append(c).append("\n");
    }
    out.append(cmds[k].raw);
  }
  return out;
}

bool parseCMake(std::string_view data, bool allowDuplicates, CMakeFile& f) {
  if (!buildPrepareText(data, f.text)) return false;
  CMakeScan scan;
  if (!cmakeScanCommands(f.text.text, scan)) return false;
  f.leadingComments = toStrings(scan.leading);
  f.trailingComments = toStrings(scan.trailing);
  f.hasFloatingTop = scan.floating;
  f.trailingNewline = f.text.endsWithNewline || scan.commands.empty();
  const std::vector<CMakeCommand>& cmds = scan.commands;
  std::unordered_set<std::string> seen;
  int ctrl = 0;
  int opaque = 0;
  std::unordered_map<std::string, int> groupCounter;
  f.items.reserve(cmds.size());
  auto record = [&](const std::string& key) {
    return seen.insert(key).second || allowDuplicates;
  };
  // The variables set to one plain value at the top level so far; one set
  // otherwise (or anywhere in a block) leaves the variable unknown.
  std::unordered_map<std::string, std::string> vars;
  auto PlainSet = [&](const CMakeCommand& c) {
    if (c.argCount == 2 && c.secondArg.find('$') == std::string::npos) {
      vars[c.firstArg] = c.secondArg;
    } else {
      vars.erase(c.firstArg);
    }
  };
  for (size_t i = 0; i < cmds.size();) {
    const CMakeCommand& c = cmds[i];
    const std::string& name = c.name;
    buildOrderedItem item;
    item.hasBlank = c.hasBlank;
    item.blankLines = c.blankLines;
    item.comments = toStrings(c.comments);
    size_t next = i + 1;
    auto blockEnd = [&](std::string_view endName) -> std::optional<size_t> {
      int depth = 1;
      for (size_t k = i + 1; k < cmds.size(); ++k) {
        if (cmds[k].name == name) {
          if (++depth > kCMakeMaxDepth) return std::nullopt;
        } else if (cmds[k].name == endName && --depth == 0) {
          return k + 1;
        }
      }
      return std::nullopt;
    };
    if (name == "if" || name == "foreach" || name == "while" ||
        name == "block") {
      auto end = blockEnd("end" + name);
      if (!end) return false;
      next = *end;
      for (size_t k = i + 1; k < next; ++k) {
        if (cmds[k].name == "set" && cmds[k].hasArg) {
          vars.erase(cmds[k].firstArg);
        }
      }
      item.key = "ctrl:" + name + ":" + std::to_string(ctrl++);
      item.kind = "ctrl";
      item.opaque = true;
    } else if (name == "function" || name == "macro") {
      if (!c.hasArg) return false;
      auto end = blockEnd("end" + name);
      if (!end) return false;
      next = *end;
      std::string lower = cmakeLower(c.firstArg);
      ++(name == "function" ? f.funcCounts : f.macroCounts)[lower];
      item.key = name + ":" + lower;
      item.kind = name;
      if (!record(item.key)) return false;
    } else if (name == "add_library" || name == "add_executable") {
      if (!c.hasArg) return false;
      std::optional<std::string> target = cmakeTargetName(c.firstArg, vars);
      if (!target) {
        target = c.firstArg;
        f.unresolvedTarget = true;
      }
      ++f.targetCounts[*target];
      item.key = "target:" + *target;
      item.kind = "target";
      if (!record(item.key)) return false;
      while (next < cmds.size() &&
             cmakeTargetCommands().contains(cmds[next].name) &&
             cmds[next].hasArg && cmds[next].firstArg == c.firstArg) {
        ++next;
      }
    } else if (name == "include" || name == "find_package" ||
               name == "add_subdirectory") {
      CMakeGroupPayload payload;
      payload.cmdName = name;
      std::unordered_set<std::string> entryKeys;
      while (next < cmds.size() && cmds[next].name == name) ++next;
      for (size_t k = i; k < next; ++k) {
        if (!cmds[k].hasArg) return false;
        buildOrderedItem e;
        e.key = name + ":" + cmds[k].firstArg;
        e.kind = name;
        e.raw = std::string(cmds[k].raw);
        e.comments = toStrings(cmds[k].comments);
        e.hasBlank = k == i ? false : cmds[k].hasBlank;
        e.blankLines = k == i ? 0 : cmds[k].blankLines;
        if (!entryKeys.insert(e.key).second && !allowDuplicates) return false;
        payload.entries.push_back(std::move(e));
      }
      item.key = "group:" + name + ":" + std::to_string(++groupCounter[name]);
      item.kind = "group";
      item.payload = std::move(payload);
    } else if (name == "project" || name == "cmake_minimum_required") {
      if (name == "project" && c.hasArg &&
          c.firstArg.find('$') == std::string::npos) {
        vars["PROJECT_NAME"] = c.firstArg;
        vars["CMAKE_PROJECT_NAME"] = c.firstArg;
      }
      item.key = "cmd:" + name;
      item.kind = name;
      if (!record(item.key)) return false;
    } else if ((name == "set" || name == "option") && c.hasArg &&
               !seen.contains(name + ":" + c.firstArg)) {
      item.key = name + ":" + c.firstArg;
      item.kind = name;
      seen.insert(item.key);
      if (name == "set") PlainSet(c);
    } else if (name == "endif" || name == "endforeach" || name == "endwhile" ||
               name == "endblock" || name == "endfunction" ||
               name == "endmacro") {
      return false;
    } else {
      if (name == "set" && c.hasArg) PlainSet(c);
      item.key = "opaque:" + std::to_string(opaque++);
      item.kind = "opaque";
      item.opaque = true;
    }
    item.raw = next == i + 1 ? std::string(c.raw) : cmakeJoin(cmds, i, next);
    f.items.push_back(std::move(item));
    i = next;
  }
  return true;
}

bool cmakeSameItem(const buildOrderedItem& a, const buildOrderedItem& b) {
  return a.raw == b.raw && a.comments == b.comments;
}

std::optional<buildOrderedItem> cmakeChoose(const buildOrderedItem& b,
                                            const buildOrderedItem& o,
                                            const buildOrderedItem& t) {
  if (cmakeSameItem(o, t)) return o;
  if (cmakeSameItem(b, o)) return t;
  if (cmakeSameItem(b, t)) return o;
  return std::nullopt;
}

std::optional<buildOrderedItem> cmakeMergeGroup(const buildOrderedItem& b,
                                                const buildOrderedItem& o,
                                                const buildOrderedItem& t) {
  const auto* pb = std::any_cast<CMakeGroupPayload>(&b.payload);
  const auto* po = std::any_cast<CMakeGroupPayload>(&o.payload);
  const auto* pt = std::any_cast<CMakeGroupPayload>(&t.payload);
  if (!pb || !po || !pt || pb->cmdName != po->cmdName ||
      pb->cmdName != pt->cmdName) {
    return std::nullopt;
  }
  auto entries = buildMergeOrderedItems(pb->entries, po->entries, pt->entries,
                                        cmakeChoose, cmakeSameItem);
  if (!entries || entries->empty()) return std::nullopt;
  buildOrderedItem out;
  out.key = b.key;
  out.kind = "group";
  out.raw = (*entries)[0].raw;
  for (size_t k = 1; k < entries->size(); ++k) {
    const buildOrderedItem& e = (*entries)[k];
    out.raw += '\n';
    out.raw.append(e.blankLines, '\n');
    for (const std::string& c : e.comments) out.raw.append(c).append("\n");
    out.raw += e.raw;
  }
  out.comments = (*entries)[0].comments;
  out.hasBlank = b.hasBlank || o.hasBlank || t.hasBlank;
  out.blankLines = std::max({b.blankLines, o.blankLines, t.blankLines});
  out.payload = CMakeGroupPayload{pb->cmdName, std::move(*entries)};
  return out;
}

std::optional<buildOrderedItem> cmakeMergeItem(const buildOrderedItem& b,
                                               const buildOrderedItem& o,
                                               const buildOrderedItem& t) {
  if (auto m = cmakeChoose(b, o, t)) return m;
  if (b.kind == "group" && o.kind == "group" && t.kind == "group") {
    return cmakeMergeGroup(b, o, t);
  }
  return std::nullopt;
}

// The last text this thread's merger returned. The merger has read it again
// with repeated definitions refused, so the validator, which objects only to
// a text that does not read or that repeats a definition, accepts it
// whatever the base: it need not read it again.
thread_local std::string cmakeLastMerged;

// Functions, macros and targets stand apart by a blank line.
bool cmakeSetApart(const buildOrderedItem& it) {
  return it.kind == "function" || it.kind == "macro" || it.kind == "target";
}

// The commands that set a variable their first argument names.
bool cmakeSetsFirst(std::string_view n) {
  static const std::unordered_set<std::string_view> kCommands = {
      "set",
      "unset",
      "option",
      "foreach",
      "function",
      "macro",
      "find_program",
      "find_library",
      "find_path",
      "find_file",
      "get_property",
      "get_target_property",
      "get_filename_component",
      "get_directory_property",
      "get_source_file_property",
      "get_cmake_property",
      "separate_arguments",
      "site_name",
      "try_compile",
      "try_run",
      "aux_source_directory"};
  return kCommands.contains(n);
}

// The commands that set what some of their arguments name, at places that
// depend on the subcommand: every word counts as set.
bool cmakeSetsAnyWord(std::string_view n) {
  return n == "list" || n == "string" || n == "file" || n == "math" ||
         n == "cmake_path" || n == "cmake_parse_arguments" ||
         n == "execute_process" || n == "cmake_host_system_information";
}

// The commands that neither set a variable nor run text the file cannot
// see (a module, a directory, a template, a function of the user's).
bool cmakeSetsNothing(std::string_view n) {
  static const std::unordered_set<std::string_view> kCommands = {
      "add_library",
      "add_executable",
      "target_link_libraries",
      "target_include_directories",
      "target_compile_definitions",
      "target_compile_options",
      "target_compile_features",
      "target_sources",
      "target_link_options",
      "target_link_directories",
      "target_precompile_headers",
      "set_target_properties",
      "set_property",
      "set_source_files_properties",
      "set_tests_properties",
      "set_directory_properties",
      "install",
      "add_test",
      "add_custom_command",
      "add_custom_target",
      "add_dependencies",
      "include_directories",
      "link_directories",
      "link_libraries",
      "add_definitions",
      "add_compile_definitions",
      "add_compile_options",
      "add_link_options",
      "remove_definitions",
      "message",
      "cmake_minimum_required",
      "cmake_policy",
      "enable_testing",
      "enable_language",
      "return",
      "break",
      "continue",
      "mark_as_advanced",
      "source_group",
      "export",
      "if",
      "elseif",
      "else",
      "endif",
      "endforeach",
      "while",
      "endwhile",
      "block",
      "endblock",
      "endfunction",
      "endmacro"};
  return kCommands.contains(n);
}

// What an item does with the file's variables: the variables its commands
// set, every word it holds, and whether it runs text the file cannot see.
buildVariableUse cmakeVariableUse(const buildOrderedItem& it) {
  buildVariableUse u;
  u.words = buildWords(it.raw);
  CMakeScan scan;
  if (!cmakeScanCommands(it.raw, scan)) {
    u.opaque = true;
    return u;
  }
  for (const CMakeCommand& c : scan.commands) {
    if (cmakeSetsFirst(c.name)) {
      if (c.hasArg) u.sets.push_back(c.firstArg);
    } else if (cmakeSetsAnyWord(c.name)) {
      for (std::string& w : buildWords(c.raw)) u.sets.push_back(std::move(w));
    } else if (!cmakeSetsNothing(c.name)) {
      u.opaque = true;
    }
  }
  return u;
}

bool cmakeOrderMatters(const buildOrderedItem& a, const buildOrderedItem& b) {
  return buildOrderMatters(cmakeVariableUse(a), cmakeVariableUse(b));
}

std::optional<std::string> mergeCMakeTexts(std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs) {
  CMakeFile b, o, t;
  if (!parseCMake(base, false, b) || !parseCMake(ours, false, o) ||
      !parseCMake(theirs, false, t)) {
    return std::nullopt;
  }
  for (CMakeFile* side : {&o, &t}) {
    buildReattachComments(
        b.items, side->items, [](const buildOrderedItem& i) { return i.key; },
        [](auto& i) -> auto& { return i.comments; },
        [](auto& i) { return std::tie(i.hasBlank, i.blankLines); });
  }
  std::optional<std::string> out = buildMergeItemFiles(
      b, o, t, cmakeMergeItem, cmakeSameItem, cmakeSetApart, cmakeOrderMatters);
  if (!out) return std::nullopt;
  CMakeFile check;
  if (!parseCMake(*out, false, check)) return std::nullopt;
  // A target named through a variable the file does not set may be any
  // other target: beside a target that a side added, the merge refuses.
  if (check.unresolvedTarget) {
    for (const auto& [name, n] : check.targetCounts) {
      if (!b.targetCounts.contains(name)) return std::nullopt;
    }
  }
  return out;
}

// The merge of the texts with the line ends and byte order mark the sides
// settle on, kept for the validator.
std::optional<std::string> mergeCMake(const MergeInput& in) {
  std::optional<std::string> out =
      buildKeepingLineEnds(in.base, in.ours, in.theirs, mergeCMakeTexts);
  if (out) cmakeLastMerged = *out;
  return out;
}

// The byte-wise smallest name counted more than once in the merged text and
// more often than in the base.
std::optional<std::string> cmakeDuplicate(
    const std::unordered_map<std::string, int>& merged,
    const std::unordered_map<std::string, int>& base) {
  std::optional<std::string> best;
  for (const auto& [name, n] : merged) {
    if (n <= 1) continue;
    auto it = base.find(name);
    if (n <= (it == base.end() ? 0 : it->second)) continue;
    if (!best || name < *best) best = name;
  }
  return best;
}

bool cmakeHasRepeat(const std::unordered_map<std::string, int>& counts) {
  for (const auto& [name, n] : counts) {
    if (n > 1) return true;
  }
  return false;
}

Verdict validateCMakeMerged(const MergeInput& in, std::string_view merged) {
  if (!merged.empty() && merged == cmakeLastMerged) return Verdict::Valid();
  CMakeFile m;
  bool parsed = parseCMake(merged, true, m);
  // A merged text that parses with every name once passes whatever the base
  // holds, so the base is read only when needed.
  if (parsed && !cmakeHasRepeat(m.funcCounts) &&
      !cmakeHasRepeat(m.macroCounts) && !cmakeHasRepeat(m.targetCounts)) {
    return Verdict::Valid();
  }
  CMakeFile b;
  if (!parseCMake(in.base, true, b)) return Verdict::Valid();
  if (parsed) {
    if (auto d = cmakeDuplicate(m.funcCounts, b.funcCounts)) {
      return Verdict::Invalid("cmake: duplicate function " +
                              encoding::Quote(*d));
    }
    if (auto d = cmakeDuplicate(m.macroCounts, b.macroCounts)) {
      return Verdict::Invalid("cmake: duplicate macro " + encoding::Quote(*d));
    }
    if (auto d = cmakeDuplicate(m.targetCounts, b.targetCounts)) {
      return Verdict::Invalid("cmake: duplicate target " + encoding::Quote(*d));
    }
    return Verdict::Valid();
  }
  CMakeFile o, t;
  if (parseCMake(in.ours, true, o) && parseCMake(in.theirs, true, t)) {
    return Verdict::Invalid(
        "cmake: merged output has syntax or unbalanced block error");
  }
  return Verdict::Valid();
}

}  // namespace

// Functions, macros and targets are set apart by blank lines of the merger's
// own.
const KindRow kCMakeRow = {FileKind::kCMake,
                           mergeCMake,
                           validateCMakeMerged,
                           kRendersBlankLines,
                           nullptr,
                           kDefaultMaxNesting,
                           nullptr,
                           nullptr,
                           HashCommentLine};

}  // namespace vn::merge
