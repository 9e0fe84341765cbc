// The brace-language merge driver: the three versions cut by the file split
// merge region by region (the header by lines, the imports as a keyed set,
// the rest by lines and, when that conflicts, declaration by declaration,
// containers changed on both sides member by member), and the result is
// parsed again before it is returned; and the dispatch row of the engine.
// The validation of any clean merge of such a file stands in
// brace_validate.cc, the import set merge in brace_import_merge.cc, the
// merge of declaration lists and containers in brace_decls.cc.
#include "contracts/merge/kinds/brace/brace.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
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
  std::string ext, base, merged;
};
thread_local LastMerge lastMerge;

bool JustMerged(std::string_view ext, std::string_view base,
                std::string_view merged) {
  return !merged.empty() && merged == lastMerge.merged &&
         base == lastMerge.base && ext == lastMerge.ext;
}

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

bool Compatible(std::string_view b, std::string_view o, std::string_view t) {
  return o == t || b == o || b == t;
}

bool CompatibleHeaders(const ParsedFile& b, const ParsedFile& o,
                       const ParsedFile& t) {
  std::set<std::string_view> keys;
  for (const ParsedFile* f : {&b, &o, &t}) {
    for (const auto& [k, v] : f->headerMeta) keys.insert(k);
  }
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

size_t LeadingEmptyLines(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] == '\n') ++n;
  return n;
}

// The parts of f as the merge writes them: with split_post, what stands
// between the imports and the first declaration apart from the
// declarations; else all of it as the body.
PartGaps PartGapsOf(const ParsedFile& f, bool split_post) {
  const std::string_view rest = BodySlice(f);
  std::string_view post, body = rest;
  if (split_post) {
    post = f.postImport;
    const size_t at = f.decls.empty()
                          ? static_cast<size_t>(f.bodyOffset) + post.size()
                          : static_cast<size_t>(f.decls.front().start);
    const size_t from = static_cast<size_t>(rest.data() - f.src.data());
    body = at >= from && at <= from + rest.size() ? rest.substr(at - from)
                                                  : std::string_view();
  }
  return GapsBetween(f.src, {f.header, f.importRaw, post, body});
}

std::optional<std::string> AssembleAndVerify(
    const PartGaps* const gaps[3], std::string_view header,
    std::string_view imports, std::string_view post, const Profile& p,
    std::string_view body, std::string_view close, const ParsedFile& base,
    std::optional<Counts>& baseCounts, const std::vector<ImportSpec>* imported,
    const ParsedFile* ours = nullptr, const ParsedFile* theirs = nullptr) {
  // The parts, each two with the text between them that base or a side set
  // (one blank line where no version has both). What the file opens and
  // ends with around its text is the text form's, as for every kind.
  header.remove_prefix(std::min(LeadingEmptyLines(header), header.size()));
  std::optional<std::string> joined =
      JoinSections(header, {imports, post, body}, gaps);
  if (!joined) return std::nullopt;
  std::string out = std::move(*joined);
  if (!close.empty()) {
    out.append(close);
    out.push_back('\n');
  }
  if (out.empty()) return out;
  ParsedFile f;
  if (ParseFile(out, p, f, false) != ParseStatus::kOk || f.hasDupKeys ||
      f.hasPreprocHazard) {
    return std::nullopt;
  }
  // Imports merged by lines hold what the merge by key keeps.
  if (imported != nullptr && !SameImportSets(f.imports, *imported)) {
    return std::nullopt;
  }
  // A line merge of the bodies must keep the declarations a merge by key
  // keeps.
  if (ours != nullptr &&
      !KeysAsMerged(base.decls, ours->decls, theirs->decls, f.decls)) {
    return std::nullopt;
  }
  // The validator's duplicate count, done here on the parses at hand.
  if (!baseCounts) baseCounts = CountsOf(base);
  if (NewDuplicate(*baseCounts, CountsOf(f))) return std::nullopt;
  return out;
}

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
  const PartGaps lines_b = PartGapsOf(b, false), lines_o = PartGapsOf(o, false),
                 lines_t = PartGapsOf(t, false);
  const PartGaps* const by_lines[3] = {&lines_b, &lines_o, &lines_t};
  std::optional<std::string_view> close =
      ChooseThreeWay(b.trailingClose, o.trailingClose, t.trailingClose);
  if (!close) return std::nullopt;
  std::optional<std::string> header = LineMerge3(b.header, o.header, t.header);
  if (!header) return std::nullopt;
  std::optional<std::vector<ImportSpec>> rebuilt;
  std::optional<std::string> imports = MergeImports(b, o, t, &rebuilt);
  if (!imports) return std::nullopt;
  // Where both sides changed the imports, their line merge, when it holds
  // the set the merge by key keeps, leaves the statements neither side
  // touched in their groups and order; else the section is written again
  // from the set.
  std::optional<Counts> base_counts;
  std::optional<std::string> imports_by_lines;
  if (rebuilt) {
    imports_by_lines = LineMerge3(b.importRaw, o.importRaw, t.importRaw);
  }
  auto assemble = [&](const PartGaps* const gaps[3], std::string_view post,
                      std::string_view body, const ParsedFile* of,
                      const ParsedFile* tf) -> std::optional<std::string> {
    if (imports_by_lines) {
      if (std::optional<std::string> out =
              AssembleAndVerify(gaps, *header, *imports_by_lines, post, p, body,
                                *close, b, base_counts, &*rebuilt, of, tf)) {
        return out;
      }
    }
    return AssembleAndVerify(gaps, *header, *imports, post, p, body, *close, b,
                             base_counts, nullptr, of, tf);
  };
  if (std::optional<std::string> body =
          LineMerge3(BodySlice(b), BodySlice(o), BodySlice(t))) {
    // A side that moved a declaration the other side changed would have the
    // line merge put that change into a neighbour.
    FillDeclTexts(b);
    FillDeclTexts(o);
    FillDeclTexts(t);
    if (!MovedAgainstEditDeep(b.decls, o.decls, t.decls, ContainerMembers(p))) {
      if (std::optional<std::string> out =
              assemble(by_lines, "", *body, &o, &t)) {
        return out;
      }
    }
  }
  for (const ParsedFile* f : {&b, &o, &t}) {
    if (f->hasUnattached || f->hasDupKeys) return std::nullopt;
  }
  std::optional<std::string> post =
      LineMerge3(b.postImport, o.postImport, t.postImport);
  if (!post) return std::nullopt;
  FillDeclTexts(b);
  FillDeclTexts(o);
  FillDeclTexts(t);
  std::optional<std::vector<systemsDecl>> merged =
      MergeDeclLists(p, b.decls, o.decls, t.decls, 1);
  if (!merged) return std::nullopt;
  // Declarations keep the blank lines the versions set between them.
  const std::vector<MemberPlace> bp = TopLevelPlaces(b), op = TopLevelPlaces(o),
                                 tp = TopLevelPlaces(t);
  const VersionGaps gaps(b.decls, o.decls, t.decls, bp, op, tp);
  std::string body;
  for (size_t i = 0; i < merged->size(); ++i) {
    if (i > 0) {
      std::optional<int> gap = GapBefore(*merged, i, gaps);
      if (!gap) return std::nullopt;
      body.append(static_cast<size_t>(*gap) + 1, '\n');
    }
    body.append(encoding::TrimSpace((*merged)[i].src));
  }
  if (!body.empty()) body.push_back('\n');
  const PartGaps decls_b = PartGapsOf(b, true), decls_o = PartGapsOf(o, true),
                 decls_t = PartGapsOf(t, true);
  const PartGaps* const by_decls[3] = {&decls_b, &decls_o, &decls_t};
  return assemble(by_decls, *post, body, nullptr, nullptr);
}

}  // namespace driver_impl

std::optional<std::string> MergeFile(std::string_view ext,
                                     std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs) {
  using namespace driver_impl;
  std::optional<Profile> p = ProfileForExt(ext);
  if (!p) return std::nullopt;
  // The byte order mark comes off before the split, which would take it
  // for the header's text.
  std::optional<FoldedSources> f =
      FoldedSources::Fold(base, ours, theirs, true);
  if (!f) return std::nullopt;
  std::optional<std::string> out =
      MergeFolded(*p, f->base(), f->ours(), f->theirs());
  if (!out) return std::nullopt;
  std::string merged = f->Restore(std::move(*out));
  lastMerge.ext.assign(ext);
  lastMerge.base.assign(base);
  lastMerge.merged = merged;
  return merged;
}

}  // namespace brace

namespace {

std::optional<std::string> mergeBraceLang(const MergeInput& in) {
  return brace::MergeFile(in.extension, in.base, in.ours, in.theirs);
}

Verdict validateBraceLangMerged(const MergeInput& in, std::string_view merged) {
  std::optional<std::string> reason = brace::ValidateMergedFile(
      in.extension, in.base, in.ours, in.theirs, merged);
  if (reason) return Verdict::Invalid(std::move(*reason));
  return Verdict::Valid();
}

// The names an import brings in ("{None, Some}", "show a, b") are written
// sorted when both sides add to one import: their order means nothing.
bool ImportLine(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  return line.starts_with("import ") || line.starts_with("use ");
}

}  // namespace

const KindRow kBraceLangRow = {FileKind::kBraceLang,
                               mergeBraceLang,
                               validateBraceLangMerged,
                               kRendersLayout,
                               nullptr,
                               kDefaultMaxNesting,
                               nullptr,
                               ImportLine,
                               SlashCommentLine};

}  // namespace vn::merge
