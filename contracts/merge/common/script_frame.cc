#include "contracts/merge/common/script_frame.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <unordered_map>

#include "contracts/merge/common/source.h"
#include "contracts/merge/common/uncounted.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

constexpr std::string_view kSpace = " \t\n";

bool BlankText(std::string_view s) { return encoding::TrimSpace(s).empty(); }

// The text's non-blank lines, each trimmed at its end, one after another.
std::string SolidLines(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!BlankText(line)) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
      }
      out.append(line);
      out.push_back('\n');
    }
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// Whether every non-blank line of a directive block belongs to one of its
// items: a line of no item has no place in a block rebuilt from its items.
bool BlockCovered(const ScriptPrefix& p) {
  std::string items;
  for (const systemsDecl& d : p.items) items += d.src + "\n";
  return SolidLines(p.text) == SolidLines(items);
}

std::optional<std::string> MergeLines(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs) {
  diffutil::Merge3Result r =
      diffutil::Merge3WithHunks(base, ours, theirs, "ours", "theirs");
  if (!r.hunks.empty()) return std::nullopt;
  return std::move(r.merged);
}

std::optional<std::string> MergeBlock(const ScriptLang& lang,
                                      const ScriptPrefix& b,
                                      const ScriptPrefix& o,
                                      const ScriptPrefix& t) {
  if (b.text == o.text) return t.text;
  if (b.text == t.text || o.text == t.text) return o.text;
  if (!BlockCovered(b) || !BlockCovered(o) || !BlockCovered(t)) {
    return std::nullopt;
  }
  return ScriptMergeBlockItems({b.text, o.text, t.text}, b.items, o.items,
                               t.items, lang.blockItems);
}

// The items as they stand in their block's text, each found after the one
// before it (start -1 where it is not), so that the gaps between them are
// read from the block whatever text their offsets count in.
std::vector<systemsDecl> PlacedInBlock(std::string_view block,
                                       const std::vector<systemsDecl>& items) {
  std::vector<systemsDecl> out = items;
  size_t at = 0;
  for (systemsDecl& d : out) {
    const size_t found = block.find(d.src, at);
    d.start = found == std::string_view::npos ? -1 : static_cast<int>(found);
    if (found != std::string_view::npos) at = found + d.src.size();
  }
  return out;
}

// A side the validator may need parsed, parsed at most once.
struct Lazy {
  const ScriptLang* lang;
  std::string_view path;
  std::string_view text;
  int state = 0;  // 0 not yet, 1 parsed, -1 failed
  // The parse once there is one: its own, or one made before it.
  const ScriptParsed* parsed = nullptr;
  ScriptParsed own;

  bool Parse() {
    if (state == 0) {
      state = lang->parse(text, path, own) ? 1 : -1;
      parsed = &own;
    }
    return state == 1;
  }
};

// Why a merged text whose names the parser cannot count is refused, for a
// kind that refuses it; "" passes it.
std::string Unread(const ScriptLang& lang, std::string_view what) {
  if (!lang.refuseUnread) return "";
  return UncountedReason(lang.name, what);
}

// The validator's steps from the lexer on, over normalised texts; unvouched
// is set where the merged text is none of the sides.
std::string ValidateTexts(const ScriptLang& lang, Lazy& base, Lazy& merged,
                          const std::function<bool()>& sidesParse,
                          bool unvouched) {
  const std::string prefix = std::string(lang.name) + ": ";
  // A text that parses has lexed: the parser runs the lexer first.
  bool baseParses = base.Parse();
  if (lang.lexStep && !baseParses && !lang.lex(base.text, base.path)) {
    return unvouched ? Unread(lang, "the base") : "";
  }
  if (!merged.Parse()) {
    if (lang.lexStep && !lang.lex(merged.text, merged.path)) {
      return std::string(lang.lexReason);
    }
    if (!baseParses) return unvouched ? Unread(lang, "the base") : "";
    if (sidesParse && !sidesParse()) {
      return unvouched ? Unread(lang, "a side") : "";
    }
    return std::string(lang.parseReason);
  }
  if (!baseParses) return unvouched ? Unread(lang, "the base") : "";
  if (lang.precount != nullptr) {
    auto r =
        lang.precount(*base.parsed, *merged.parsed, base.text, merged.text);
    if (r) return *r;
  }
  std::vector<std::string> b, m;
  lang.count(*base.parsed, base.text, b);
  lang.count(*merged.parsed, merged.text, m);
  std::string dup = ScriptSmallestDuplicate(std::move(b), std::move(m));
  if (dup.empty()) return "";
  return std::string(lang.dupReason) + encoding::Quote(dup);
}

}  // namespace

std::string ScriptDeclSep(std::string_view text,
                          const std::vector<systemsDecl>& d) {
  if (d.size() < 2) return "\n\n";
  std::string_view src = d[0].src;
  size_t keep = src.find_last_not_of(" \t\n");
  size_t from = d[0].start + (keep == std::string_view::npos ? 0 : keep + 1);
  size_t to = std::min<size_t>(d[1].start, text.size());
  int feeds = 0;
  for (size_t i = from; i < to; ++i) feeds += text[i] == '\n';
  return feeds <= 1 ? "\n" : "\n\n";
}

std::optional<std::string> ScriptJoinDecls(
    const std::vector<systemsDecl>& decls, const ScriptSides& texts,
    const std::vector<systemsDecl>& b, const std::vector<systemsDecl>& o,
    const std::vector<systemsDecl>& t, std::string_view separator) {
  if (decls.empty()) return "";
  using Gaps = NeighbourGaps<std::string_view>;
  const Gaps gb = SeparatorsOf(texts.base, b), go = SeparatorsOf(texts.ours, o),
             gt = SeparatorsOf(texts.theirs, t);
  const std::string sep =
      separator.empty() ? ScriptDeclSep(texts.base, b) : std::string(separator);
  std::string out;
  for (size_t i = 0; i < decls.size(); ++i) {
    if (i > 0) {
      bool found = false;
      const std::optional<std::string_view> gap = Gaps::Choose(
          gb, go, gt, decls[i - 1].key, decls[i].key, decls[i].src, found);
      if (found && !gap) return std::nullopt;
      out.append(found ? *gap : std::string_view(sep));
    }
    out.append(TrimTrailingLineSpace(decls[i].src));
  }
  out.push_back('\n');
  return out;
}

std::optional<std::string> ScriptMergeBlockItems(
    const ScriptSides& raw, const std::vector<systemsDecl>& b,
    const std::vector<systemsDecl>& o, const std::vector<systemsDecl>& t,
    ScriptContainerFunc container) {
  if (raw.base == raw.ours) return std::string(raw.theirs);
  if (raw.base == raw.theirs || raw.ours == raw.theirs) {
    return std::string(raw.ours);
  }
  auto merged = container == nullptr ? mergeSystemsDecls(b, o, t)
                                     : mergeSystemsDecls(b, o, t, container);
  if (!merged) return std::nullopt;
  if (merged->empty()) return std::string();
  return ScriptJoinDecls(*merged, raw, PlacedInBlock(raw.base, b),
                         PlacedInBlock(raw.ours, o),
                         PlacedInBlock(raw.theirs, t), "\n");
}

namespace {

bool MixedEndings(std::string_view base) {
  for (size_t i = base.find('\n'); i != std::string_view::npos;
       i = base.find('\n', i + 1)) {
    if (i == 0 || base[i - 1] != '\r') return true;
  }
  return false;
}

}  // namespace

std::string ScriptSmallestDuplicate(std::vector<std::string> base,
                                    std::vector<std::string> merged) {
  std::sort(merged.begin(), merged.end());
  std::sort(base.begin(), base.end());
  for (size_t i = 0; i < merged.size();) {
    size_t j = i;
    while (j < merged.size() && merged[j] == merged[i]) ++j;
    if (!merged[i].empty() && j - i > 1) {
      auto [lo, hi] = std::equal_range(base.begin(), base.end(), merged[i]);
      if (static_cast<size_t>(hi - lo) < j - i) return merged[i];
    }
    i = j;
  }
  return "";
}

bool ScriptTextKeyedConflict(const std::vector<systemsDecl>& base,
                             const std::vector<systemsDecl>& ours,
                             const std::vector<systemsDecl>& theirs,
                             std::span<const std::string_view> prefixes) {
  using Keys = std::set<std::string_view>;
  for (std::string_view p : prefixes) {
    auto keys = [&](const std::vector<systemsDecl>& l) {
      Keys k;
      for (const systemsDecl& d : l) {
        if (d.key.starts_with(p)) k.insert(d.key);
      }
      return k;
    };
    Keys b = keys(base), o = keys(ours), t = keys(theirs);
    auto minus = [](const Keys& x, const Keys& y) {
      Keys out;
      std::set_difference(x.begin(), x.end(), y.begin(), y.end(),
                          std::inserter(out, out.end()));
      return out;
    };
    Keys o_removed = minus(b, o), t_removed = minus(b, t);
    Keys o_added = minus(o, b), t_added = minus(t, b);
    Keys both_removed;
    std::set_intersection(o_removed.begin(), o_removed.end(), t_removed.begin(),
                          t_removed.end(),
                          std::inserter(both_removed, both_removed.end()));
    if (both_removed.empty() || (o_added.empty() && t_added.empty())) continue;
    // The same change on both sides is no conflict.
    if (o_removed == t_removed && o_added == t_added) continue;
    return true;
  }
  return false;
}

void ScriptCountKeys(const std::vector<systemsDecl>& decls,
                     std::string_view prefix, std::vector<std::string>& out) {
  for (const systemsDecl& d : decls) {
    if (d.key.starts_with(prefix)) out.push_back(d.key);
  }
}

void ScriptCountSymbols(const std::vector<systemsDecl>& decls,
                        std::vector<std::string>& out) {
  for (const systemsDecl& d : decls) {
    for (const std::string& s : d.symbols) out.push_back(s);
  }
}

systemsDecl ScriptItem(std::string_view text,
                       const std::vector<scriptLineSpan>& lines, int first,
                       int last, std::string key,
                       std::vector<std::string> symbols) {
  systemsDecl d;
  d.start = lines[first].start;
  d.end = lines[last].end;
  d.src = std::string(text.substr(d.start, d.end - d.start));
  d.normSrc = normalizeSystemsSrc(d.src);
  d.key = std::move(key);
  d.symbols = std::move(symbols);
  return d;
}

AttachedPolicy ScriptAttachedPolicy(const ScriptLang& lang) {
  return [&lang](std::string_view lines, const systemsDecl& owner) {
    if (lang.commentLine == nullptr) return AttachedLines::kRefuse;
    // A side that inserts definitions between a definition and the comment
    // above it put them where the comment now stands over the first of
    // them: giving the comment back to its definition writes them above it
    // instead, away from where that side put them, so this refuses.
    for (const scriptLineSpan& l : scriptSplitLines(lines)) {
      if (!BlankText(l.text) && lang.commentLine(l.text)) {
        return AttachedLines::kRefuse;
      }
    }
    // Lines that only name their definition (its own spec) mean it
    // wherever they stand, so they go back to it.
    return lang.namesOwner != nullptr && lang.namesOwner(lines, owner)
               ? AttachedLines::kReturn
               : AttachedLines::kRefuse;
  };
}

std::string ScriptToCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

void ScriptReadBase(const ScriptLang& lang, std::string_view path,
                    std::string_view base, ScriptBase& read) {
  read.text = scriptNormSingle(WithoutBOM(base));
  read.parses = read.text && lang.parse(*read.text, path, read.parsed);
}

std::string ScriptValidate(const ScriptLang& lang, std::string_view path,
                           const ScriptBase& base_read, std::string_view ours,
                           std::string_view theirs, std::string_view merged) {
  ours = WithoutBOM(ours);
  theirs = WithoutBOM(theirs);
  merged = WithoutBOM(merged);
  // A side as it stands holds no name the merge bound twice.
  const bool unvouched = merged != ours && merged != theirs;
  if (!base_read.text) return unvouched ? Unread(lang, "the base") : "";
  std::optional<std::string> m = scriptNormSingle(merged);
  if (!m)
    return std::string(lang.name) + ": merged output is not valid UTF-8 text";
  Lazy lb{&lang, path, *base_read.text, base_read.parses ? 1 : -1,
          &base_read.parsed};
  Lazy lm{&lang, path, *m};
  std::function<bool()> sides = [&] {
    std::optional<std::string> o = scriptNormSingle(ours);
    std::optional<std::string> t = scriptNormSingle(theirs);
    if (!o || !t) return false;
    ScriptParsed po, pt;
    return lang.parse(*o, path, po) && lang.parse(*t, path, pt);
  };
  return ValidateTexts(lang, lb, lm, lang.lexStep ? sides : nullptr, unvouched);
}

namespace {

// One version's parts as the frame writes them, as views of its text: its
// leading sections, then its body (the line merge) or its declarations and
// its footer (the merge by key). A part that is blank, or that does not
// stand in the text where the one before it ends (white space between),
// is empty, and no gap is read around it.
std::vector<std::string_view> PartViews(std::string_view text,
                                        const ScriptParsed& p, bool keyed) {
  std::vector<std::string_view> out;
  size_t at = 0;
  auto locate = [&](std::string_view s) -> std::string_view {
    const size_t sa = s.find_first_not_of(kSpace);
    const size_t ta = text.find_first_not_of(kSpace, at);
    if (sa == std::string_view::npos || ta == std::string_view::npos) return {};
    s.remove_prefix(sa);
    if (text.compare(ta, s.size(), s) != 0) return {};
    at = ta + s.size();
    return text.substr(ta, s.size());
  };
  for (const ScriptPrefix& x : p.prefix) out.push_back(locate(x.text));
  if (!keyed) {
    const size_t from = std::max<size_t>(at, p.bodyOffset);
    out.push_back(from <= text.size() ? text.substr(from) : "");
    return out;
  }
  auto stands = [&](const systemsDecl& d) {
    return d.start >= 0 && static_cast<size_t>(d.start) >= at &&
           static_cast<size_t>(d.start) + d.src.size() <= text.size() &&
           text.compare(static_cast<size_t>(d.start), d.src.size(), d.src) == 0;
  };
  if (!p.decls.empty() && stands(p.decls.front()) && stands(p.decls.back())) {
    const size_t from = static_cast<size_t>(p.decls.front().start);
    at = static_cast<size_t>(p.decls.back().start) + p.decls.back().src.size();
    out.push_back(text.substr(from, at - from));
  } else {
    out.push_back({});
  }
  out.push_back(locate(p.footer));
  return out;
}

// The merged text from its parts, with the gaps the versions set between
// them.
std::optional<std::string> JoinParts(const std::vector<std::string>& parts,
                                     const ScriptSides& texts,
                                     const ScriptParsed& pb,
                                     const ScriptParsed& po,
                                     const ScriptParsed& pt, bool keyed) {
  const PartGaps gb = GapsBetween(texts.base, PartViews(texts.base, pb, keyed)),
                 go = GapsBetween(texts.ours, PartViews(texts.ours, po, keyed)),
                 gt = GapsBetween(texts.theirs,
                                  PartViews(texts.theirs, pt, keyed));
  const PartGaps* const gaps[3] = {&gb, &go, &gt};
  return scriptAssembleSections(parts, gaps);
}

}  // namespace

std::optional<std::string> ScriptMergeParsed(const ScriptLang& lang,
                                             const ScriptSides& texts,
                                             const ScriptParsed& pb,
                                             const ScriptParsed& po,
                                             const ScriptParsed& pt,
                                             const ScriptAccept& accept) {
  if (pb.refuse || po.refuse || pt.refuse) return std::nullopt;
  if (lang.sameImperative &&
      (po.imperative != pb.imperative || pt.imperative != pb.imperative)) {
    return std::nullopt;
  }
  if (po.prefix.size() != pb.prefix.size() ||
      pt.prefix.size() != pb.prefix.size()) {
    return std::nullopt;
  }
  // A directive or declaration both sides moved into definitions of their
  // own (require Logger into two new modules) is gone from every list of
  // both and would stand twice in the merge, by lines or by keys alike.
  auto all_items = [](const ScriptParsed& p) {
    std::vector<const systemsDecl*> out;
    for (const ScriptPrefix& x : p.prefix) {
      for (const systemsDecl& d : x.items) out.push_back(&d);
    }
    for (const systemsDecl& d : p.decls) out.push_back(&d);
    return out;
  };
  if (declMovedApart(all_items(pb), all_items(po), all_items(pt))) {
    return std::nullopt;
  }
  std::vector<std::string> sections;
  for (size_t i = 0; i < pb.prefix.size(); ++i) {
    const ScriptPrefix& b = pb.prefix[i];
    const ScriptPrefix& o = po.prefix[i];
    const ScriptPrefix& t = pt.prefix[i];
    std::optional<std::string> m = b.block ? MergeBlock(lang, b, o, t)
                                           : MergeLines(b.text, o.text, t.text);
    if (!m) return std::nullopt;
    sections.push_back(std::move(*m));
  }

  if (lang.fastPath) {
    diffutil::Merge3Result body = diffutil::Merge3WithHunks(
        texts.base.substr(pb.bodyOffset), texts.ours.substr(po.bodyOffset),
        texts.theirs.substr(pt.bodyOffset), "ours", "theirs");
    // A side that moved a declaration the other side changed would have the
    // line merge put that change into a neighbour.
    if (body.hunks.empty() &&
        !MovedAgainstEditDeep(pb.decls, po.decls, pt.decls, lang.members)) {
      sections.push_back(std::move(body.merged));
      std::optional<std::string> assembled =
          JoinParts(sections, texts, pb, po, pt, false);
      sections.pop_back();
      if (assembled && accept(*assembled, true)) return assembled;
    }
  }

  if (pb.noStructural || po.noStructural || pt.noStructural || pb.dupDecl ||
      po.dupDecl || pt.dupDecl) {
    return std::nullopt;
  }
  if (ScriptTextKeyedConflict(pb.decls, po.decls, pt.decls, lang.textKeyed)) {
    return std::nullopt;
  }
  auto decls = mergeDeclsWithAttached(
      pb.decls, po.decls, pt.decls, ScriptAttachedPolicy(lang),
      lang.container == nullptr ? bothChangedFunc() : lang.container);
  if (!decls) return std::nullopt;
  std::optional<std::string> footer =
      MergeLines(pb.footer, po.footer, pt.footer);
  if (!footer) return std::nullopt;
  std::optional<std::string> joined =
      ScriptJoinDecls(*decls, texts, pb.decls, po.decls, pt.decls);
  if (!joined) return std::nullopt;
  sections.push_back(std::move(*joined));
  sections.push_back(std::move(*footer));
  std::optional<std::string> assembled =
      JoinParts(sections, texts, pb, po, pt, true);
  if (!assembled || !accept(*assembled, false)) return std::nullopt;
  return assembled;
}

std::optional<std::string> ScriptMerge(
    const ScriptLang& lang, std::string_view path, const ScriptBase& base_read,
    std::string_view base, std::string_view ours, std::string_view theirs) {
  // A byte order mark is no text of the language: the parts after it
  // merge, and the result has one when the sides settle on it.
  const bool bom =
      *ChooseThreeWay(base.starts_with(kUTF8BOM), ours.starts_with(kUTF8BOM),
                      theirs.starts_with(kUTF8BOM));
  base = WithoutBOM(base);
  ours = WithoutBOM(ours);
  theirs = WithoutBOM(theirs);
  if (!base_read.text) return std::nullopt;
  std::optional<std::string> ours_text = scriptNormSingle(ours);
  std::optional<std::string> theirs_text = scriptNormSingle(theirs);
  if (!ours_text || !theirs_text) return std::nullopt;
  const std::string_view base_text = *base_read.text;
  // A base whose lines end in two ways has no one ending to restore. The
  // result's lines end as the sides settle it: ours' when both agree, else
  // as the side that changed them (a side without line ends takes none).
  const bool base_crlf = base.find("\r\n") != std::string_view::npos;
  if (base_crlf && MixedEndings(base)) return std::nullopt;
  auto crlf = [&](std::string_view side) {
    if (side.find('\n') == std::string_view::npos) return base_crlf;
    return side.find("\r\n") != std::string_view::npos;
  };
  const bool out_crlf = *ChooseThreeWay(base_crlf, crlf(ours), crlf(theirs));
  const ScriptParsed& pb = base_read.parsed;
  ScriptParsed po, pt;
  if (!base_read.parses || !lang.parse(*ours_text, path, po) ||
      !lang.parse(*theirs_text, path, pt)) {
    return std::nullopt;
  }
  ScriptAccept accept = [&](const std::string& assembled, bool fast) {
    if (fast) {
      // The validator over what this call already parsed: base and both
      // sides parse, so only the assembled text is new.
      Lazy lb{&lang, path, base_text, 1, &pb};
      Lazy lm{&lang, path, assembled};
      std::string why = ValidateTexts(
          lang, lb, lm, [] { return true; }, true);
      // The line merge must keep the definitions a merge by key keeps;
      // statements keyed by their place ("imp:2", "export#1") tell
      // nothing, since a side's insertion renumbers them.
      const bool keys =
          lm.state == 1 &&
          KeysAsMerged(pb.decls, po.decls, pt.decls, lm.parsed->decls,
                       [](const systemsDecl& d) -> std::string_view {
                         if (d.key.starts_with("imp:") ||
                             d.key.find('#') != std::string::npos) {
                           return {};
                         }
                         return d.key;
                       });
      return keys && why.empty();
    }
    ScriptParsed again;
    return lang.parse(assembled, path, again) && !again.dupDecl;
  };
  std::optional<std::string> out = ScriptMergeParsed(
      lang, {base_text, *ours_text, *theirs_text}, pb, po, pt, accept);
  if (!out) return std::nullopt;
  if (out_crlf) *out = ScriptToCRLF(*out);
  if (bom) out->insert(0, kUTF8BOM);
  return out;
}

}  // namespace vn::merge
