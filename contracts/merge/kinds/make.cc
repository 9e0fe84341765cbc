// Makefiles (Makefile, GNUmakefile, *.mk): each side is cut into keyed items
// (variable assignments and define blocks, rules with their recipes, .PHONY
// lists, conditional blocks, and every other top-level line as a directive)
// without evaluating anything. Items only one side touched take that side's
// text, additions stay after the item they followed (so the first rule stays
// the default goal), a single .PHONY list merges name by name, and the rest
// that both sides changed differently refuses.
#include <optional>
#include <string>
#include <string_view>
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

// The fields are views into s, so the text has to outlive them. In parseMake a rule's targets
// point into the logical line and are copied into the key before that string goes.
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
  // "ifeq (a,b)" matches the word ifeq, while "ifeqx" does not, because the character after the
  // word has to be one of followers.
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

// Returns the name that a define line opens, without an operator glued to it: "define FOO:=" and
// "define FOO" both give FOO, and so the same item key. A define without a name gives nullopt.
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

// Returns the assigned name, or nullopt when the line is no plain assignment. The scan stops at
// the first operator, colon or #, so "FOO := a:b" gives FOO, while "all: CC = x" stops at its
// colon and is left for makeParseTargetLine.
std::optional<std::string> makeParseVarAssign(std::string_view line) {
  std::string_view t = strings::TrimASCIISpace(line);
  if (t.empty() || t[0] == '#') return std::nullopt;
  // Passes repeat until none removes a word, so the modifiers may come in any order: "export
  // override CC = gcc" and "override export CC = gcc" both give CC.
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
    // The operator begins at its first character. Were "X+=1" cut at the equals sign, the name
    // would come out as "X+" and get a key apart from that of "X=1".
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
    // A name with a blank in it is refused, so a line of several words before the operator does
    // not pass for a variable and ends up as a directive.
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

// Finds the colon that ends the target list, skipping those inside parentheses or braces. In
// "$(OBJS:.c=.o): x.h" the first colon is met at depth 1 and passed over, the second at depth 0,
// so the one target is "$(OBJS:.c=.o)" and rest is "x.h".
std::optional<MakeRuleLine> makeParseTargetLine(std::string_view line) {
  int depth = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '(' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '}') {
      // An unmatched closing bracket leaves depth at zero; below zero, the separating colon would
      // no longer be recognised.
      if (depth > 0) --depth;
    } else if (c == '#') {
      return std::nullopt;
    } else if (c == ':' && depth == 0) {
      if (i == 0) return std::nullopt;
      MakeRuleLine r;
      size_t after = i + 1;
      // Assignments are tried before rules, but one with a refused name, such as "A B := x", still
      // arrives here and must not turn into a rule for A and B.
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

// Splits what follows ".PHONY:" into names and comment: "a b # c" gives the names a and b and the
// comment "# c". A backslash skips the character after it, so "\#" does not start the comment.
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

// Targets left out of targetCounts, so repeating them is never reported as a duplicate target.
// Their rules still get a key, and a strict reading refuses the same key twice.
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

// Counts how often each ordinary target is named by single-colon rules. "a b: x" followed by "b:
// y" counts b twice although the two rules have different keys.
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

// Cuts the text into items in one pass, holding comment lines in pending until the item below them
// claims them. False means the text is refused, and f may then be partly filled. With
// allowDuplicates, repeated keys are let through and targetCounts keeps the full tally, which
// validateMakeMerged needs.
bool parseMake(std::string_view data, bool allowDuplicates, MakeFile& f) {
  if (!buildPrepareText(data, f.text)) return false;
  std::vector<std::string_view> lines;
  {
    std::string_view t = f.text.text;
    // Dropping the final newline keeps the split from adding an empty last line: "a\n" is one
    // line, not two. An empty text gives no lines at all.
    if (f.text.endsWithNewline) t.remove_suffix(1);
    if (!f.text.text.empty()) {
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
    }
  }
  f.trailingNewline = f.text.endsWithNewline || lines.empty();
  std::vector<std::string> pending;
  bool leadingSet = false;
  bool blank = false;
  bool statement = false;
  int condCounter = 0;
  int dirCounter = 0;
  int phonyCounter = 0;
  std::unordered_set<std::string> seen;
  std::vector<size_t> phonyItems;
  const size_t n = lines.size();
  for (size_t i = 0; i < n;) {
    std::string_view line = lines[i];
    std::string_view trimmed = strings::TrimASCIISpace(line);
    // A blank line cuts the comments above it off from the next item. The first such block ahead
    // of any statement becomes the leading comments; a later one is not stored, and hasFloatingTop
    // records that it was there.
    if (trimmed.empty()) {
      if (!pending.empty()) {
        if (statement || leadingSet) {
          f.hasFloatingTop = true;
        } else {
          f.leadingComments = std::move(pending);
          leadingSet = true;
        }
      }
      pending.clear();
      blank = true;
      ++i;
      continue;
    }
    // A comment that starts with a tab is not collected here; outside a recipe it falls through to
    // the refusal of tab-started lines.
    if (trimmed[0] == '#' && line[0] != '\t') {
      pending.emplace_back(buildTrimRightBlanks(line));
      ++i;
      continue;
    }
    statement = true;
    // Recipe lines are consumed together with their rule below, so a tab here belongs to no rule.
    // That includes a recipe resumed after a conditional, since the conditional ends the rule's
    // item.
    if (line[0] == '\t') return false;
    buildOrderedItem item;
    size_t next = i + 1;
    if (makeIsConditionalStart(trimmed)) {
      // The whole block up to its matching endif becomes one item, and the rules inside it are not
      // counted as targets. For two nested ifdefs depth runs 1, 2, 1, 0. An "else ifeq" line does
      // not raise it, as it shares the endif. Without a match k reaches n and the file is refused.
      int depth = 1;
      size_t k = i + 1;
      for (; k < n; ++k) {
        std::string_view tk = strings::TrimASCIISpace(lines[k]);
        if (makeIsConditionalStart(tk)) {
          if (++depth > kMakeMaxDepth) return false;
        } else if (makeIsEndif(tk) && --depth == 0) {
          break;
        }
      }
      if (k >= n) return false;
      next = k + 1;
      // The key is the block's place among the conditionals, not its condition, so a block
      // inserted ahead of others shifts their keys.
      item.key = "cond:" + std::to_string(condCounter++);
      item.kind = "cond";
      item.opaque = true;
    } else if (makeIsEndif(trimmed) || makeIsElse(trimmed)) {
      // Balanced else and endif lines were consumed with their block, so one met here is stray.
      return false;
    } else if (auto name = makeIsDefineStart(trimmed)) {
      size_t k = i + 1;
      while (k < n && !makeIsEndef(strings::TrimASCIISpace(lines[k]))) ++k;
      if (k >= n) return false;
      next = k + 1;
      // Define blocks and assignments share the "var:" keys, so a strict reading refuses "define
      // FOO" beside "FOO = x".
      item.key = "var:" + *name;
      item.kind = "var";
      if (!seen.insert(item.key).second && !allowDuplicates) return false;
    } else if (makeIsEndef(trimmed)) {
      return false;
    } else {
      // The logical line: backslash-ended lines continue on the next one.
      std::string logical;
      // The joined text serves to classify and key the item, while raw keeps the line breaks as
      // written. "A = x \" followed by "  y" becomes "A = x y". A backslash on the last line of
      // the file has nothing to join and ends the loop.
      size_t k = i;
      for (;;) {
        std::string_view l = lines[k];
        bool more = makeEndsWithBackslash(l) && k + 1 < n;
        if (makeEndsWithBackslash(l)) l.remove_suffix(1);
        if (k > i) logical += ' ';
        logical.append(strings::TrimASCIISpace(l));
        if (!more) break;
        ++k;
      }
      next = k + 1;
      if (auto var = makeParseVarAssign(logical)) {
        item.key = "var:" + *var;
        item.kind = "var";
        // Appending counts as assigning: "A = 1" and "A += 2" have the same key, so a side holding
        // both is refused.
        if (!seen.insert(item.key).second && !allowDuplicates) return false;
      } else if (auto rule = makeParseTargetLine(logical)) {
        // The recipe: tab-started lines with what they carry, and the blank
        // and comment lines between them.
        size_t end = next;
        // k2 looks ahead while end moves just past the last recipe line. With tab lines at 5 and
        // 7, a blank at 6 and a comment at 8, end stops at 8, and the comment goes to the next
        // item.
        size_t k2 = next;
        while (k2 < n) {
          std::string_view l = lines[k2];
          // Lines continued by a backslash belong to the recipe even when they do not start with a
          // tab themselves.
          if (!l.empty() && l[0] == '\t') {
            while (makeEndsWithBackslash(l) && k2 + 1 < n) l = lines[++k2];
            end = ++k2;
          } else if (std::string_view tl = strings::TrimASCIISpace(l);
                     tl.empty() || tl[0] == '#') {
            ++k2;
          } else {
            break;
          }
        }
        // Has to be taken before next moves to end, after which the two no longer differ.
        bool hasRecipe = end > next;
        next = end;
        if (rule->targets.size() == 1 && rule->targets[0] == ".PHONY" &&
            !hasRecipe) {
          // A provisional key: whether the list is the only one in the file is known after the
          // last line, when the keys are set anew.
          item.key = "phony:" + std::to_string(++phonyCounter);
          item.kind = "phony";
          item.payload = makePhonyOf(rule->rest);
          phonyItems.push_back(f.items.size());
        } else {
          std::string key = "target:";
          for (size_t t = 0; t < rule->targets.size(); ++t) {
            if (t > 0) key += ' ';
            key.append(rule->targets[t]);
            // Double-colon rules may share a target, so they are not counted, though two with the
            // same target list still meet in seen.
            if (!rule->doubleColon &&
                !makeSpecialTargets().contains(rule->targets[t])) {
              int c = ++f.targetCounts[std::string(rule->targets[t])];
              if (c > 1 && !allowDuplicates) return false;
            }
          }
          item.key = std::move(key);
          item.kind = "target";
          if (!seen.insert(item.key).second && !allowDuplicates) return false;
        }
      } else {
        // The key holds both the running number and the text, so identical directive lines remain
        // separate items.
        item.key = "dir:" + std::to_string(dirCounter++) + ":" +
                   std::string(strings::TrimASCIISpace(logical));
        item.kind = "dir";
      }
    }
    item.raw = makeJoinLines(lines, i, next);
    item.comments = std::move(pending);
    pending.clear();
    // Set when a blank line came anywhere between the previous item and this one, also above its
    // comments.
    item.hasBlank = blank;
    blank = false;
    f.items.push_back(std::move(item));
    i = next;
  }
  f.trailingComments = std::move(pending);
  // A lone list becomes "phony:all", the key that lets makeMergeItem merge it by name. Among
  // several lists, those with one name are keyed by that name, wherever they stand; the others
  // keep their number.
  if (phonyItems.size() == 1) {
    f.items[phonyItems[0]].key = "phony:all";
  } else if (phonyItems.size() > 1) {
    std::unordered_set<std::string> phonyKeys;
    for (size_t idx : phonyItems) {
      const auto& p = std::any_cast<const MakePhony&>(f.items[idx].payload);
      if (p.names.size() != 1) continue;
      f.items[idx].key = "phony:target:" + p.names[0];
      if (!phonyKeys.insert(f.items[idx].key).second && !allowDuplicates) {
        return false;
      }
    }
  }
  return true;
}

// hasBlank is not compared, so a change in blank lines alone does not count as touching the item.
bool makeSameItem(const buildOrderedItem& a, const buildOrderedItem& b) {
  return a.raw == b.raw && a.comments == b.comments;
}

// Names follow the order of theirs, then come the additions of ours. From base "a b c", ours "a c
// d" and theirs "b a c e", b is dropped as deleted by ours, a, c and e are kept, and d is added:
// "a c e d".
std::optional<buildOrderedItem> makeMergePhony(const buildOrderedItem& b,
                                               const buildOrderedItem& o,
                                               const buildOrderedItem& t) {
  auto namesOf = [](const buildOrderedItem& it) {
    const auto* p = std::any_cast<MakePhony>(&it.payload);
    // The pointer form of any_cast gives null for another payload type instead of throwing, and
    // the list then counts as empty.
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
    // A base name still absent from the result was deleted by a side, so ours must not bring it
    // back.
    if (inBase.contains(name)) continue;
    if (taken.insert(name).second) merged.names.push_back(name);
  }
  merged.comment = comment;
  buildOrderedItem out;
  out.key = b.key;
  out.kind = "phony";
  // The line is written anew on a single line, so continuations in the sides are not kept. A list
  // that loses all its names remains as ".PHONY:".
  out.raw = ".PHONY:";
  for (const std::string& name : merged.names) out.raw.append(" ").append(name);
  if (!comment.empty()) out.raw.append(" ").append(comment);
  out.comments = std::move(*comments);
  out.hasBlank = b.hasBlank || o.hasBlank || t.hasBlank;
  out.payload = std::move(merged);
  return out;
}

// A side equal to the base yields to the other side, taken whole. When both changed differently,
// the name merge needs all three files to hold exactly one list; nullopt refuses the merge.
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

std::optional<std::string> mergeMake(const MergeInput& in) {
  std::optional<bool> crlf = buildMergedCRLF(in.base, in.ours, in.theirs);
  if (!crlf) return std::nullopt;
  MakeFile b, o, t;
  if (!parseMake(in.base, false, b) || !parseMake(in.ours, false, o) ||
      !parseMake(in.theirs, false, t)) {
    return std::nullopt;
  }
  std::optional<std::string> out =
      buildMergeItemFiles(b, o, t, makeMergeItem, makeSameItem, makeSetApart);
  if (!out) return std::nullopt;
  MakeFile check;
  // Sides that read well alone can clash together: ours adding "a b: x" and theirs adding "b: y"
  // use different keys, yet b then has two rules.
  if (!parseMake(*out, false, check)) return std::nullopt;
  if (*crlf) *out = buildToCRLF(*out);
  // Stored after the CRLF conversion, because the validator compares it with the text as returned.
  makeLastMerged = *out;
  return out;
}

Verdict validateMakeMerged(const MergeInput& in, std::string_view merged) {
  // makeLastMerged starts out empty, so without the first test an empty text would match before
  // any merge had run on this thread.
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
  // When the base does not read either, the merge is not blamed for the state of the result.
  if (!parseMake(in.base, true, b)) return Verdict::Valid();
  if (parsed) {
    std::optional<std::string> best;
    for (const auto& [name, count] : m.targetCounts) {
      if (count <= 1) continue;
      auto it = b.targetCounts.find(name);
      // Repeats the base already had are tolerated: a target found twice in both passes, while
      // three in the result against two in the base is reported.
      if (count <= (it == b.targetCounts.end() ? 0 : it->second)) continue;
      // The map has no fixed order, so taking the smallest name keeps the message the same from
      // run to run.
      if (!best || name < *best) best = name;
    }
    if (best) {
      return Verdict::Invalid("makefile: duplicate target " +
                              encoding::Quote(*best));
    }
    return Verdict::Valid();
  }
  MakeFile o, t;
  // An unreadable result counts against the merge only when base, ours and theirs all read.
  if (parseMake(in.ours, true, o) && parseMake(in.theirs, true, t)) {
    return Verdict::Invalid(
        "makefile: merged output has syntax or unbalanced conditional error");
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kMakeRow = {FileKind::kMake, mergeMake, validateMakeMerged};

}  // namespace vn::merge
