// Java properties files: entries match by their decoded key and keep their
// lines exactly as written, with the comment lines above them; each side's
// new entries stand between the entries they stood between in that side
// (MergeKeyOrder).
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/hex.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

// One entry as read: key and val are decoded, while raw_lines holds its physical lines untouched
// and is what the merge writes back. doc holds the comment lines directly above it, and blank_prev
// tells that a blank line came since the entry before.
struct PropEntry {
  std::string key, val;
  std::vector<std::string> raw_lines, doc;
  bool blank_prev = false;

  // blank_prev is left out, so a blank line added or removed above an entry does not count as a
  // change to it. raw_lines is compared as well as val, so a=1 and a = 1 differ.
  bool operator==(const PropEntry& o) const {
    return key == o.key && val == o.val && raw_lines == o.raw_lines &&
           doc == o.doc;
  }
};

struct PropFile {
  std::vector<std::string> leading, trailing;
  std::vector<PropEntry> entries;
  std::map<std::string, size_t> by_key;  // the first entry of each key
  // Set when a comment block other than the leading one has a blank line below it. Such a block is
  // kept nowhere else, so the merge refuses the file rather than lose it.
  bool floating = false;
  bool trailing_newline = false;

  const PropEntry* Find(const std::string& key) const {
    auto it = by_key.find(key);
    return it == by_key.end() ? nullptr : &entries[it->second];
  }
};

bool PropBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && PropBlank(s[i])) ++i;
  return i;
}

// Used for comment lines, so that blanks at their ends do not show up as changes; the indentation
// stays.
std::string RightTrimmed(std::string_view s) {
  size_t b = s.find_last_not_of(" \t");
  return std::string(b == std::string_view::npos ? "" : s.substr(0, b + 1));
}

// Decodes the escape after the backslash at s[i - 1]; false for a \u
// without four hexadecimal digits.
bool DecodeEscape(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size()) return true;  // a final backslash stands for nothing
  char c = s[i++];
  switch (c) {
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u': {
      if (i + 4 > s.size()) return false;
      // The digits are folded in from the left: for 0041, v goes 0, 0, 4, 65, which is A.
      char32_t v = 0;
      for (size_t k = i; k < i + 4; ++k) {
        int d = HexValue(s[k]);
        if (d < 0) return false;
        v = v * 16 + static_cast<char32_t>(d);
      }
      i += 4;
      // A lone surrogate has no UTF-8 form, so the replacement rune takes its place.
      if (v >= 0xD800 && v <= 0xDFFF) v = encoding::kRuneError;
      encoding::AppendRune(out, v);
      return true;
    }
    default:
      encoding::AppendRune(out, static_cast<unsigned char>(c));
      return true;
  }
}

// The key runs to the first blank, colon or equals sign that no backslash precedes, so a\=b = c
// gives key a=b and value c. At most one separator is skipped after it, and later ones belong to
// the value: a==b gives =b. Blanks at the end of the value are kept. A line without a key, such as
// =x, fails.
bool ParseLogicalLine(std::string_view s, std::string& key, std::string& val) {
  size_t i = SkipBlanks(s, 0);
  while (i < s.size() && !PropBlank(s[i]) && s[i] != ':' && s[i] != '=') {
    if (s[i] == '\\') {
      ++i;
      if (!DecodeEscape(s, i, key)) return false;
    } else {
      key += s[i++];
    }
  }
  if (key.empty()) return false;
  i = SkipBlanks(s, i);
  if (i < s.size() && (s[i] == '=' || s[i] == ':')) i = SkipBlanks(s, i + 1);
  while (i < s.size()) {
    if (s[i] == '\\') {
      ++i;
      if (!DecodeEscape(s, i, val)) return false;
    } else {
      val += s[i++];
    }
  }
  return true;
}

bool Continues(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[line.size() - 1 - n] == '\\') ++n;
  return n % 2 == 1;
}

// Reads line by line: comment lines gather in pending until an entry takes them as its doc, a
// blank line settles them as leading or floating, or the text ends and they become trailing. Gives
// nullopt for text that cannot be prepared, a bad escape, a missing key, a continuation with no
// next line and, unless allow_dup, a repeated key.
std::optional<PropFile> ReadProperties(std::string_view data, bool allow_dup,
                                       bool* dup) {
  PreparedText norm;
  if (!buildPrepareText(data, norm)) return std::nullopt;
  std::vector<std::string> lines =
      buildSplitLines(norm.text, norm.endsWithNewline);
  PropFile f;
  std::vector<std::string> pending;
  bool blank = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    size_t first = SkipBlanks(l, 0);
    if (first == l.size()) {
      if (!pending.empty()) {
        if (f.entries.empty() && f.leading.empty()) {
          f.leading = pending;
        } else {
          f.floating = true;
        }
        pending.clear();
      }
      blank = true;
      continue;
    }
    if (l[first] == '#' || l[first] == '!') {
      pending.push_back(RightTrimmed(l));
      continue;
    }
    PropEntry e;
    e.raw_lines.push_back(std::string(l));
    std::string logical(l);
    // A continuation line is taken whole here, so one that is blank or starts with # is part of
    // the value and not a separator or comment. In logical the backslash and the next line's
    // indentation go, while raw_lines keeps both.
    while (Continues(e.raw_lines.back())) {
      if (i + 1 >= lines.size()) return std::nullopt;
      logical.pop_back();
      std::string_view next = lines[++i];
      e.raw_lines.push_back(std::string(next));
      logical += next.substr(SkipBlanks(next, 0));
    }
    if (!ParseLogicalLine(logical, e.key, e.val)) return std::nullopt;
    e.doc = std::move(pending);
    pending.clear();
    e.blank_prev = blank;
    blank = false;
    if (f.by_key.contains(e.key)) {
      if (!allow_dup) return std::nullopt;
      if (dup != nullptr) *dup = true;
    } else {
      f.by_key[e.key] = f.entries.size();
    }
    f.entries.push_back(std::move(e));
  }
  f.trailing = std::move(pending);
  // An empty text counts as ending in a line feed, so an empty side does not make the merge drop
  // the final one.
  f.trailing_newline = norm.endsWithNewline || norm.text.empty();
  return f;
}

// Reads the three texts, gives comments back to the entries they document, checks deletions, then
// lets MergeKeyOrder fix the order and settles each slot. Any nullopt along the way refuses the
// whole merge; nothing is written in part.
std::optional<std::string> MergePropertiesFolded(const MergeInput& in) {
  auto b = ReadProperties(in.base, false, nullptr),
       o = ReadProperties(in.ours, false, nullptr),
       t = ReadProperties(in.theirs, false, nullptr);
  if (!b || !o || !t || b->floating || o->floating || t->floating) {
    return std::nullopt;
  }
  // The entries given their comments back, by side, as base indices.
  std::unordered_set<size_t> back[2];
  for (int i = 0; i < 2; ++i) {
    PropFile& side = i == 0 ? *o : *t;
    // This has to come before the entries are compared: an insertion below a comment takes that
    // comment as its doc when read, and the documented entry would look changed.
    for (size_t j : buildReattachComments(
             b->entries, side.entries, [](const PropEntry& e) { return e.key; },
             [](auto& e) -> auto& { return e.doc; },
             [](auto& e) -> auto& { return e.blank_prev; })) {
      back[i].insert(b->by_key.at(side.entries[j].key));
    }
  }
  auto leading = mergeStringSlice3(b->leading, o->leading, t->leading);
  auto trailing = mergeStringSlice3(b->trailing, o->trailing, t->trailing);
  if (!leading || !trailing) return std::nullopt;
  // An entry one side dropped is gone while the other left it as it was.
  for (const PropEntry& be : b->entries) {
    // A key that both sides dropped passes, as there is no change to lose.
    const PropEntry* oe = o->Find(be.key);
    const PropEntry* te = t->Find(be.key);
    if ((oe == nullptr && te != nullptr && !(*te == be)) ||
        (te == nullptr && oe != nullptr && !(*oe == be))) {
      return std::nullopt;
    }
  }
  auto keys = [](const PropFile& f) {
    std::vector<std::string_view> out;
    out.reserve(f.entries.size());
    for (const PropEntry& e : f.entries) out.push_back(e.key);
    return out;
  };
  const auto order = MergeKeyOrder(keys(*b), keys(*o), keys(*t));
  if (!order) return std::nullopt;
  std::vector<std::pair<PropEntry, KeyedSlot>> merged;
  for (const KeyedSlot& slot : *order) {
    const PropEntry* oe =
        slot.ours == KeyedSlot::kAbsent ? nullptr : &o->entries[slot.ours];
    const PropEntry* te =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t->entries[slot.theirs];
    if (slot.base != KeyedSlot::kAbsent) {
      const PropEntry& be = b->entries[slot.base];
      // Entries are settled whole: a new comment on one side and a new value on the other are two
      // different changes and refuse. Where the sides agree, ours is taken, and with it ours'
      // blank line. oe and te are read unchecked, so a slot with a base index must have both
      // sides' too.
      if (*oe == *te || be == *te) {
        merged.emplace_back(*oe, slot);
      } else if (be == *oe) {
        merged.emplace_back(*te, slot);
      } else {
        return std::nullopt;
      }
    } else if (oe != nullptr && te != nullptr) {
      if (!(*oe == *te)) return std::nullopt;
      merged.emplace_back(*oe, slot);
    } else {
      merged.emplace_back(oe != nullptr ? *oe : *te, slot);
    }
  }
  auto placed = KeepInsertionsBelowComments(
      std::move(merged), back[0], back[1], [](PropEntry& from, PropEntry& to) {
        buildMoveComments(
            from, to, [](PropEntry & e) -> auto& { return e.doc; },
            [](PropEntry & e) -> auto& { return e.blank_prev; });
      });
  if (!placed) return std::nullopt;
  std::vector<const PropEntry*> kept;
  for (const PropEntry& e : *placed) kept.push_back(&e);
  std::string out;
  for (const std::string& l : *leading) out += l + "\n";
  // Without this blank line the next reading would take the leading comments as the first entry's
  // doc.
  if (!kept.empty() && !leading->empty()) out += "\n";
  for (size_t i = 0; i < kept.size(); ++i) {
    // A run of blank lines comes back as one. The first entry's flag is ignored, because the line
    // after the leading comments is already written.
    if (i > 0 && kept[i]->blank_prev) out += "\n";
    for (const std::string& l : kept[i]->doc) out += l + "\n";
    for (const std::string& l : kept[i]->raw_lines) out += l + "\n";
  }
  if (!trailing->empty()) {
    if (!out.empty()) out += "\n";
    for (const std::string& l : *trailing) out += l + "\n";
  }
  // Each line was written with a line feed, so the last one is taken off only when none of the
  // three texts ended in one.
  if (!b->trailing_newline && !o->trailing_newline && !t->trailing_newline &&
      !out.empty()) {
    out.pop_back();
  }
  // The result must read back under the same strict rules, repeated keys included, or it is
  // refused.
  if (!ReadProperties(out, false, nullptr)) return std::nullopt;
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeProperties(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergePropertiesFolded({in.path, in.extension, b, o, t});
      });
}

// Duplicates are allowed while reading here, so that they can be counted against the base. A base
// that does not read gives nothing to compare with, and the merged text passes.
Verdict validatePropertiesMerged(const MergeInput& in,
                                 std::string_view merged) {
  auto b = ReadProperties(in.base, true, nullptr);
  if (!b) return Verdict::Valid();
  auto m = ReadProperties(merged, true, nullptr);
  if (!m) {
    // Bad syntax is blamed on the merge only when both sides read; otherwise it may have come from
    // a side.
    if (ReadProperties(in.ours, true, nullptr) &&
        ReadProperties(in.theirs, true, nullptr)) {
      return Verdict::Invalid(
          "properties: merged output has invalid .properties syntax");
    }
    return Verdict::Valid();
  }
  std::map<std::string, int> bc, mc;
  for (const PropEntry& e : b->entries) ++bc[e.key];
  for (const PropEntry& e : m->entries) ++mc[e.key];
  for (const auto& [key, n] : mc) {
    // A key twice in the base may stay twice but not become three times. mc is sorted, so the
    // smallest such key is the one reported.
    if (n > 1 && n > bc[key]) {
      return Verdict::Invalid("properties: duplicate key " +
                              encoding::Quote(key));
    }
  }
  return Verdict::Valid();
}

}  // namespace

const KindRow kPropertiesRow = {FileKind::kProperties,
                                mergeProperties,
                                validatePropertiesMerged,
                                kRendersBlankLines,
                                nullptr,
                                kDefaultMaxNesting,
                                nullptr,
                                nullptr,
                                HashOrBangCommentLine};

}  // namespace vn::merge
