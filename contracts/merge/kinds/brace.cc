// The brace-language merge driver: the three versions cut by the file split
// merge region by region (the header by lines, the imports as a keyed set,
// the rest by lines and, when that conflicts, declaration by declaration,
// containers changed on both sides member by member), and the result is
// parsed again before it is returned; and the dispatch row of the engine.
// The validation of any clean merge of such a file stands in
// brace_validate.cc, the import set merge in brace_import_merge.cc.
#include "contracts/merge/kinds/brace.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace brace {
namespace driver_impl {

// The last text this thread's merger returned, with the base and extension
// it was merged for. The merger judged that text exactly as the validator
// would (it parses, holds no directive hazard, and declares nothing more
// often than base), so the validator need not read it again.
struct LastMerge {
  // Owned copies, not views: the record outlives the call that wrote it, and the caller's buffers
  // may be gone by the next lookup.
  std::string ext, base, merged;
};
// One record for each thread, so no lock is needed; a validation on another thread does not find
// it. MergeFile overwrites it on each merge that succeeds.
thread_local LastMerge lastMerge;

// True when merged, base and ext are byte for byte those of this thread's last successful merge.
// An empty merged text is refused first, since the record starts out with three empty strings and
// would otherwise match before any merge has run.
bool JustMerged(std::string_view ext, std::string_view base,
                std::string_view merged) {
  return !merged.empty() && merged == lastMerge.merged &&
         base == lastMerge.base && ext == lastMerge.ext;
}

// The text from bodyOffset to the end of the file, or up to the last "?>" when the file has a
// trailing close. The close is left out because it is merged on its own and appended by
// AssembleAndVerify; kept here too, it would be written twice. The result is a view into f.src.
std::string_view BodySlice(const ParsedFile& f) {
  int end = static_cast<int>(f.src.size());
  if (!f.trailingClose.empty()) {
    size_t at = f.src.rfind("?>");
    if (at != std::string_view::npos && static_cast<int>(at) >= f.bodyOffset) {
      end = static_cast<int>(at);
    }
  }
  if (end <= f.bodyOffset) return {};
  return f.src.substr(f.bodyOffset, end - f.bodyOffset);
}

// Whether a three-way choice exists: at most one side changed the value, or both changed it alike.
// With base "1", ours "2" and theirs "1" it holds; with theirs "3" it does not.
bool Compatible(std::string_view b, std::string_view o, std::string_view t) {
  return o == t || b == o || b == t;
}

bool CompatibleHeaders(const ParsedFile& b, const ParsedFile& o,
                       const ParsedFile& t) {
  // The keys of all three versions, so that one which only a side added, or which a side removed,
  // is compared too.
  std::set<std::string_view> keys;
  for (const ParsedFile* f : {&b, &o, &t}) {
    for (const auto& [k, v] : f->headerMeta) keys.insert(k);
  }
  // A missing key reads as an empty value, so both sides adding one key with different values is a
  // conflict, while one side adding it is not.
  auto value = [](const ParsedFile& f, std::string_view k) -> std::string_view {
    auto it = f.headerMeta.find(std::string(k));
    return it == f.headerMeta.end() ? std::string_view() : it->second;
  };
  for (std::string_view k : keys) {
    if (!Compatible(value(b, k), value(o, k), value(t, k))) return false;
  }
  auto pragmas = [](const ParsedFile& f) {
    std::string out;
    for (size_t i = 0; i < f.headerPragmas.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out += f.headerPragmas[i];
    }
    return out;
  };
  return Compatible(pragmas(b), pragmas(o), pragmas(t));
}

// ---- Declaration lists ----

std::string SignatureNameOf(const LangRules& rules, std::string_view key) {
  if (rules.signatureName != nullptr) return rules.signatureName(key);
  size_t paren = key.find('(');
  if (paren == std::string_view::npos) return {};
  return std::string(key.substr(0, paren));
}

// Whether both sides dropped a base declaration keyed with its signature
// and each added another of that name: one declaration changed two ways,
// which keeping both new ones would hide.
bool SignatureChangedTwice(const LangRules& rules,
                           const std::vector<systemsDecl>& b,
                           const std::vector<systemsDecl>& o,
                           const std::vector<systemsDecl>& t) {
  // The sets hold views of the keys, so the declaration lists must outlive them.
  auto keys = [](const std::vector<systemsDecl>& v) {
    std::unordered_set<std::string_view> out;
    for (const systemsDecl& d : v) out.insert(d.key);
    return out;
  };
  std::unordered_set<std::string_view> bk = keys(b), ok = keys(o), tk = keys(t);
  // Names of the base declarations that neither side still has under the same key. A key that even
  // one side keeps is not counted.
  std::unordered_set<std::string> dropped;
  for (const systemsDecl& d : b) {
    if (ok.contains(d.key) || tk.contains(d.key)) continue;
    std::string n = SignatureNameOf(rules, d.key);
    if (!n.empty()) dropped.insert(std::move(n));
  }
  if (dropped.empty()) return false;
  std::unordered_map<std::string, std::string_view> ours_added;
  for (const systemsDecl& d : o) {
    if (bk.contains(d.key)) continue;
    std::string n = SignatureNameOf(rules, d.key);
    if (dropped.contains(n)) ours_added.emplace(std::move(n), d.key);
  }
  // With f(int) in base, f(long) in ours and f(char) in theirs, "f" was dropped and ours added
  // f(long), so f(char) answers true. Had both sides written f(long), the keys would agree and
  // nothing would be reported.
  for (const systemsDecl& d : t) {
    if (bk.contains(d.key)) continue;
    auto it = ours_added.find(SignatureNameOf(rules, d.key));
    if (it != ours_added.end() && it->second != d.key) return true;
  }
  return false;
}

class ContainerMerger;

// Declared ahead because it and MergeContainers call each other, one level of nesting deeper each
// time.
std::optional<std::vector<systemsDecl>> MergeDeclLists(
    const Profile& p, const std::vector<systemsDecl>& b,
    const std::vector<systemsDecl>& o, const std::vector<systemsDecl>& t,
    int depth);

// A member's text moved to the member indentation, line by line, except the
// lines that begin inside a multi-line string literal: those are the
// literal's contents and stay as written. nullopt when the text does not
// lex.
std::optional<std::string> ReindentMember(std::string_view src,
                                          std::string_view indent,
                                          const Profile& prof) {
  if (src.find('\n') == std::string_view::npos) {
    return reindentBlock(src, indent);
  }
  // A copy, as the caller's profile is const: the member is a fragment lexed by itself, without
  // the PHP envelope of a whole file.
  Profile p = prof;
  p.hasPHPEnvelope = false;
  std::optional<Tokens> toks = Lex(src, p);
  if (!toks) return std::nullopt;
  // Byte ranges of the strings that span lines, in token order, which lets the loop below walk
  // lines and literals together in one pass.
  std::vector<std::pair<int, int>> literals;
  for (const Token& x : *toks) {
    if (x.kind == kString && x.line != x.lastLine) {
      literals.emplace_back(x.start, x.end);
    }
  }
  if (literals.empty()) return reindentBlock(src, indent);
  struct Line {
    std::string_view text;
    bool literal;
  };
  std::vector<Line> lines;
  size_t lit = 0;
  for (size_t start = 0;;) {
    size_t nl = src.find('\n', start);
    size_t end = nl == std::string_view::npos ? src.size() : nl;
    int s = static_cast<int>(start);
    while (lit < literals.size() && literals[lit].second <= s) ++lit;
    // Strict at both ends. For a literal at bytes 10 to 30, a line starting at 10 is code that
    // opens with the literal, one starting at 15 is its contents, and one starting at 30 comes
    // after it. The line holding the closing quote begins inside, so it stays as written too.
    bool inside = lit < literals.size() && literals[lit].first < s &&
                  s < literals[lit].second;
    lines.push_back({src.substr(start, end - start), inside});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  auto blank = [](std::string_view l) {
    return encoding::TrimSpace(l).empty();
  };
  auto lead = [](std::string_view l) { return l.find_first_not_of(" \t"); };
  // The smallest indentation among the code lines after the first, counted in characters. The
  // first line is left out because it is stripped of its own indentation below; literal and blank
  // lines say nothing about the code's depth.
  std::string_view reference;
  size_t least = std::string_view::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].literal || blank(lines[i].text)) continue;
    size_t n = lead(lines[i].text);
    if (n < least) {
      least = n;
      reference = lines[i].text.substr(0, n);
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    std::string_view l = lines[i].text;
    if (lines[i].literal) {
      out.append(l);
      continue;
    }
    // A blank line keeps its line feed but loses its blanks, so no trailing white space is
    // written.
    if (blank(l)) continue;
    out.append(indent);
    // Swapping the shared indentation for the new one keeps relative depth: with a reference of 4
    // spaces and a new indent of 2, a line at 8 lands at 6. A line that does not start with the
    // reference, such as a tab among spaces, loses all its own indentation instead.
    if (i > 0 && !reference.empty() && l.starts_with(reference)) {
      out.append(l.substr(reference.size()));
    } else {
      out.append(l.substr(lead(l)));
    }
  }
  return out;
}

// The text after a container's closing delimiter on its line.
std::string_view CloseTail(const systemsDecl& d, const ContainerMeta& m) {
  int from = m.bodyEnd + static_cast<int>(m.closeDelim.size());
  if (from >= d.end || d.end > static_cast<int>(m.src.size())) return {};
  return TrimRightSpace(m.src.substr(from, d.end - from));
}

// Merges one container that all three versions have, by rebuilding it from its header, enum
// constants, merged members and closing line. Any part that cannot be settled refuses the whole
// container, since a partial result would lose text.
std::optional<systemsDecl> MergeContainers(const Profile& p,
                                           const systemsDecl& b,
                                           const systemsDecl& o,
                                           const systemsDecl& t, int depth) {
  // Bounds the recursion through MergeDeclLists, which passes depth + 1 for the members.
  if (depth > kMaxContainerDepth) return std::nullopt;
  // The pointer form of any_cast gives null rather than throwing when the declaration holds no
  // ContainerMeta, so a declaration that is not a container ends as a refusal.
  const auto* mb = std::any_cast<ContainerMeta>(&b.meta);
  const auto* mo = std::any_cast<ContainerMeta>(&o.meta);
  const auto* mt = std::any_cast<ContainerMeta>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr) return std::nullopt;
  if (mo->lang != mb->lang || mt->lang != mb->lang || mo->kind != mb->kind ||
      mt->kind != mb->kind || mo->openDelim != mb->openDelim ||
      mt->openDelim != mb->openDelim) {
    return std::nullopt;
  }
  // Changes are judged on the normalised header but the raw text is written, so a header that
  // differs in normalised-away details alone counts as unchanged and base's wording stands.
  std::string_view header;
  bool oh = mo->headerNorm != mb->headerNorm;
  bool th = mt->headerNorm != mb->headerNorm;
  if (!oh && !th) {
    header = mb->headerRaw;
  } else if (!th) {
    header = mo->headerRaw;
  } else if (!oh) {
    header = mt->headerRaw;
  } else if (mo->headerNorm == mt->headerNorm) {
    header = mo->headerRaw;
  } else {
    return std::nullopt;
  }
  std::optional<std::string_view> close =
      ChooseThreeWay(mb->closeDelim, mo->closeDelim, mt->closeDelim);
  std::optional<std::string_view> tail =
      ChooseThreeWay(CloseTail(b, *mb), CloseTail(o, *mo), CloseTail(t, *mt));
  if (!close || !tail) return std::nullopt;
  std::optional<ParsedBody> bb = ParseContainerBody(*mb, p);
  if (!bb) return std::nullopt;
  std::optional<ParsedBody> ob = ParseContainerBody(*mo, p);
  if (!ob) return std::nullopt;
  std::optional<ParsedBody> tb = ParseContainerBody(*mt, p);
  if (!tb) return std::nullopt;
  for (const ParsedBody* x : {&*bb, &*ob, &*tb}) {
    if (x->hasHazard) return std::nullopt;
  }
  // Members are paired by key, so a repeated key would have no certain partner, and unattached
  // text belongs to no member and would vanish from the rebuilt container.
  for (const ParsedBody* x : {&*bb, &*ob, &*tb}) {
    if (x->hasUnattached || x->hasDupKeys) return std::nullopt;
  }
  // The constants are settled as one block: if ours adds one and theirs adds another, both blocks
  // differ from base and from each other, and the merge is refused.
  std::string_view consts;
  if (mb->hasEnumConst) {
    std::string cb = normalizeSystemsSrc(bb->enumConsts);
    std::string co = normalizeSystemsSrc(ob->enumConsts);
    std::string ct = normalizeSystemsSrc(tb->enumConsts);
    if (co != cb && ct != cb && co != ct) return std::nullopt;
    consts = co != cb   ? ob->enumConsts
             : ct != cb ? tb->enumConsts
                        : bb->enumConsts;
  }
  std::optional<std::vector<systemsDecl>> members =
      MergeDeclLists(p, bb->members, ob->members, tb->members, depth + 1);
  if (!members) return std::nullopt;
  // The first version with a known member indentation decides, base before the sides; where none
  // has one, it is the container's own indentation plus four spaces.
  std::string indent;
  if (!bb->memberIndent.empty()) {
    indent = bb->memberIndent;
  } else if (!ob->memberIndent.empty()) {
    indent = ob->memberIndent;
  } else if (!tb->memberIndent.empty()) {
    indent = tb->memberIndent;
  } else {
    indent = std::string(mb->indent) + "    ";
  }
  std::string src(header);
  if (!mb->openDelim.empty()) {
    src.push_back(' ');
    src.append(mb->openDelim);
  }
  src.push_back('\n');
  bool wrote_consts = false;
  if (!encoding::TrimSpace(consts).empty()) {
    src += reindentBlock(consts, indent);
    src.push_back('\n');
    wrote_consts = true;
  }
  // In these two languages neighbouring one-line members stay on adjacent lines, and a blank line
  // is set only beside a member of several lines. Elsewhere every two members are parted by a
  // blank line.
  const bool compact = p.lang == Lang::kQML || p.lang == Lang::kDTS;
  for (size_t i = 0; i < members->size(); ++i) {
    const std::string& ms = (*members)[i].src;
    if (i > 0 || wrote_consts) {
      bool multi =
          ms.find('\n') != std::string::npos ||
          (i > 0 && (*members)[i - 1].src.find('\n') != std::string::npos);
      if (!compact || multi) src.push_back('\n');
    }
    std::optional<std::string> moved = ReindentMember(ms, indent, p);
    if (!moved) return std::nullopt;
    src += *moved;
    src.push_back('\n');
  }
  src.append(mb->indent);
  src.append(*close);
  src.append(*tail);
  // The merged declaration keeps base's key and symbols, under which it was matched. normSrc must
  // be computed before src is moved from.
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

std::optional<std::vector<systemsDecl>> MergeDeclLists(
    const Profile& p, const std::vector<systemsDecl>& b,
    const std::vector<systemsDecl>& o, const std::vector<systemsDecl>& t,
    int depth) {
  // Must come before the keyed merge, which pairs declarations by whole key and would see a
  // changed signature as one removal and one unrelated addition per side.
  if (SignatureChangedTwice(RulesFor(p.lang), b, o, t)) return std::nullopt;
  return mergeSystemsDecls(
      b, o, t,
      [&p, depth](const systemsDecl& x, const systemsDecl& y,
                  const systemsDecl& z) {
        return MergeContainers(p, x, y, z, depth);
      });
}

// Joins the merged regions, parses the result and returns it only if it passes. baseCounts is a
// cache the caller owns: the first call that gets as far as counting fills it, and a second
// attempt reuses it.
std::optional<std::string> AssembleAndVerify(
    std::string_view header, std::string_view imports, std::string_view post,
    const Profile& p, std::string_view body, std::string_view close,
    const ParsedFile& base, std::optional<Counts>& baseCounts) {
  std::string out;
  out.reserve(header.size() + imports.size() + post.size() + body.size() + 8);
  if (!encoding::TrimSpace(header).empty()) {
    out.append(TrimRightSpace(header));
    out.push_back('\n');
  }
  // Each region that is not empty is trimmed and set off by one blank line: header "package a;"
  // and body "class B {}" give "package a;", a blank line, then "class B {}". Empty regions leave
  // no gap.
  for (std::string_view part : {imports, post, body}) {
    std::string_view s = encoding::TrimSpace(part);
    if (s.empty()) continue;
    if (!out.empty()) {
      if (out.back() != '\n') out.push_back('\n');
      out.push_back('\n');
    }
    out.append(s);
    out.push_back('\n');
  }
  if (!close.empty()) {
    out.append(close);
    out.push_back('\n');
  }
  // Both sides may have left nothing to write; an empty result is a valid merge and there is
  // nothing to parse.
  if (out.empty()) return out;
  ParsedFile f;
  if (ParseFile(out, p, f, false) != ParseStatus::kOk || f.hasDupKeys ||
      f.hasPreprocHazard) {
    return std::nullopt;
  }
  // The validator's duplicate count, done here on the parses at hand.
  if (!baseCounts) baseCounts = CountsOf(base);
  if (NewDuplicate(*baseCounts, CountsOf(f))) return std::nullopt;
  return out;
}

// Tries the body by lines first, which keeps the sides' own layout, then declaration by
// declaration. Header, imports and trailing close are settled once, before either attempt, so a
// conflict in one of them refuses the merge outright.
std::optional<std::string> MergeFolded(const Profile& p, std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs) {
  ParsedFile b, o, t;
  if (ParseFile(base, p, b, false) != ParseStatus::kOk || b.hasPreprocHazard ||
      ParseFile(ours, p, o, false) != ParseStatus::kOk || o.hasPreprocHazard ||
      ParseFile(theirs, p, t, false) != ParseStatus::kOk ||
      t.hasPreprocHazard) {
    return std::nullopt;
  }
  if (!CompatibleHeaders(b, o, t)) return std::nullopt;
  std::optional<std::string_view> close =
      ChooseThreeWay(b.trailingClose, o.trailingClose, t.trailingClose);
  if (!close) return std::nullopt;
  std::optional<std::string> header = LineMerge3(b.header, o.header, t.header);
  if (!header) return std::nullopt;
  std::optional<std::string> imports = MergeImports(b, o, t);
  if (!imports) return std::nullopt;
  std::optional<Counts> base_counts;
  if (std::optional<std::string> body =
          LineMerge3(BodySlice(b), BodySlice(o), BodySlice(t))) {
    // A line merge without conflicts can still be wrong: if both sides add the same function at
    // different places, both copies land in the body. The duplicate count rejects that, and
    // control falls through to the second attempt instead of refusing.
    if (std::optional<std::string> out = AssembleAndVerify(
            *header, *imports, "", p, *body, *close, b, base_counts)) {
      return out;
    }
  }
  // These conditions matter only from here on, as the body is now rebuilt from the declarations
  // alone: unattached text would be dropped and repeated keys could not be paired.
  for (const ParsedFile* f : {&b, &o, &t}) {
    if (f->hasUnattached || f->hasDupKeys) return std::nullopt;
  }
  std::optional<std::string> post =
      LineMerge3(b.postImport, o.postImport, t.postImport);
  if (!post) return std::nullopt;
  // Left until now because the line merge does without them; a file settled by the first attempt
  // never pays for this.
  FillDeclTexts(b);
  FillDeclTexts(o);
  FillDeclTexts(t);
  std::optional<std::vector<systemsDecl>> merged =
      MergeDeclLists(p, b.decls, o.decls, t.decls, 1);
  if (!merged) return std::nullopt;
  std::string body;
  for (size_t i = 0; i < merged->size(); ++i) {
    if (i > 0) body += "\n\n";
    body.append(encoding::TrimSpace((*merged)[i].src));
  }
  if (!body.empty()) body.push_back('\n');
  // Here the post-import text is passed as a region of its own, where the first attempt passed an
  // empty one.
  return AssembleAndVerify(*header, *imports, *post, p, body, *close, b,
                           base_counts);
}

}  // namespace driver_impl

// The three texts are folded together, merged in that form, and the result is restored. f must
// stay alive until Restore, as the views given to MergeFolded come from it.
std::optional<std::string> MergeFile(std::string_view ext,
                                     std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs) {
  using namespace driver_impl;
  std::optional<Profile> p = ProfileForExt(ext);
  if (!p) return std::nullopt;
  std::optional<FoldedSources> f = FoldedSources::Fold(base, ours, theirs);
  if (!f) return std::nullopt;
  std::optional<std::string> out =
      MergeFolded(*p, f->base(), f->ours(), f->theirs());
  if (!out) return std::nullopt;
  std::string merged = f->Restore(std::move(*out));
  // The record takes the base as the caller gave it and the restored text, not the folded forms,
  // because those are the bytes a validation is handed. A refused merge returns earlier and leaves
  // the previous record, which still holds for its own three strings.
  lastMerge.ext.assign(ext);
  lastMerge.base.assign(base);
  lastMerge.merged = merged;
  return merged;
}

}  // namespace brace

namespace {

// The extension picks the language profile; nullopt passes through as the merger's refusal.
std::optional<std::string> mergeBraceLang(const MergeInput& in) {
  return brace::MergeFile(in.extension, in.base, in.ours, in.theirs);
}

// ValidateMergedFile answers a reason only when it rejects the text, so an empty optional is the
// valid verdict.
Verdict validateBraceLangMerged(const MergeInput& in, std::string_view merged) {
  std::optional<std::string> reason = brace::ValidateMergedFile(
      in.extension, in.base, in.ours, in.theirs, merged);
  if (reason) return Verdict::Invalid(std::move(*reason));
  return Verdict::Valid();
}

}  // namespace

const KindRow kBraceLangRow = {FileKind::kBraceLang, mergeBraceLang,
                               validateBraceLangMerged};

}  // namespace vn::merge
