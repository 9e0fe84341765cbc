// The go.mod reader: each line cut into tokens (Go's interpreted and raw
// strings included), the singleton and list directives in block and one-line
// form with their docs and comments, and the checks for repeated entries.
#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>

#include "contracts/merge/kinds/build_files/gomod.h"
#include "core/encoding/quote.h"
#include "core/golang/literal.h"
#include "core/strings/strings.h"

namespace vn::merge::gomod {
namespace {

// Asks only for a leading "v" and one more byte: "v1" passes, "v" and "1.0.0" do not. The rest of
// the version is not checked.
bool IsVersion(std::string_view s) { return s.size() >= 2 && s[0] == 'v'; }

bool IsListKeyword(std::string_view k) {
  for (const char* w : kListKeywords) {
    if (k == w) return true;
  }
  return false;
}

struct Reader {
  Parsed p;

  // Takes the tokens after the keyword, for a block line and a one-line directive alike. False
  // makes Parse refuse the whole text. The views are stored as given, so they must point into the
  // text or p.arena, not into a local string.
  bool AddEntry(std::string_view kw, std::span<const std::string_view> a,
                Doc doc, std::string_view comment) {
    if (kw == "require") {
      if (a.size() != 2 || !IsVersion(a[1])) return false;
      Indirect ind = SplitIndirectComment(comment);
      std::string_view extra;
      // An unchanged rest keeps the view of the line. A shortened one, such as "// why" out of "//
      // indirect; why", exists only in ind, so it moves to the arena before ind goes away.
      if (ind.rest == comment) {
        extra = comment;
      } else if (!ind.rest.empty()) {
        extra = p.arena.emplace_back(std::move(ind.rest));
      }
      p.requires_.push_back({a[0], a[1], ind.indirect, extra, std::move(doc)});
    } else if (kw == "exclude") {
      if (a.size() != 2 || !IsVersion(a[1])) return false;
      p.excludes.push_back({a[0], a[1], std::move(doc), comment});
    } else if (kw == "replace") {
      // a.size() stands for no arrow seen. For "replace a", arrow is then 1 and passes the test
      // below, but a.size() - arrow - 1 wraps to the largest size_t, and the line ends in the
      // refusing branch.
      size_t arrow = a.size();
      for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != "=>") continue;
        if (arrow != a.size()) return false;
        arrow = i;
      }
      if (arrow != 1 && arrow != 2) return false;
      Replace r;
      r.oldPath = a[0];
      if (arrow == 2) {
        if (!IsVersion(a[1])) return false;
        r.oldVersion = a[1];
      }
      size_t rest = a.size() - arrow - 1;
      if (rest == 2) {
        if (!IsVersion(a[arrow + 2])) return false;
        r.newPath = a[arrow + 1];
        r.newVersion = a[arrow + 2];
      } else if (rest == 1) {
        // A target without a version has to be a path on disk: "b => ./c" is read, "b => c"
        // refused.
        if (!IsLocalPath(a[arrow + 1])) return false;
        r.newPath = a[arrow + 1];
      } else {
        return false;
      }
      r.doc = std::move(doc);
      r.comment = comment;
      p.replaces.push_back(std::move(r));
    } else if (kw == "retract") {
      Retract r;
      // The tokenizer cuts brackets and commas off as tokens of their own, so "[v1.0.0, v1.1.0]"
      // arrives as five. A single version leaves high empty.
      if (a.size() == 1 && IsVersion(a[0])) {
        r.low = a[0];
      } else if (a.size() == 5 && a[0] == "[" && IsVersion(a[1]) &&
                 a[2] == "," && IsVersion(a[3]) && a[4] == "]") {
        r.low = a[1];
        r.high = a[3];
      } else {
        return false;
      }
      r.doc = std::move(doc);
      r.comment = comment;
      p.retracts.push_back(std::move(r));
    } else if (kw == "tool") {
      if (a.size() != 1 || a[0].empty()) return false;
      p.tools.push_back({a[0], std::move(doc), comment});
    } else {  // godebug
      if (a.size() != 1) return false;
      size_t eq = a[0].find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == a[0].size()) {
        return false;
      }
      p.godebugs.push_back(
          {a[0].substr(0, eq), a[0].substr(eq + 1), std::move(doc), comment});
    }
    return true;
  }
};

// Whether two entries of one list share a key (key gives its parts).
template <class T, class K>
bool Repeats(const std::vector<T>& list, K key) {
  if (list.size() < 2) return false;
  // Entries written in key order, as most files and every rendering have
  // them, repeat nothing when each key is above the one before.
  bool ascending = true;
  for (size_t i = 1; i < list.size() && ascending; ++i) {
    ascending = key(list[i - 1]) < key(list[i]);
  }
  if (ascending) return false;
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  keys.reserve(list.size());
  for (const T& e : list) keys.push_back(key(e));
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

bool HasRepeats(const Parsed& p) {
  using V = std::pair<std::string_view, std::string_view>;
  // Requirements, tools and godebug settings are keyed by one name, so "b v1" and "b v2" clash as
  // requirements. Excludes and replaces count the version in, so one path may appear under
  // several.
  return Repeats(p.requires_, [](const Require& r) { return V(r.path, ""); }) ||
         Repeats(p.excludes,
                 [](const Exclude& e) { return V(e.path, e.version); }) ||
         Repeats(p.replaces,
                 [](const Replace& r) { return V(r.oldPath, r.oldVersion); }) ||
         Repeats(p.retracts,
                 [](const Retract& r) { return V(r.low, r.high); }) ||
         Repeats(p.tools, [](const Tool& t) { return V(t.path, ""); }) ||
         Repeats(p.godebugs, [](const Godebug& g) { return V(g.key, ""); });
}

bool HasParen(std::span<const std::string_view> t) {
  for (std::string_view x : t) {
    if (x == "(" || x == ")") return true;
  }
  return false;
}

}  // namespace

// The bytes that end a bare token ("/" only before "/" or "*").
struct TokenStops {
  bool at[256] = {};
  constexpr TokenStops() {
    for (unsigned char c : std::string_view(" \t\"`(),[]/")) at[c] = true;
  }
};
constexpr TokenStops kTokenStops;

// owned is a deque because adding at its end leaves earlier strings in place, and with them the
// views already in out.tokens. On false, out may still hold the tokens read before the refusal.
bool TokenizeLine(std::string_view line, Tokens& out,
                  std::deque<std::string>& owned) {
  out.tokens.clear();
  out.comment = {};
  size_t i = 0;
  const size_t n = line.size();
  // A single slash belongs to its token: "a.org/x//why" gives the token "a.org/x" and the comment
  // "//why".
  auto stop = [&](size_t j) {
    char c = line[j];
    if (!kTokenStops.at[static_cast<unsigned char>(c)]) return false;
    return c != '/' ||
           (j + 1 < n && (line[j + 1] == '/' || line[j + 1] == '*'));
  };
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) return true;
    char c = line[i];
    if (line.substr(i, 2) == "//") {
      out.comment = strings::TrimASCIISpace(line.substr(i));
      return true;
    }
    if (line.substr(i, 2) == "/*") return false;
    if (c == '"') {
      // A backslash skips the byte after it, so an escaped quote does not close the string. The
      // skip can carry j past n when the line ends in a backslash, hence the test with >=.
      size_t j = i + 1;
      while (j < n && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      if (j >= n) return false;
      std::optional<std::string> v = golang::Unquote(line.substr(i, j + 1 - i));
      if (!v) return false;
      out.tokens.push_back(owned.emplace_back(std::move(*v)));
      i = j + 1;
      continue;
    }
    if (c == '`') {
      size_t j = line.find('`', i + 1);
      if (j == std::string_view::npos) return false;
      out.tokens.push_back(line.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    if (c == '(' || c == ')' || c == ',' || c == '[' || c == ']') {
      out.tokens.push_back(line.substr(i, 1));
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && !stop(j)) ++j;
    if (j == i) ++j;  // a lone "/" before "/" or "*" is handled above
    out.tokens.push_back(line.substr(i, j - i));
    i = j;
  }
}

bool IsLocalPath(std::string_view s) {
  if (s.starts_with("./") || s.starts_with("../") || s.starts_with("/") ||
      s.starts_with(".\\") || s.starts_with("..\\") || s == "." || s == "..") {
    return true;
  }
  return s.size() >= 3 &&
         ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) &&
         s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

// Takes the indirect mark off a line comment: "// indirect; why" gives true and "// why", "//
// indirect" gives true and nothing. The word must end there or be followed by ";" or a blank, so
// "// indirectly" is an ordinary comment and comes back whole, which AddEntry recognises by
// comparing.
Indirect SplitIndirectComment(std::string_view comment) {
  if (comment.empty()) return {};
  std::string_view s = comment;
  if (s.starts_with("//")) s.remove_prefix(2);
  s = strings::TrimASCIISpace(s);
  if (s == "indirect") return {true, ""};
  if (s.starts_with("indirect;")) {
    std::string_view rest = strings::TrimASCIISpace(s.substr(9));
    if (rest.empty()) return {true, ""};
    return {true, "// " + std::string(rest)};
  }
  if (s.size() > 8 && s.starts_with("indirect") &&
      (s[8] == ' ' || s[8] == '\t')) {
    return {true, "// " + std::string(strings::TrimASCIISpace(s.substr(8)))};
  }
  return {false, std::string(comment)};
}

std::string FormatToken(std::string_view s) {
  std::string out;
  AppendToken(out, s);
  return out;
}

void AppendToken(std::string& out, std::string_view s) {
  // Written bare, an empty value would leave no token to read back.
  if (s.empty()) {
    out.append("\"\"");
    return;
  }
  // A bare "//" would be read back as the start of a comment, and blanks, brackets, commas or
  // quotes would cut the token in two.
  bool quote = s.find("//") != std::string_view::npos;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == '"' || c == '`' || c == '(' || c == ')' || c == ',' ||
        c == '[' || c == ']') {
      quote = true;
    }
  }
  if (quote) {
    encoding::AppendQuote(out, s);
  } else {
    out.append(s);
  }
}

// Goes line by line: comment lines gather in group until the entry or directive below takes them
// as its doc, and block tells whether a line is read as an entry or as a directive. The first line
// that cannot be read ends the whole reading with nullopt.
std::optional<Parsed> Parse(std::string_view data, bool allowDup) {
  if (strings::TrimASCIISpace(data).empty()) return std::nullopt;
  Reader r;
  Parsed& p = r.p;
  std::string_view text = data;
  if (data.find('\r') != std::string_view::npos) {
    // The folded text lives in the arena because the record's views will point into it. Only a
    // carriage return before a line feed is dropped; a lone one stays.
    std::string& folded = p.arena.emplace_back();
    folded.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
        continue;
      }
      folded += data[i];
    }
    text = folded;
  }
  Tokens tk;
  p.requires_.reserve(
      static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  p.trailingNewline = !text.empty() && text.back() == '\n';
  // Without this the loop would see one more empty line at the end, and a comment on the file's
  // last line would count as floating instead of trailing.
  if (p.trailingNewline) text.remove_suffix(1);
  std::string block;  // the open block's keyword
  Doc group;
  bool directiveSeen = false;
  for (size_t pos = 0; pos <= text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view l = strings::TrimASCIISpace(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (l.empty()) {
      // The merge writes a block's entries one a line: a blank line among
      // them, which sets groups apart, could not be written again.
      if (!block.empty()) {
        p.hasFloating[block] = true;
      } else if (group.empty()) {
        continue;
      } else if (directiveSeen || !p.leadingComments.empty()) {
        // Only the first comment group set off by a blank line, before any directive, is kept as
        // leading. A second such group above "module m", or one after a directive, has no place in
        // the record and is only flagged.
        p.hasFloatingTop = true;
      } else {
        p.leadingComments = group;
      }
      group.clear();
      continue;
    }
    if (l.starts_with("//")) {
      group.emplace_back(l);
      continue;
    }
    if (l.starts_with("/*")) return std::nullopt;
    if (!TokenizeLine(l, tk, p.arena) || tk.tokens.empty()) return std::nullopt;
    std::span<const std::string_view> t = tk.tokens;
    if (!block.empty()) {
      if (t.size() == 1 && t[0] == ")") {
        if (!group.empty() || !tk.comment.empty()) p.hasFloating[block] = true;
        group.clear();
        block.clear();
        continue;
      }
      if (HasParen(t)) return std::nullopt;
      if (!r.AddEntry(block, t, std::move(group), tk.comment)) {
        return std::nullopt;
      }
      group.clear();
      continue;
    }
    directiveSeen = true;
    std::string_view kw = t[0];
    if (kw == "module" || kw == "go" || kw == "toolchain") {
      std::optional<Single>& slot = kw == "module" ? p.moduleDir
                                    : kw == "go"   ? p.goDir
                                                   : p.toolchainDir;
      // slot is tested whatever allowDup says, so a second module, go or toolchain line is refused
      // in either mode.
      if (slot || t.size() != 2 || t[1] == "(" || t[1] == ")") {
        return std::nullopt;
      }
      slot = Single{t[1], std::move(group), tk.comment};
      group.clear();
      continue;
    }
    if (!IsListKeyword(kw)) return std::nullopt;
    bool opens = t.size() == 2 && t[1] == "(";
    // An empty pair such as "exclude ()" records the block form but opens nothing, so the next
    // line is again read as a directive.
    bool empty = t.size() == 3 && t[1] == "(" && t[2] == ")";
    if (opens || empty) {
      if (!group.empty() || !tk.comment.empty()) {
        p.hasFloating[kw] = true;
      }
      group.clear();
      p.hadBlock[kw] = true;
      if (opens) block = kw;
      continue;
    }
    if (HasParen(t.subspan(1))) return std::nullopt;
    if (!r.AddEntry(kw, t.subspan(1), std::move(group), tk.comment)) {
      return std::nullopt;
    }
    group.clear();
  }
  if (!block.empty()) return std::nullopt;
  p.trailingComments = std::move(group);
  if (!p.moduleDir) return std::nullopt;
  if (!allowDup && HasRepeats(p)) return std::nullopt;
  // p is a reference and Parsed cannot be copied, so the move has to be written out.
  return std::move(p);
}

}  // namespace vn::merge::gomod
