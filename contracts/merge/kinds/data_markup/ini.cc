// INI files (.ini, .cfg): sections match by name and entries by key, each
// compared as whole lines with the comment lines above it; the result is
// written in a fixed layout and read again. A floating comment (one a blank
// line separates from what follows) is never dropped and the entries before
// the first header never end up after a header: where the layout would do
// either, the merge refuses.
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace {

// One key with its value and the comments directly above it, the unit in which a section is
// merged.
struct IniEntry {
  // The spelling as written. It counts in the comparison, so changing Key to key is a change even
  // though both have one id.
  std::string key;
  // The key in lower case: readers of these files (Python's configparser
  // among them) take keys that differ only in case as one key.
  std::string id;
  // The key's line first, then its continuation lines, each with its indentation kept and its
  // trailing blanks cut.
  std::vector<std::string> raw_lines;
  std::vector<std::string> doc;
  // Whether a blank line came after the previous header or entry, above this entry's comments if
  // it has some.
  bool blank_prev = false;
  size_t indent = 0;

  // blank_prev is left out, so a side that just added or removed a blank line above an entry did
  // not change it. A new indentation still counts, because raw_lines holds it.
  bool operator==(const IniEntry& o) const {
    return key == o.key && raw_lines == o.raw_lines && doc == o.doc;
  }
};

// A header with its entries. The section with an empty name and no header holds the entries that
// stand before the first header.
struct IniSection {
  std::string name;
  std::string raw_header;
  std::vector<std::string> header_doc;
  std::vector<IniEntry> entries;
  bool blank_prev = false;
  // A comment with a blank line below it was read in this section. Its text is not kept, so a
  // section with this flag cannot be written out again.
  bool floating = false;
  bool dup_key = false;
  // The first entry of each id, as read (a merged section has none).
  std::unordered_map<std::string, size_t> by_id;

  // The pointer goes into entries and is valid while that vector does not grow; null when no entry
  // has the id.
  const IniEntry* Find(const std::string& id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : &entries[it->second];
  }
  // floating and blank_prev are not compared, so two equal sections can still differ in a floating
  // comment. That is why MergeINIFolded looks at floating again on the finished list.
  bool operator==(const IniSection& o) const {
    return name == o.name && raw_header == o.raw_header &&
           header_doc == o.header_doc && entries == o.entries;
  }
};

struct IniFile {
  // leading is the first comment block when a blank line closes it before any header or entry;
  // trailing holds the comments still waiting when the text ends.
  std::vector<std::string> leading, trailing;
  // Shared, so that by_name points to the same sections and a merge can put a side's section in
  // its result without copying it.
  std::vector<std::shared_ptr<IniSection>> sections;
  // Set for a second floating comment block ahead of all headers and entries, when there is no
  // section yet to carry the flag.
  bool floating_top = false;
  bool dup_section = false;
  std::string dup_section_name;
  bool trailing_newline = false;
  // The first section of each name, as read.
  std::unordered_map<std::string, std::shared_ptr<IniSection>> by_name;

  std::shared_ptr<IniSection> Find(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  }
};

std::string_view TrimBlanks(std::string_view s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::string RightTrimmed(std::string_view s) {
  size_t b = s.find_last_not_of(" \t");
  return std::string(b == std::string_view::npos ? "" : s.substr(0, b + 1));
}

// Takes a line already trimmed on both ends. "[ a ] ; note" gives "a", while "[a] x", "[]" and
// "[a[b]" give nothing.
std::optional<std::string> SectionHeader(std::string_view t) {
  if (t.size() < 3 || t[0] != '[') return std::nullopt;
  size_t close = t.find(']');
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  std::string_view name = TrimBlanks(t.substr(1, close - 1));
  if (name.empty() || name.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view after = TrimBlanks(t.substr(close + 1));
  if (!after.empty() && after[0] != '#' && after[0] != ';') return std::nullopt;
  return std::string(name);
}

// The first '=' or ':' ends the key, so "port: 81" gives "port" and "a:b=c" gives "a". A line with
// no separator, or with nothing before it, has no key.
std::optional<std::string> SplitKey(std::string_view line) {
  size_t a = line.find_first_not_of(" \t");
  if (a == std::string_view::npos) return std::nullopt;
  line = line.substr(a);
  if (line[0] == '#' || line[0] == ';' || line[0] == '[') return std::nullopt;
  size_t sep = line.find_first_of("=:");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view key = TrimBlanks(line.substr(0, sep));
  if (key.empty() || key.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(key);
}

size_t LeadingBlanks(std::string_view s) {
  size_t n = s.find_first_not_of(" \t");
  return n == std::string_view::npos ? s.size() : n;
}

// Reads line by line, holding comments in pending until the next header or entry takes them or a
// blank line sets them afloat. One line that fits no form fails the whole text. The merge passes
// false for allow_repeats, since it matches by name and needs each to be unique; the validator
// passes true so that it can count the repeats.
std::optional<IniFile> ReadINI(std::string_view data, bool allow_repeats) {
  PreparedText norm;
  if (!buildPrepareText(data, norm)) return std::nullopt;
  std::vector<std::string> lines =
      buildSplitLines(norm.text, norm.endsWithNewline);
  IniFile f;
  // Joins the file's sections with its first entry, so a text that starts with a header has no
  // unnamed section.
  auto unnamed = std::make_shared<IniSection>();
  bool unnamed_joined = false;
  IniSection* cur = unnamed.get();
  std::vector<std::string> pending;
  bool blank = false;
  bool anything = false;  // a header or entry read
  for (const std::string& line : lines) {
    std::string_view t = TrimBlanks(line);
    if (t.empty()) {
      if (!pending.empty()) {
        if (!anything && f.leading.empty()) {
          f.leading = pending;
        } else if (!cur->name.empty() || unnamed_joined) {
          cur->floating = true;
        } else {
          f.floating_top = true;
        }
        pending.clear();
      }
      blank = true;
      continue;
    }
    // Comments and headers are recognised before continuation lines, so an indented '#' or '['
    // line below a value does not become part of that value.
    if (t[0] == '#' || t[0] == ';') {
      pending.push_back(RightTrimmed(line));
      continue;
    }
    if (t[0] == '[') {
      auto name = SectionHeader(t);
      if (!name) return std::nullopt;
      bool repeat = f.by_name.contains(*name);
      if (repeat) {
        if (!allow_repeats) return std::nullopt;
        if (!f.dup_section) f.dup_section_name = *name;
        f.dup_section = true;
      }
      auto s = std::make_shared<IniSection>();
      s->name = *name;
      s->raw_header = RightTrimmed(line);
      // A vector that was moved from has no specified content, hence the clear that follows.
      s->header_doc = std::move(pending);
      s->blank_prev = blank;
      pending.clear();
      blank = false;
      anything = true;
      cur = s.get();
      f.by_name.try_emplace(*name, s);
      f.sections.push_back(std::move(s));
      continue;
    }
    size_t indent = LeadingBlanks(line);
    // With "x = 1" at indent 0, a next line "  more" at indent 2 belongs to x, even if it contains
    // a separator. After a blank line or a comment the same line has to be an entry of its own,
    // and one without a key fails the read.
    if (!cur->entries.empty() && indent > cur->entries.back().indent &&
        !blank && pending.empty()) {
      cur->entries.back().raw_lines.push_back(RightTrimmed(line));
      continue;
    }
    auto key = SplitKey(line);
    if (!key) return std::nullopt;
    IniEntry e;
    e.key = *key;
    e.id = e.key;
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : e.id) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    e.raw_lines = {RightTrimmed(line)};
    e.doc = std::move(pending);
    e.blank_prev = blank;
    e.indent = indent;
    pending.clear();
    blank = false;
    anything = true;
    // The size before the push is the index the entry is about to get. On a repeat the map keeps
    // the first one.
    if (!cur->by_id.try_emplace(e.id, cur->entries.size()).second) {
      if (!allow_repeats) return std::nullopt;
      cur->dup_key = true;
    }
    if (cur == unnamed.get() && !unnamed_joined) {
      unnamed_joined = true;
      f.sections.insert(f.sections.begin(), unnamed);
      // SectionHeader does not return an empty name, so this key cannot clash with a real section.
      f.by_name.try_emplace("", unnamed);
    }
    cur->entries.push_back(std::move(e));
  }
  f.trailing = std::move(pending);
  f.trailing_newline = norm.endsWithNewline || lines.empty();
  return f;
}

// Picks the side that changed: 1, 1, 2 gives 2 and 1, 2, 2 gives 2, while 1, 2, 3 is a conflict
// and gives nothing.
template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

// The base indices of the entries of a section to which a side gave back
// the comments its insertions took (buildReattachComments).
using GivenBack = std::unordered_set<size_t>;

// The views point into the section's entries, which must outlive the list.
std::vector<std::string_view> EntryIds(const IniSection& s) {
  std::vector<std::string_view> out;
  out.reserve(s.entries.size());
  for (const IniEntry& e : s.entries) out.push_back(e.id);
  return out;
}

// The accessors return references so that the helper works on the entries' own fields and not on
// copies.
void MoveEntryComments(IniEntry& from, IniEntry& to) {
  buildMoveComments(
      from, to, [](IniEntry & e) -> auto& { return e.doc; },
      [](IniEntry & e) -> auto& { return e.blank_prev; });
}

// Returns null on a conflict. o and t are the sections op and tp point to; the pointers are passed
// along so that a side taken whole is returned without a copy.
std::shared_ptr<IniSection> MergeSection(const IniSection& b,
                                         const IniSection& o,
                                         const IniSection& t,
                                         const std::shared_ptr<IniSection>& op,
                                         const std::shared_ptr<IniSection>& tp,
                                         const GivenBack& back_o,
                                         const GivenBack& back_t) {
  if (o == t || b == t) return op;
  if (b == o) return tp;
  // Checked after the shortcuts, because a rebuild is needed from here on. A floating section that
  // a shortcut returned is caught by the caller.
  if (b.floating || o.floating || t.floating) return nullptr;
  auto header = Choose(b.raw_header, o.raw_header, t.raw_header);
  auto doc = mergeStringSlice3(b.header_doc, o.header_doc, t.header_doc);
  if (!header || !doc) return nullptr;
  auto out = std::make_shared<IniSection>();
  out->name = b.name;
  out->raw_header = *header;
  out->header_doc = *doc;
  out->blank_prev = b.blank_prev || o.blank_prev || t.blank_prev;
  // An entry one side dropped is gone while the other left it as it was.
  for (const IniEntry& be : b.entries) {
    const IniEntry* oe = o.Find(be.id);
    const IniEntry* te = t.Find(be.id);
    if ((oe == nullptr && te != nullptr && !(*te == be)) ||
        (te == nullptr && oe != nullptr && !(*oe == be))) {
      return nullptr;
    }
  }
  const auto order = MergeKeyOrder(EntryIds(b), EntryIds(o), EntryIds(t));
  if (!order) return nullptr;
  std::vector<std::pair<IniEntry, KeyedSlot>> merged;
  for (const KeyedSlot& slot : *order) {
    const IniEntry* oe =
        slot.ours == KeyedSlot::kAbsent ? nullptr : &o.entries[slot.ours];
    const IniEntry* te =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t.entries[slot.theirs];
    if (slot.base != KeyedSlot::kAbsent) {
      // Both sides are dereferenced, so this relies on a slot with a base index having an index
      // for ours and theirs too. Entries are chosen whole: a comment edited by ours and a value
      // edited by theirs make three different entries and a conflict.
      auto e = Choose(b.entries[slot.base], *oe, *te);
      if (!e) return nullptr;
      merged.emplace_back(std::move(*e), slot);
    } else if (oe != nullptr && te != nullptr) {
      // With "Key = 1" and "key = 2" added, both have the id "key" and share a slot, but they
      // differ, so the merge refuses.
      if (!(*oe == *te)) return nullptr;
      merged.emplace_back(*oe, slot);
    } else {
      merged.emplace_back(oe != nullptr ? *oe : *te, slot);
    }
  }
  auto entries = KeepInsertionsBelowComments(std::move(merged), back_o, back_t,
                                             MoveEntryComments);
  if (!entries) return nullptr;
  out->entries = std::move(*entries);
  return out;
}

// Ends every line with a newline. Blank lines are not copied but set: one before each named
// section unless it opens the text, and one before a later entry whose blank_prev is set.
std::string RenderINI(const std::vector<std::string>& leading,
                      const std::vector<std::shared_ptr<IniSection>>& sections,
                      const std::vector<std::string>& trailing) {
  std::string out;
  for (const std::string& l : leading) out += l + "\n";
  for (const auto& s : sections) {
    if (!out.empty() && (!s->name.empty() || s->blank_prev)) out += "\n";
    for (const std::string& l : s->header_doc) out += l + "\n";
    if (!s->raw_header.empty()) out += s->raw_header + "\n";
    for (size_t i = 0; i < s->entries.size(); ++i) {
      const IniEntry& e = s->entries[i];
      if (i > 0 && e.blank_prev) out += "\n";
      for (const std::string& l : e.doc) out += l + "\n";
      for (const std::string& l : e.raw_lines) out += l + "\n";
    }
  }
  if (!trailing.empty()) {
    if (!out.empty()) out += "\n";
    for (const std::string& l : trailing) out += l + "\n";
  }
  return out;
}

std::optional<std::string> MergeINIFolded(const MergeInput& in) {
  auto b = ReadINI(in.base, false), o = ReadINI(in.ours, false),
       t = ReadINI(in.theirs, false);
  if (!b || !o || !t || b->floating_top || o->floating_top || t->floating_top) {
    return std::nullopt;
  }
  auto leading = mergeStringSlice3(b->leading, o->leading, t->leading);
  auto trailing = mergeStringSlice3(b->trailing, o->trailing, t->trailing);
  if (!leading || !trailing) return std::nullopt;
  // The entries given their comments back, by section and side.
  std::unordered_map<std::string, GivenBack> back[2];
  for (int i = 0; i < 2; ++i) {
    for (const auto& s : (i == 0 ? o : t)->sections) {
      auto bs = b->Find(s->name);
      if (!bs) continue;
      // This must come before the sections are compared: the helper gets the sides' comments by
      // reference, and comments count in equality. The indices it returns are positions in the
      // side, turned into base positions through the id, so they must belong to entries that base
      // has too.
      for (size_t j : buildReattachComments(
               bs->entries, s->entries, [](const IniEntry& e) { return e.id; },
               [](auto& e) -> auto& { return e.doc; },
               [](auto& e) -> auto& { return e.blank_prev; })) {
        back[i][s->name].insert(bs->by_id.at(s->entries[j].id));
      }
    }
  }
  // A section one side dropped is gone while the other left it as it was.
  for (const auto& bs : b->sections) {
    auto os = o->Find(bs->name);
    auto ts = t->Find(bs->name);
    if ((!os && ts && !(*ts == *bs)) || (!ts && os && !(*os == *bs))) {
      return std::nullopt;
    }
  }
  auto names = [](const IniFile& f) {
    std::vector<std::string_view> out;
    for (const auto& s : f.sections) out.push_back(s->name);
    return out;
  };
  const auto order = MergeKeyOrder(names(*b), names(*o), names(*t));
  if (!order) return std::nullopt;
  std::vector<std::shared_ptr<IniSection>> out;
  // The lambda below returns a reference, so sections with nothing given back need a lasting empty
  // set to refer to.
  const GivenBack none;
  for (const KeyedSlot& slot : *order) {
    const auto os =
        slot.ours == KeyedSlot::kAbsent ? nullptr : o->sections[slot.ours];
    const auto ts =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : t->sections[slot.theirs];
    if (slot.base != KeyedSlot::kAbsent) {
      const auto& bs = b->sections[slot.base];
      auto in = [&](int side) -> const GivenBack& {
        auto it = back[side].find(bs->name);
        return it == back[side].end() ? none : it->second;
      };
      auto m = MergeSection(*bs, *os, *ts, os, ts, in(0), in(1));
      if (!m) return std::nullopt;
      out.push_back(m);
    } else if (os && ts) {
      if (!(*os == *ts)) return std::nullopt;
      out.push_back(os);
    } else {
      out.push_back(os ? os : ts);
    }
  }
  // The writing keeps no text of a floating comment, and entries before the
  // first header must stay before it.
  for (size_t i = 0; i < out.size(); ++i) {
    // An unnamed section further down would be written without a header, and its entries would
    // read as part of the section above.
    if (out[i]->floating || (i > 0 && out[i]->name.empty())) {
      return std::nullopt;
    }
  }
  std::string text = RenderINI(*leading, out, *trailing);
  // The final newline goes when all three texts lack it; one text that has it is enough to keep
  // it.
  if (!b->trailing_newline && !o->trailing_newline && !t->trailing_newline &&
      !text.empty()) {
    text.pop_back();
  }
  // Reading the result back with repeats refused catches a merge that would bring in a second
  // section or key of one name.
  if (!ReadINI(text, false)) return std::nullopt;
  return text;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeINI(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeINIFolded({in.path, in.extension, b, o, t});
      });
}

// A fault counts against the merge when the inputs did not have it: an unreadable base ends the
// check as valid, and unreadable output is reported if both sides could be read.
Verdict validateINIMerged(const MergeInput& in, std::string_view merged) {
  auto b = ReadINI(in.base, true);
  if (!b) return Verdict::Valid();
  auto m = ReadINI(merged, true);
  if (!m) {
    if (ReadINI(in.ours, true) && ReadINI(in.theirs, true)) {
      return Verdict::Invalid("ini: merged output has invalid INI syntax");
    }
    return Verdict::Valid();
  }
  if (!b->dup_section && m->dup_section) {
    return Verdict::Invalid("ini: duplicate section [" + m->dup_section_name +
                            "]");
  }
  // Repeated sections add up, so two [a] sections with an x each give 2 for "a.x".
  auto counts = [](const IniFile& f) {
    std::map<std::string, int> c;
    for (const auto& s : f.sections) {
      for (const IniEntry& e : s->entries) ++c[s->name + "." + e.id];
    }
    return c;
  };
  auto bc = counts(*b);
  for (const auto& [name, n] : counts(*m)) {
    // A key that base lacks counts as 0 there. One port in base against port and Port in the
    // merged text is 2 over 1 and is reported.
    if (n > 1 && n > bc[name]) {
      return Verdict::Invalid("ini: duplicate key " + encoding::Quote(name));
    }
  }
  return Verdict::Valid();
}

}  // namespace

// The row is filled by position, so the null entries keep the later ones in their places.
const KindRow kINIRow = {FileKind::kINI,
                         mergeINI,
                         validateINIMerged,
                         kRendersLineEnds | kRendersBlankLines,
                         nullptr,
                         kDefaultMaxNesting,
                         nullptr,
                         nullptr,
                         SemicolonOrHashCommentLine};

}  // namespace vn::merge
