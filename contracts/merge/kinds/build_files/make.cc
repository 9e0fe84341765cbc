// Makefiles (Makefile, GNUmakefile, *.mk): each side is cut into keyed items
// (variable assignments and define blocks, rules with their recipes, .PHONY
// lists, conditional blocks, and every other top-level line as a directive)
// without evaluating anything. Items only one side touched take that side's
// text, additions stay after the item they followed (so the first rule stays
// the default goal), a single .PHONY list merges name by name, and the rest
// that both sides changed differently refuses.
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
#include "core/strings/strings.h"

namespace vn::merge {
namespace {

// Deeper nesting of conditionals than this is refused.
constexpr int kMakeMaxDepth = 1000;

bool makeSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' ||
         c == '\n';
}

std::vector<std::string_view> makeFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && makeSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !makeSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Whether s is word alone or word followed by one of the given characters.
bool makeWordLine(std::string_view s, std::string_view word,
                  std::string_view followers) {
  if (!s.starts_with(word)) return false;
  return s.size() == word.size() ||
         followers.find(s[word.size()]) != std::string_view::npos;
}

bool makeIsConditionalStart(std::string_view t) {
  for (std::string_view w : {"ifeq", "ifneq", "ifdef", "ifndef"}) {
    if (makeWordLine(t, w, " \t(")) return true;
  }
  return false;
}

bool makeIsEndif(std::string_view t) {
  return makeWordLine(t, "endif", " \t#");
}
bool makeIsElse(std::string_view t) { return makeWordLine(t, "else", " \t"); }
bool makeIsEndef(std::string_view t) {
  return makeWordLine(t, "endef", " \t#");
}

std::optional<std::string> makeIsDefineStart(std::string_view t) {
  for (std::string_view p : {"override ", "export ", "private "}) {
    if (t.starts_with(p)) t.remove_prefix(p.size());
    t = strings::TrimASCIISpace(t);
  }
  if (!t.starts_with("define ") && !t.starts_with("define\t")) {
    return std::nullopt;
  }
  std::vector<std::string_view> f = makeFields(t.substr(7));
  if (f.empty()) return std::nullopt;
  std::string_view name = f[0];
  while (!name.empty() && (name.back() == ':' || name.back() == '?' ||
                           name.back() == '+' || name.back() == '=')) {
    name.remove_suffix(1);
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> makeParseVarAssign(std::string_view line) {
  std::string_view t = strings::TrimASCIISpace(line);
  if (t.empty() || t[0] == '#') return std::nullopt;
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view w : {"export", "override", "private"}) {
      if (t.size() > w.size() && t.starts_with(w) &&
          (t[w.size()] == ' ' || t[w.size()] == '\t')) {
        t = strings::TrimASCIISpace(t.substr(w.size()));
        removed = true;
      }
    }
  }
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    size_t op = std::string_view::npos;
    if ((c == '!' || c == '+' || c == '?') && i + 1 < t.size() &&
        t[i + 1] == '=') {
      op = i;
    } else if (c == ':') {
      if (t.substr(i).starts_with(":=") || t.substr(i).starts_with("::=") ||
          t.substr(i).starts_with(":::=")) {
        op = i;
      } else {
        return std::nullopt;
      }
    } else if (c == '=') {
      op = i;
    } else if (c == '#') {
      return std::nullopt;
    }
    if (op == std::string_view::npos) continue;
    std::string_view name = strings::TrimASCIISpace(t.substr(0, op));
    if (name.empty() ||
        name.find_first_of(" \t:#=") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(name);
  }
  return std::nullopt;
}

struct MakeRuleLine {
  std::vector<std::string_view> targets;
  std::string_view rest;
  bool doubleColon = false;
};

std::optional<MakeRuleLine> makeParseTargetLine(std::string_view line) {
  int depth = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '(' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == '#') {
      return std::nullopt;
    } else if (c == ':' && depth == 0) {
      if (i == 0) return std::nullopt;
      MakeRuleLine r;
      size_t after = i + 1;
      if (after < line.size() && line[after] == '=') return std::nullopt;
      if (after < line.size() && line[after] == ':') {
        r.doubleColon = true;
        ++after;
      }
      r.targets = makeFields(line.substr(0, i));
      if (r.targets.empty()) return std::nullopt;
      r.rest = strings::TrimASCIISpace(line.substr(after));
      return r;
    }
  }
  return std::nullopt;
}

// A .PHONY list: its names and the comment that ends its line, if any.
struct MakePhony {
  std::vector<std::string> names;
  std::string comment;
};

MakePhony makePhonyOf(std::string_view rest) {
  MakePhony p;
  size_t hash = std::string_view::npos;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\') {
      ++i;
    } else if (rest[i] == '#') {
      hash = i;
      break;
    }
  }
  if (hash != std::string_view::npos) {
    p.comment = std::string(strings::TrimASCIISpace(rest.substr(hash)));
    rest = rest.substr(0, hash);
  }
  for (std::string_view n : makeFields(rest)) p.names.emplace_back(n);
  return p;
}

const std::unordered_set<std::string_view>& makeSpecialTargets() {
  static const std::unordered_set<std::string_view> set = {
      ".PHONY",           ".SUFFIXES",
      ".DEFAULT",         ".PRECIOUS",
      ".INTERMEDIATE",    ".SECONDARY",
      ".SECONDEXPANSION", ".DELETE_ON_ERROR",
      ".IGNORE",          ".LOW_RESOLUTION_TIME",
      ".SILENT",          ".EXPORT_ALL_VARIABLES",
      ".NOTPARALLEL",     ".ONESHELL",
      ".POSIX",
  };
  return set;
}

struct MakeFile : buildItemFile {
  std::unordered_map<std::string, int> targetCounts;
};

std::string makeJoinLines(const std::vector<std::string_view>& lines,
                          size_t from, size_t to) {
  size_t size = 0;
  for (size_t k = from; k < to; ++k) size += lines[k].size() + 1;
  std::string out;
  out.reserve(size);
  for (size_t k = from; k < to; ++k) {
    if (k > from) out += '\n';
    out.append(lines[k]);
  }
  return out;
}

bool makeEndsWithBackslash(std::string_view l) {
  return !l.empty() && l.back() == '\\';
}

// The lines of the prepared text, without the final line feed.
std::vector<std::string_view> makeSplitLines(const PreparedText& text) {
  std::vector<std::string_view> lines;
  std::string_view t = text.text;
  if (text.endsWithNewline) t.remove_suffix(1);
  if (text.text.empty()) return lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = t.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(t.substr(pos));
      break;
    }
    lines.push_back(t.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// One pass over a Makefile's lines into keyed items: conditionals (opaque),
// "define" blocks, variable assignments, rules with their recipes, .PHONY
// lists, and other directives kept in order.
class MakeReader {
 public:
  MakeReader(bool allowDuplicates, MakeFile& f)
      : allowDuplicates_(allowDuplicates), f_(f) {}

  bool Run() {
    lines_ = makeSplitLines(f_.text);
    f_.trailingNewline = f_.text.endsWithNewline || lines_.empty();
    const size_t n = lines_.size();
    for (size_t i = 0; i < n;) {
      std::string_view line = lines_[i];
      std::string_view trimmed = strings::TrimASCIISpace(line);
      if (trimmed.empty()) {
        EndCommentRun();
        ++i;
        continue;
      }
      if (trimmed[0] == '#' && line[0] != '\t') {
        pending_.emplace_back(buildTrimRightBlanks(line));
        ++i;
        continue;
      }
      statement_ = true;
      if (line[0] == '\t') return false;
      buildOrderedItem item;
      std::optional<size_t> next = ReadItem(i, trimmed, item);
      if (!next) return false;
      item.raw = makeJoinLines(lines_, i, *next);
      item.comments = std::move(pending_);
      pending_.clear();
      item.hasBlank = blanks_ > 0;
      item.blankLines = blanks_;
      blanks_ = 0;
      f_.items.push_back(std::move(item));
      i = *next;
    }
    f_.trailingComments = std::move(pending_);
    return KeyPhonyItems();
  }

 private:
  // A blank line: the comments above it are the file's leading comments
  // when no statement came before, else they float.
  void EndCommentRun() {
    if (!pending_.empty()) {
      if (statement_ || leadingSet_) {
        f_.hasFloatingTop = true;
      } else {
        f_.leadingComments = std::move(pending_);
        leadingSet_ = true;
      }
      // The blank lines above the next item start below the comments.
      blanks_ = 0;
    }
    pending_.clear();
    ++blanks_;
  }

  bool Claim(const std::string& key) {
    return seen_.insert(key).second || allowDuplicates_;
  }

  // The item whose first line is i; the line after it.
  std::optional<size_t> ReadItem(size_t i, std::string_view trimmed,
                                 buildOrderedItem& item) {
    if (makeIsConditionalStart(trimmed)) return ReadConditional(i, item);
    if (makeIsEndif(trimmed) || makeIsElse(trimmed)) return std::nullopt;
    if (auto name = makeIsDefineStart(trimmed)) {
      return ReadDefine(i, *name, item);
    }
    if (makeIsEndef(trimmed)) return std::nullopt;
    size_t next = 0;
    std::string logical = ReadLogicalLine(i, &next);
    if (auto var = makeParseVarAssign(logical)) {
      item.key = "var:" + *var;
      item.kind = "var";
      if (!Claim(item.key)) return std::nullopt;
      return next;
    }
    if (auto rule = makeParseTargetLine(logical)) {
      return ReadRule(*rule, next, item);
    }
    item.key = "dir:" + std::to_string(dirCounter_++) + ":" +
               std::string(strings::TrimASCIISpace(logical));
    item.kind = "dir";
    return next;
  }

  // An ifeq/ifdef/... block up to its matching endif, kept whole.
  std::optional<size_t> ReadConditional(size_t i, buildOrderedItem& item) {
    const size_t n = lines_.size();
    int depth = 1;
    size_t k = i + 1;
    for (; k < n; ++k) {
      std::string_view tk = strings::TrimASCIISpace(lines_[k]);
      if (makeIsConditionalStart(tk)) {
        if (++depth > kMakeMaxDepth) return std::nullopt;
      } else if (makeIsEndif(tk) && --depth == 0) {
        break;
      }
    }
    if (k >= n) return std::nullopt;
    item.key = "cond:" + std::to_string(condCounter_++);
    item.kind = "cond";
    item.opaque = true;
    return k + 1;
  }

  // "define NAME" up to its "endef".
  std::optional<size_t> ReadDefine(size_t i, const std::string& name,
                                   buildOrderedItem& item) {
    const size_t n = lines_.size();
    size_t k = i + 1;
    while (k < n && !makeIsEndef(strings::TrimASCIISpace(lines_[k]))) ++k;
    if (k >= n) return std::nullopt;
    item.key = "var:" + name;
    item.kind = "var";
    if (!Claim(item.key)) return std::nullopt;
    return k + 1;
  }

  // The logical line from i: backslash-ended lines continue on the next
  // one. *next gets the line after it.
  std::string ReadLogicalLine(size_t i, size_t* next) const {
    const size_t n = lines_.size();
    std::string logical;
    size_t k = i;
    for (;;) {
      std::string_view l = lines_[k];
      bool more = makeEndsWithBackslash(l) && k + 1 < n;
      if (makeEndsWithBackslash(l)) l.remove_suffix(1);
      if (k > i) logical += ' ';
      logical.append(strings::TrimASCIISpace(l));
      if (!more) break;
      ++k;
    }
    *next = k + 1;
    return logical;
  }

  // The recipe after a rule's line at `next`: tab-started lines with what
  // they carry, and the blank and comment lines between them. The line
  // after its last recipe line.
  size_t RecipeEnd(size_t next) const {
    const size_t n = lines_.size();
    size_t end = next;
    size_t k2 = next;
    while (k2 < n) {
      std::string_view l = lines_[k2];
      if (!l.empty() && l[0] == '\t') {
        while (makeEndsWithBackslash(l) && k2 + 1 < n) l = lines_[++k2];
        end = ++k2;
      } else if (std::string_view tl = strings::TrimASCIISpace(l);
                 tl.empty() || tl[0] == '#') {
        ++k2;
      } else {
        break;
      }
    }
    return end;
  }

  // A rule: a recipe-less ".PHONY:" list, or targets keyed by their names
  // (a target that two single-colon rules name refuses).
  std::optional<size_t> ReadRule(const MakeRuleLine& rule, size_t next,
                                 buildOrderedItem& item) {
    const size_t end = RecipeEnd(next);
    const bool hasRecipe = end > next;
    if (rule.targets.size() == 1 && rule.targets[0] == ".PHONY" && !hasRecipe) {
      item.key = "phony:" + std::to_string(++phonyCounter_);
      item.kind = "phony";
      item.payload = makePhonyOf(rule.rest);
      phonyItems_.push_back(f_.items.size());
      return end;
    }
    std::string key = "target:";
    for (size_t t = 0; t < rule.targets.size(); ++t) {
      if (t > 0) key += ' ';
      key.append(rule.targets[t]);
      if (!rule.doubleColon &&
          !makeSpecialTargets().contains(rule.targets[t])) {
        int c = ++f_.targetCounts[std::string(rule.targets[t])];
        if (c > 1 && !allowDuplicates_) return std::nullopt;
      }
    }
    item.key = std::move(key);
    item.kind = "target";
    if (!Claim(item.key)) return std::nullopt;
    return end;
  }

  // One .PHONY list is "phony:all"; of several, each naming one target is
  // keyed by it.
  bool KeyPhonyItems() {
    if (phonyItems_.size() == 1) {
      f_.items[phonyItems_[0]].key = "phony:all";
      return true;
    }
    std::unordered_set<std::string> phonyKeys;
    for (size_t idx : phonyItems_) {
      const auto& p = std::any_cast<const MakePhony&>(f_.items[idx].payload);
      if (p.names.size() != 1) continue;
      f_.items[idx].key = "phony:target:" + p.names[0];
      if (!phonyKeys.insert(f_.items[idx].key).second && !allowDuplicates_) {
        return false;
      }
    }
    return true;
  }

  const bool allowDuplicates_;
  MakeFile& f_;
  std::vector<std::string_view> lines_;
  std::vector<std::string> pending_;  // the comment lines not yet placed
  bool leadingSet_ = false;
  int blanks_ = 0;  // the blank lines since the last item
  bool statement_ = false;
  int condCounter_ = 0;
  int dirCounter_ = 0;
  int phonyCounter_ = 0;
  std::unordered_set<std::string> seen_;
  std::vector<size_t> phonyItems_;
};

bool parseMake(std::string_view data, bool allowDuplicates, MakeFile& f) {
  if (!buildPrepareText(data, f.text)) return false;
  return MakeReader(allowDuplicates, f).Run();
}

bool makeSameItem(const buildOrderedItem& a, const buildOrderedItem& b) {
  return a.raw == b.raw && a.comments == b.comments;
}

std::optional<buildOrderedItem> makeMergePhony(const buildOrderedItem& b,
                                               const buildOrderedItem& o,
                                               const buildOrderedItem& t) {
  auto namesOf = [](const buildOrderedItem& it) {
    const auto* p = std::any_cast<MakePhony>(&it.payload);
    return p ? *p : MakePhony{};
  };
  MakePhony pb = namesOf(b), po = namesOf(o), pt = namesOf(t);
  auto comments = mergeStringSlice3(b.comments, o.comments, t.comments);
  if (!comments) return std::nullopt;
  // The comment at the end of the line is one text, chosen as a whole.
  std::string comment;
  if (po.comment == pt.comment || pb.comment == po.comment) {
    comment = pt.comment;
  } else if (pb.comment == pt.comment) {
    comment = po.comment;
  } else {
    return std::nullopt;
  }
  std::unordered_set<std::string_view> inBase(pb.names.begin(), pb.names.end());
  std::unordered_set<std::string_view> inOurs(po.names.begin(), po.names.end());
  std::unordered_set<std::string_view> taken;
  MakePhony merged;
  for (const std::string& name : pt.names) {
    if (inBase.contains(name) && !inOurs.contains(name)) continue;
    if (taken.insert(name).second) merged.names.push_back(name);
  }
  for (const std::string& name : po.names) {
    if (inBase.contains(name)) continue;
    if (taken.insert(name).second) merged.names.push_back(name);
  }
  merged.comment = comment;
  buildOrderedItem out;
  out.key = b.key;
  out.kind = "phony";
  out.raw = ".PHONY:";
  for (const std::string& name : merged.names) out.raw.append(" ").append(name);
  if (!comment.empty()) out.raw.append(" ").append(comment);
  out.comments = std::move(*comments);
  out.hasBlank = b.hasBlank || o.hasBlank || t.hasBlank;
  out.blankLines = std::max({b.blankLines, o.blankLines, t.blankLines});
  out.payload = std::move(merged);
  return out;
}

std::optional<buildOrderedItem> makeMergeItem(const buildOrderedItem& b,
                                              const buildOrderedItem& o,
                                              const buildOrderedItem& t) {
  if (makeSameItem(o, t)) return o;
  if (makeSameItem(b, o)) return t;
  if (makeSameItem(b, t)) return o;
  if (b.key == "phony:all" && o.key == "phony:all" && t.key == "phony:all") {
    return makeMergePhony(b, o, t);
  }
  return std::nullopt;
}

// The last text this thread's merger returned. The merger has read it again
// with repeated targets refused, so the validator, which objects only to a
// text that does not read or that repeats a target, accepts it whatever the
// base: it need not read it again.
thread_local std::string makeLastMerged;

// Rules and conditionals stand apart by a blank line.
bool makeSetApart(const buildOrderedItem& it) {
  return it.kind == "target" || it.kind == "cond";
}

// What an item does with the file's variables: the variables its lines
// assign (NAME = ..., :=, ::=, ?=, +=, !=, a define), every word it holds,
// and whether it reads other text or evaluates text (an include, an
// $(eval ...)). Recipe lines assign nothing.
buildVariableUse makeVariableUse(const buildOrderedItem& it) {
  buildVariableUse u;
  u.words = buildWords(it.raw);
  u.opaque = it.raw.find("$(eval") != std::string::npos ||
             it.raw.find("${eval") != std::string::npos;
  for (std::string_view line : buildSplitLines(it.raw, false)) {
    if (line.starts_with('\t')) continue;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
    for (std::string_view word : {"override ", "export ", "private "}) {
      if (line.starts_with(word)) line.remove_prefix(word.size());
    }
    if (line.starts_with("include ") || line.starts_with("-include ") ||
        line.starts_with("sinclude ")) {
      u.opaque = true;
      continue;
    }
    if (line.starts_with("define ")) {
      std::vector<std::string> w = buildWords(line.substr(7));
      if (!w.empty()) u.sets.push_back(w.front());
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq);
    while (!name.empty() &&
           (name.back() == ':' || name.back() == '?' || name.back() == '+' ||
            name.back() == '!' || name.back() == ' ' || name.back() == '\t')) {
      name.remove_suffix(1);
    }
    if (!name.empty() &&
        name.find_first_of(" \t:$#") == std::string_view::npos) {
      u.sets.emplace_back(name);
    }
  }
  return u;
}

bool makeOrderMatters(const buildOrderedItem& a, const buildOrderedItem& b) {
  return buildOrderMatters(makeVariableUse(a), makeVariableUse(b));
}

std::optional<std::string> mergeMakeTexts(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs) {
  MakeFile b, o, t;
  if (!parseMake(base, false, b) || !parseMake(ours, false, o) ||
      !parseMake(theirs, false, t)) {
    return std::nullopt;
  }
  for (MakeFile* side : {&o, &t}) {
    buildReattachComments(
        b.items, side->items, [](const buildOrderedItem& i) { return i.key; },
        [](auto& i) -> auto& { return i.comments; },
        [](auto& i) { return std::tie(i.hasBlank, i.blankLines); });
  }
  std::optional<std::string> out = buildMergeItemFiles(
      b, o, t, makeMergeItem, makeSameItem, makeSetApart, makeOrderMatters);
  if (!out) return std::nullopt;
  MakeFile check;
  if (!parseMake(*out, false, check)) return std::nullopt;
  return out;
}

// The merge of the texts with the line ends and byte order mark the sides
// settle on, kept for the validator.
std::optional<std::string> mergeMake(const MergeInput& in) {
  std::optional<std::string> out =
      buildKeepingLineEnds(in.base, in.ours, in.theirs, mergeMakeTexts);
  if (out) makeLastMerged = *out;
  return out;
}

Verdict validateMakeMerged(const MergeInput& in, std::string_view merged) {
  if (!merged.empty() && merged == makeLastMerged) return Verdict::Valid();
  MakeFile m;
  bool parsed = parseMake(merged, true, m);
  if (parsed) {
    bool repeat = false;
    for (const auto& [name, count] : m.targetCounts) repeat |= count > 1;
    // Every target once: whatever the base holds, nothing to report.
    if (!repeat) return Verdict::Valid();
  }
  MakeFile b;
  if (!parseMake(in.base, true, b)) return Verdict::Valid();
  if (parsed) {
    std::optional<std::string> best;
    for (const auto& [name, count] : m.targetCounts) {
      if (count <= 1) continue;
      auto it = b.targetCounts.find(name);
      if (count <= (it == b.targetCounts.end() ? 0 : it->second)) continue;
      if (!best || name < *best) best = name;
    }
    if (best) {
      return Verdict::Invalid("makefile: duplicate target " +
                              encoding::Quote(*best));
    }
    return Verdict::Valid();
  }
  MakeFile o, t;
  if (parseMake(in.ours, true, o) && parseMake(in.theirs, true, t)) {
    return Verdict::Invalid(
        "makefile: merged output has syntax or unbalanced conditional error");
  }
  return Verdict::Valid();
}

}  // namespace

// Rules and conditionals are set apart by blank lines of the merger's own.
const KindRow kMakeRow = {FileKind::kMake,
                          mergeMake,
                          validateMakeMerged,
                          kRendersBlankLines,
                          nullptr,
                          kDefaultMaxNesting,
                          nullptr,
                          nullptr,
                          HashCommentLine};

}  // namespace vn::merge
