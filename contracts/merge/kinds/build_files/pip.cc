// pip requirements files (requirements.txt, requirements-*.txt,
// requirements_*.txt): a leading comment block, a block of option lines,
// one entry per package keyed by its normalised name (so Foo_Bar and
// foo-bar are one package), and trailing comments. Changes to different
// packages merge, one package changed differently on both sides refuses, a
// package ours added stays after the one it followed, and a file kept in
// alphabetical order stays in that order.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"

namespace vn::merge {
namespace {

// Views into the side's prepared text.
struct PipEntry {
  // The key entries are matched by across the three versions; the spelling the author used
  // survives only in rawLines.
  std::string normName;
  // The physical lines as written, less trailing blanks, with continuation backslashes and inline
  // comments kept. These are what the merge writes out.
  std::vector<std::string_view> rawLines;
  // The requirement on one line with its name normalised, its spacing evened out and its inline
  // comment gone. It serves for comparison and duplicate keys and is never written out.
  std::string canonBody;
  // Comment lines directly above the package, with no blank line in between; they travel with it.
  std::vector<std::string_view> doc;
  // Records that at least one blank line stood above the entry and its comments, not how many.
  bool hasBlankPrev = false;
};

// One parsed version. The entries hold views into text, so a PipFile has to outlive everything
// taken from its entries; the merge keeps all three until the output is built.
struct PipFile {
  PreparedText text;
  std::vector<std::string> leadingComments;
  std::vector<std::string> trailingComments;
  // Each string is one option with the comments above it and its continued lines, joined by line
  // feeds and without a final one. A changed comment therefore counts as a changed option.
  std::vector<std::string> options;
  std::vector<PipEntry> entries;
  bool hasDuplicate = false;
  // Set when a comment block followed by a blank line is not the file's header. Such a block
  // belongs to no package, so the merge would have nowhere to put it.
  bool hasFloating = false;
  // Set when an option follows a package. Output always places options first, so merging such a
  // file would move the option.
  bool hasInterleavedOp = false;
  bool trailingNewline = false;
};

bool pipSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' ||
         c == '\n';
}

// Plain ASCII comparisons, independent of the locale. A byte above 127 never matches, so a name
// cannot start with a non-ASCII letter.
bool pipAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

bool pipNameChar(char c) {
  return pipAlnum(c) || c == '-' || c == '_' || c == '.';
}

// Lowercases ASCII letters and turns each run of '-', '_' and '.' into one '-', so "FOO--BAR",
// "Foo_Bar" and "foo.bar" all become "foo-bar".
std::string pipNormalizeName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-' || c == '_' || c == '.') {
      while (i + 1 < s.size() &&
             (s[i + 1] == '-' || s[i + 1] == '_' || s[i + 1] == '.')) {
        ++i;
      }
      out += '-';
    } else {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// Returns the normalised name at the start of a requirement, or nullopt for anything that cannot
// be keyed by a name; the parser then gives up on the whole file.
std::optional<std::string> pipExtractPackageName(std::string_view text) {
  std::string_view t = strings::TrimASCIISpace(text);
  if (t.empty() || t[0] == '-' || t[0] == '#') return std::nullopt;
  // A path or URL has a name only in the "name @ location" form. The part before the first '@'
  // must hold no colon or slash, so an '@' inside the URL itself does not make the scheme pass for
  // a name.
  if (t[0] == '.' || t[0] == '/' || t.find("://") != std::string_view::npos) {
    size_t at = t.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    if (strings::TrimASCIISpace(t.substr(0, at)).find_first_of(":/\\") !=
        std::string_view::npos) {
      return std::nullopt;
    }
  }
  // This check also guarantees that the scan below takes at least one character, so reading t[n -
  // 1] stays in range.
  if (!pipAlnum(t[0])) return std::nullopt;
  size_t n = 0;
  while (n < t.size() && pipNameChar(t[n])) ++n;
  if (!pipAlnum(t[n - 1])) return std::nullopt;
  // Only a blank, a specifier, extras, a marker, a comment or '@' may follow the name, so "foo(1)"
  // is refused rather than read as foo.
  if (n < t.size() &&
      std::string_view("\t !#;<=>@[~").find(t[n]) == std::string_view::npos) {
    return std::nullopt;
  }
  return pipNormalizeName(t.substr(0, n));
}

// A '#' opens a comment only outside quotes and at the start or after a blank: "foo>=1.0  # why"
// becomes "foo>=1.0", while a '#' glued to the text before it, as in a URL fragment, stays.
std::string_view pipStripInlineComment(std::string_view s) {
  bool single = false;
  bool dbl = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'' && !dbl) {
      single = !single;
    } else if (c == '"' && !single) {
      dbl = !dbl;
    } else if (c == '#' && !single && !dbl &&
               (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      s = s.substr(0, i);
      break;
    }
  }
  return buildTrimRightBlanks(s);
}

// Expects text that starts with the package name. Blanks around the name and runs of blanks are
// evened out, but none are added or dropped inside the specifier: "foo>=1.0" and "foo >=1.0" both
// give "foo >=1.0", while "foo >= 1.0" stays different.
std::string pipCanonRequirement(const std::string& name,
                                std::string_view logical) {
  size_t n = 0;
  while (n < logical.size() && pipNameChar(logical[n])) ++n;
  std::string_view rest = strings::TrimASCIISpace(logical.substr(n));
  std::string out = name + " ";
  bool space = false;
  for (char c : rest) {
    if (pipSpace(c)) {
      space = true;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Adds the environment marker to the name, so one package pinned twice under different markers
// gives two keys and is no duplicate. An empty marker after the semicolon counts as none.
std::string pipEntryDupKey(const PipEntry& e) {
  size_t semi = e.canonBody.find(';');
  if (semi != std::string::npos) {
    std::string_view marker =
        strings::TrimASCIISpace(std::string_view(e.canonBody).substr(semi + 1));
    if (!marker.empty()) return e.normName + ";" + std::string(marker);
  }
  return e.normName;
}

// Splits a text into header comments, options, packages and trailing comments. It returns false
// for a text it cannot read, and f may then be half filled. The merge passes allowRepeats as false
// because it matches packages by name; the validator passes true because it has to count repeats.
bool parsePipRequirements(std::string_view data, bool allowRepeats,
                          PipFile& f) {
  if (!buildPrepareText(data, f.text)) return false;
  std::vector<std::string_view> lines;
  {
    std::string_view t = f.text.text;
    // The final line feed ends the last line rather than starting another: "a\nb\n" gives two
    // lines. The emptiness test below looks at the whole text, so a lone line feed still gives one
    // blank line.
    if (f.text.endsWithNewline) t.remove_suffix(1);
    if (!f.text.text.empty()) {
      lines.reserve(static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) +
                    1);
      for (size_t pos = 0;;) {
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
  // An empty file counts as ending in a line feed.
  f.trailingNewline = f.text.endsWithNewline || lines.empty();
  // Comment lines seen but not yet given an owner: the next option or package takes them, a blank
  // line cuts them off, and the end of the file makes them trailing comments.
  std::vector<std::string_view> pending;
  bool blank = false;
  bool metAny = false;
  bool metEntry = false;
  // Entries never move once stored, so the set may view their names.
  f.entries.reserve(lines.size());
  std::unordered_set<std::string_view> names;
  std::string logical;
  for (size_t i = 0; i < lines.size();) {
    std::string_view trimmed = strings::TrimASCIISpace(lines[i]);
    if (trimmed.empty()) {
      if (!pending.empty()) {
        // Only the first block ahead of every option and package is the header. A second block cut
        // off by a blank line, even at the top, is floating.
        if (!metAny && f.leadingComments.empty()) {
          f.leadingComments.assign(pending.begin(), pending.end());
        } else {
          f.hasFloating = true;
        }
      }
      pending.clear();
      // The flag survives comment lines, so a blank line above a documented package is still known
      // when the package is reached.
      blank = true;
      ++i;
      continue;
    }
    if (trimmed[0] == '#') {
      pending.push_back(buildTrimRightBlanks(lines[i]));
      ++i;
      continue;
    }
    std::vector<std::string_view> raw;
    logical.clear();
    // Gathers a requirement and its continuation lines. The raw lines keep their backslashes for
    // output, while logical joins the parts with single spaces: "foo==1.0 \" and an indented
    // "--hash=x" read as "foo==1.0 --hash=x".
    for (;;) {
      std::string_view l = buildTrimRightBlanks(lines[i]);
      raw.push_back(l);
      bool more = !l.empty() && l.back() == '\\';
      if (more) l.remove_suffix(1);
      if (raw.size() > 1) logical += ' ';
      logical.append(strings::TrimASCIISpace(l));
      ++i;
      if (!more) break;
      // A backslash on the last line has nothing to continue onto, so the text is refused.
      if (i >= lines.size()) return false;
    }
    std::string_view text =
        strings::TrimASCIISpace(pipStripInlineComment(logical));
    metAny = true;
    // The text can be empty, for example when a lone backslash is followed by a comment line; it
    // then goes to the name lookup, which refuses it.
    if (!text.empty() && text[0] == '-') {
      f.hasInterleavedOp = f.hasInterleavedOp || metEntry;
      std::string opt;
      for (std::string_view c : pending) opt.append(c).append("\n");
      for (size_t k = 0; k < raw.size(); ++k) {
        if (k > 0) opt += '\n';
        opt.append(raw[k]);
      }
      f.options.push_back(std::move(opt));
    } else {
      auto name = pipExtractPackageName(text);
      if (!name) return false;
      PipEntry& e = f.entries.emplace_back();
      e.normName = std::move(*name);
      e.rawLines = std::move(raw);
      e.canonBody = pipCanonRequirement(e.normName, text);
      e.doc = std::move(pending);
      e.hasBlankPrev = blank;
      if (!names.insert(e.normName).second) {
        f.hasDuplicate = true;
        if (!allowRepeats) return false;
      }
      metEntry = true;
    }
    // Also brings the list back to a known empty state after its contents were moved into an
    // entry.
    pending.clear();
    blank = false;
  }
  f.trailingComments.assign(pending.begin(), pending.end());
  return true;
}

// Raw lines count, so a respelled name or an edited inline comment is a change even when the
// requirement means the same. The blank line above is left out, so altering that alone is no edit.
bool pipSameEntry(const PipEntry& a, const PipEntry& b) {
  return a.normName == b.normName && a.canonBody == b.canonBody &&
         a.rawLines == b.rawLines && a.doc == b.doc;
}

// The cast throws unless the payload is exactly a const PipEntry pointer, which is what pipItems
// stores.
const PipEntry& pipEntryOf(const buildOrderedItem& it) {
  return *std::any_cast<const PipEntry*>(it.payload);
}

// The items point into f.entries, so that vector must not grow or go away while they are in use.
std::vector<buildOrderedItem> pipItems(const PipFile& f) {
  std::vector<buildOrderedItem> out;
  out.reserve(f.entries.size());
  for (const PipEntry& e : f.entries) {
    buildOrderedItem it;
    it.key = e.normName;
    it.payload = &e;
    out.push_back(std::move(it));
  }
  return out;
}

bool pipSorted(const std::vector<PipEntry>& v) {
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i].normName < v[i - 1].normName) return false;
  }
  return true;
}

// The last text this thread's merger returned: it reads, and lists every
// package once, so the validator, which objects only to a text that does
// not read or that pins a package twice, accepts it without reading it
// again.
thread_local std::string pipLastMerged;

std::optional<std::string> mergePipRequirementsTexts(std::string_view base,
                                                     std::string_view ours,
                                                     std::string_view theirs) {
  PipFile b, o, t;
  if (!parsePipRequirements(base, false, b) ||
      !parsePipRequirements(ours, false, o) ||
      !parsePipRequirements(theirs, false, t)) {
    return std::nullopt;
  }
  // The output has a fixed layout of header, options, packages and trailing comments, and neither
  // of these cases fits it without moving text.
  for (const PipFile* f : {&b, &o, &t}) {
    if (f->hasFloating || f->hasInterleavedOp) return std::nullopt;
  }
  // The accessors hand out references to the comments and the blank-line flag, so this step can
  // change them. It has to run before the entries are compared, as the comparison reads doc.
  for (PipFile* side : {&o, &t}) {
    buildReattachComments(
        b.entries, side->entries, [](const PipEntry& e) { return e.normName; },
        [](auto& e) -> auto& { return e.doc; },
        [](auto& e) -> auto& { return e.hasBlankPrev; });
  }
  auto leading = mergeStringSlice3(b.leadingComments, o.leadingComments,
                                   t.leadingComments);
  auto trailing = mergeStringSlice3(b.trailingComments, o.trailingComments,
                                    t.trailingComments);
  auto options = mergeStringSlice3(b.options, o.options, t.options);
  if (!leading || !trailing || !options) return std::nullopt;
  auto same = [](const buildOrderedItem& x, const buildOrderedItem& y) {
    return pipSameEntry(pipEntryOf(x), pipEntryOf(y));
  };
  // Both added one package: the same requirement and comments above it,
  // whatever each wrote after it on its line.
  auto sameAddition = [](const buildOrderedItem& x, const buildOrderedItem& y) {
    const PipEntry& a = pipEntryOf(x);
    const PipEntry& c = pipEntryOf(y);
    return a.canonBody == c.canonBody && a.doc == c.doc;
  };
  auto choose =
      [&](const buildOrderedItem& bi, const buildOrderedItem& oi,
          const buildOrderedItem& ti) -> std::optional<buildOrderedItem> {
    // Identical sides settle it first, then a side equal to the base yields to the other one. With
    // base "a", ours "a==1" and theirs "a", ours wins; if theirs is "a==2", no test holds and the
    // merge refuses.
    if (same(oi, ti)) return oi;
    if (same(bi, oi)) return ti;
    if (same(bi, ti)) return oi;
    return std::nullopt;
  };
  auto items = buildMergeOrderedItems(pipItems(b), pipItems(o), pipItems(t),
                                      choose, same, sameAddition);
  if (!items) return std::nullopt;
  // Pointers into b, o and t, which all live until the function returns.
  std::vector<const PipEntry*> entries;
  entries.reserve(items->size());
  for (const buildOrderedItem& it : *items) entries.push_back(&pipEntryOf(it));
  // Order is imposed only where all three versions already had it. A base with fewer than two
  // packages is sorted trivially and proves nothing, so "m" with ours adding b and theirs adding a
  // stays "m, a, b" instead of being sorted.
  if (b.entries.size() >= 2 && pipSorted(b.entries) && pipSorted(o.entries) &&
      pipSorted(t.entries)) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PipEntry* x, const PipEntry* y) {
                       return x->normName < y->normName;
                     });
  }
  std::string out;
  out.reserve(ours.size() + theirs.size() / 4 + 64);
  // Sections are separated by one blank line whatever the sides had, and blank lines between
  // options are not kept.
  for (const std::string& c : *leading) out.append(c).append("\n");
  if (!options->empty()) {
    if (!leading->empty()) out += '\n';
    for (const std::string& opt : *options) out.append(opt).append("\n");
  }
  if (!entries.empty()) {
    if (!leading->empty() || !options->empty()) out += '\n';
    for (size_t k = 0; k < entries.size(); ++k) {
      const PipEntry& e = *entries[k];
      // The first package is skipped because the section break above has already written its blank
      // line. A run of several blank lines comes out as one.
      if (k > 0 && e.hasBlankPrev) out += '\n';
      for (std::string_view d : e.doc) out.append(d).append("\n");
      for (std::string_view l : e.rawLines) out.append(l).append("\n");
    }
  }
  // The final line feed is left off only if all three versions lack it.
  buildAppendTrailing(
      out, *trailing,
      b.trailingNewline || o.trailingNewline || t.trailingNewline);
  // The text is not read again: every entry and option block starts on a
  // line of its own that nothing before it continues (comment lines and the
  // last line of a requirement never end in a continuation), the packages
  // are unique by name, and the options stand before the entries, so it
  // reads back as exactly these blocks.
  return out;
}

// The merge of the texts with the line ends and byte order mark the sides
// settle on, kept for the validator.
std::optional<std::string> mergePipRequirements(const MergeInput& in) {
  std::optional<std::string> out = buildKeepingLineEnds(
      in.base, in.ours, in.theirs, mergePipRequirementsTexts);
  // Stored after line ends are restored, so it matches the returned text byte for byte. A refusal
  // leaves the earlier text in place.
  if (out) pipLastMerged = *out;
  return out;
}

// Reports a merged text that repeats a pin more often than the base, or that cannot be read
// although both sides can. Any fault the base already had is let through.
Verdict validatePipMerged(const MergeInput& in, std::string_view merged) {
  if (!merged.empty() && merged == pipLastMerged) return Verdict::Valid();
  PipFile m;
  bool parsed = parsePipRequirements(merged, true, m);
  std::map<std::string, int> counts;
  if (parsed) {
    bool repeat = false;
    for (const PipEntry& e : m.entries)
      repeat |= ++counts[pipEntryDupKey(e)] > 1;
    // Every pin once: whatever the base holds, nothing to report.
    if (!repeat) return Verdict::Valid();
  }
  PipFile b;
  // With an unreadable base there is nothing to measure against, so even repeated pins pass.
  if (!parsePipRequirements(in.base, true, b)) return Verdict::Valid();
  if (parsed) {
    std::map<std::string, int> baseCounts;
    for (const PipEntry& e : b.entries) ++baseCounts[pipEntryDupKey(e)];
    // A key is reported when it occurs more than once and more often than in the base: foo going
    // from one to two is reported, two staying two is not. The map's order makes the reported key
    // the same on each run.
    for (const auto& [key, n] : counts) {  // byte-wise ascending
      auto it = baseCounts.find(key);
      if (n > 1 && n > (it == baseCounts.end() ? 0 : it->second)) {
        return Verdict::Invalid("pip requirements: duplicate package pin " +
                                encoding::Quote(key));
      }
    }
    return Verdict::Valid();
  }
  PipFile o, t;
  // If a side cannot be read either, the bad syntax may have come from it rather than from the
  // merge, so nothing is reported.
  if (parsePipRequirements(in.ours, true, o) &&
      parsePipRequirements(in.theirs, true, t)) {
    return Verdict::Invalid(
        "pip requirements: merged output has invalid requirement syntax");
  }
  return Verdict::Valid();
}

}  // namespace

// The merge and validate functions sit in the unnamed namespace, so code outside this file calls
// them through the pointers in this row.
const KindRow kPipRequirementsRow = {FileKind::kPipRequirements,
                                     mergePipRequirements,
                                     validatePipMerged,
                                     kRendersNothing,
                                     nullptr,
                                     kDefaultMaxNesting,
                                     nullptr,
                                     nullptr,
                                     HashCommentLine};

}  // namespace vn::merge
