#include "contracts/merge/merge.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>

#include "contracts/codesearch/language.h"
#include "contracts/merge/common/conserve.h"
#include "contracts/merge/common/placement.h"
#include "contracts/merge/common/text_form.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/diffutil/diff.h"
#include "core/encoding/unicode.h"

namespace vn::merge {
namespace {

// Every kind's row (kinds/kinds.h), by family folder, placed in the table by
// its kind.
KindTable MakeTable() {
  const KindRow* const rows[] = {
      // kinds/data_markup/
      &kJSONRow,
      &kJSONCRow,
      &kYAMLRow,
      &kTOMLRow,
      &kINIRow,
      &kPropertiesRow,
      &kHCLRow,
      &kXMLRow,
      &kHTMLRow,
      &kMarkdownRow,
      // kinds/build_files/
      &kCMakeRow,
      &kMakeRow,
      &kPipRequirementsRow,
      &kStarlarkRow,
      &kGoModRow,
      &kGoSumRow,
      // kinds/c_java_csharp/
      &kCppRow,
      &kJavaRow,
      &kCSharpRow,
      // kinds/go_python_proto/
      &kGoRow,
      &kPythonRow,
      &kProtoRow,
      // kinds/tsjs_rust/
      &kTSJSRow,
      &kRustRow,
      // kinds/brace/
      &kBraceLangRow,
      // kinds/script/
      &kBashRow,
      &kElixirRow,
      &kErlangRow,
      &kFortranRow,
      &kHaskellRow,
      &kLuaRow,
      &kMatlabRow,
      &kNixRow,
      &kOCamlRow,
      &kRLangRow,
      &kRubyRow,
      &kSchemeRow,
  };

  static_assert(std::size(rows) == static_cast<size_t>(FileKind::kCount));
  KindTable t{};
  for (const KindRow* r : rows) {
    t[static_cast<size_t>(r->kind)] = {r->merge,       r->validate,
                                       r->renders,     r->render,
                                       r->max_nesting, r->placed_by_rule};
  }
  return t;
}

const std::unordered_map<std::string_view, FileKind>& ExtensionKinds() {
  static const auto* m = [] {
    struct Row {
      FileKind kind;
      std::initializer_list<std::string_view> extensions;
    };
    const Row rows[] = {
        {FileKind::kCpp,
         {".c", ".h", ".cc", ".hh", ".cpp", ".cxx", ".hpp", ".hxx"}},
        {FileKind::kCSharp, {".cs"}},
        {FileKind::kJava, {".java"}},
        {FileKind::kGo, {".go"}},
        {FileKind::kPython, {".py", ".pyi"}},
        {FileKind::kProto, {".proto"}},
        {FileKind::kTSJS,
         {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx", ".mjs", ".cjs"}},
        {FileKind::kRust, {".rs"}},
        {FileKind::kHCL, {".tf", ".tfvars", ".hcl"}},
        {FileKind::kJSON, {".json"}},
        {FileKind::kYAML, {".yml", ".yaml"}},
        {FileKind::kTOML, {".toml"}},
        {FileKind::kINI, {".ini", ".cfg"}},
        {FileKind::kProperties, {".properties"}},
        {FileKind::kXML, {".xml", ".xhtml"}},
        {FileKind::kHTML, {".html", ".htm"}},
        {FileKind::kMarkdown, {".md"}},
        {FileKind::kBash, {".sh", ".bash"}},
        {FileKind::kElixir, {".ex", ".exs"}},
        {FileKind::kErlang, {".erl", ".hrl", ".escript"}},
        {FileKind::kFortran, {".f", ".for", ".f90"}},
        {FileKind::kHaskell, {".hs"}},
        {FileKind::kLua, {".lua"}},
        {FileKind::kMatlab, {".m"}},
        {FileKind::kNix, {".nix"}},
        {FileKind::kOCaml, {".ml", ".mli"}},
        {FileKind::kRLang, {".r"}},
        {FileKind::kRuby, {".rb"}},
        {FileKind::kScheme, {".scm"}},
        {FileKind::kBraceLang,
         {".kt", ".kts", ".swift", ".dart", ".scala", ".sbt", ".php", ".php3",
          ".php4", ".php5", ".phps", ".phpt", ".phtml", ".sol", ".gleam",
          ".qml", ".sv", ".svh", ".dts"}},
    };
    auto* out = new std::unordered_map<std::string_view, FileKind>;
    for (const Row& r : rows) {
      for (std::string_view e : r.extensions) (*out)[e] = r.kind;
    }
    return out;
  }();
  return *m;
}

// Whether a text is ASCII without upper-case letters, so that it is its own
// lower case.
bool LowerASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && (c < 'A' || c > 'Z');
  });
}

// A text in lower case: itself when it is already (nothing copied), else in
// storage.
std::string_view LowerOf(std::string_view s, std::string& storage) {
  if (LowerASCII(s)) return s;
  storage = encoding::ToLowerUnicode(s);
  return storage;
}

// The derived values of one path, built where they stand: the views point
// into the path or into the facts' own storage, which is used only when a
// path has a backslash or a base name that is not lower case.
class PathFacts {
 public:
  explicit PathFacts(std::string_view path) : normalized(path) {
    if (path.find('\\') != std::string_view::npos) {
      normalized_storage_.assign(path);
      std::replace(normalized_storage_.begin(), normalized_storage_.end(), '\\',
                   '/');
      normalized = normalized_storage_;
    }
    base = codesearch::BaseName(normalized);
    lower_base = LowerOf(base, lower_storage_);
    extension = codesearch::Extension(lower_base);
  }
  PathFacts(const PathFacts&) = delete;
  PathFacts& operator=(const PathFacts&) = delete;

  std::string_view normalized;  // backslashes as slashes
  std::string_view base;        // as given
  std::string_view lower_base;
  std::string_view extension;  // of the lower-case base name

 private:
  std::string normalized_storage_;
  std::string lower_storage_;
};

std::optional<FileKind> Classify(const PathFacts& f) {
  std::string_view lower = f.lower_base;
  std::string_view ext = f.extension;
  if (lower == "go.mod") return FileKind::kGoMod;
  if (lower == "go.sum" || lower == "go.work.sum") return FileKind::kGoSum;
  if (f.base == "BUCK" || f.base == "BUILD" || f.base == "PACKAGE" ||
      f.base == "WORKSPACE") {
    return FileKind::kStarlark;
  }
  if (lower == "build.bazel" || lower == "workspace.bazel" || ext == ".bxl" ||
      ext == ".bzl" || ext == ".sky" || ext == ".star" || ext == ".bazel") {
    return FileKind::kStarlark;
  }
  if (lower == "makefile" || lower == "gnumakefile" || ext == ".mk") {
    return FileKind::kMake;
  }
  if (lower == "cmakelists.txt" || ext == ".cmake") return FileKind::kCMake;
  if (lower == "requirements.txt" || ((lower.starts_with("requirements-") ||
                                       lower.starts_with("requirements_")) &&
                                      lower.ends_with(".txt"))) {
    return FileKind::kPipRequirements;
  }
  if (lower == "pkgbuild") return FileKind::kBash;
  if (lower == ".rprofile") return FileKind::kRLang;
  if (isJSONCPath(f.normalized, lower)) return FileKind::kJSONC;
  auto it = ExtensionKinds().find(ext);
  if (it == ExtensionKinds().end()) return std::nullopt;
  return it->second;
}

// Whether a text nests deeper than cap: brackets, or in XML the elements
// (its brackets are text). Unbalanced closers count as nothing. The scan
// of brackets runs over every side of every merge, so it first counts the
// openers and closers of each block of bytes at once (a loop the compiler
// vectorises), keeping a bound of the depth: a block with o openers and c
// closers entered at a depth of at most u nests at most u + o deep within
// it and leaves at most max(u + o - c, o) deep. Only a text whose bound
// comes near the cap is stepped through byte by byte.
bool NestsDeeper(std::string_view text, unsigned cap, bool elements) {
  if (text.size() <= cap) return false;
  if (!elements) {
    const long limit = cap;
    constexpr size_t kBlock = 64;
    long bound = 0;
    bool near = false;
    for (size_t at = 0; at < text.size() && !near; at += kBlock) {
      unsigned char opens = 0, closes = 0;  // at most kBlock each
      for (char ch : text.substr(at, kBlock)) {
        opens += (ch == '(') | (ch == '[') | (ch == '{');
        closes += (ch == ')') | (ch == ']') | (ch == '}');
      }
      near = bound + opens > limit;
      bound = std::max<long>(bound + opens - closes, opens);
    }
    if (!near) return false;
    static constexpr auto kStep = [] {
      std::array<signed char, 256> step{};
      for (unsigned char c : std::string_view("([{")) step[c] = 1;
      for (unsigned char c : std::string_view(")]}")) step[c] = -1;
      return step;
    }();
    long depth = 0;
    for (unsigned char c : text) {
      depth = std::max(depth + kStep[c], 0L);
      if (depth > limit) return true;
    }
    return false;
  }
  unsigned depth = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '<') continue;
    const char next = text[i + 1];
    if (next == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (next == '!' || next == '?') continue;
    const size_t gt = text.find('>', i);
    if (gt == std::string_view::npos) return false;
    if (text[gt - 1] != '/' && ++depth > cap) return true;
    i = gt;
  }
  return false;
}

// The largest side a kind merges by structure, where that is less than
// kMaxStructuralBytes: about what its merge answers in 0.4 s of processor
// time on the merge benchmark (bench/merge: a generated file of the kind to
// which both sides add one declaration). The rest of the second is headroom
// for a loaded machine and for files that cost more per byte than the
// generated one. A side over it goes to the line merge, as one over
// kMaxStructuralBytes does.
struct SizeBound {
  FileKind kind;
  size_t bytes;
};
constexpr size_t kKiB = 1024;
constexpr SizeBound kSizeBounds[] = {
    // go.sum merges 4 MiB in about 0.35 s and keeps the whole size.
    {FileKind::kGoMod, 1344 * kKiB},
    {FileKind::kStarlark, 704 * kKiB},
    {FileKind::kMake, 512 * kKiB},
    {FileKind::kCMake, 576 * kKiB},
    {FileKind::kPipRequirements, 896 * kKiB},
    {FileKind::kBash, 320 * kKiB},
    {FileKind::kRLang, 256 * kKiB},
    {FileKind::kJSONC, 320 * kKiB},
    {FileKind::kCpp, 448 * kKiB},
    {FileKind::kCSharp, 512 * kKiB},
    {FileKind::kJava, 768 * kKiB},
    {FileKind::kGo, 448 * kKiB},
    {FileKind::kPython, 320 * kKiB},
    {FileKind::kProto, 192 * kKiB},
    {FileKind::kTSJS, 448 * kKiB},
    {FileKind::kRust, 320 * kKiB},
    {FileKind::kHCL, 448 * kKiB},
    {FileKind::kJSON, 512 * kKiB},
    {FileKind::kYAML, 256 * kKiB},
    {FileKind::kTOML, 192 * kKiB},
    {FileKind::kINI, 384 * kKiB},
    {FileKind::kProperties, 320 * kKiB},
    {FileKind::kXML, 704 * kKiB},
    {FileKind::kHTML, 448 * kKiB},
    {FileKind::kMarkdown, 320 * kKiB},
    {FileKind::kElixir, 192 * kKiB},
    {FileKind::kErlang, 256 * kKiB},
    {FileKind::kFortran, 640 * kKiB},
    {FileKind::kHaskell, 192 * kKiB},
    {FileKind::kLua, 320 * kKiB},
    {FileKind::kMatlab, 384 * kKiB},
    {FileKind::kNix, 192 * kKiB},
    {FileKind::kOCaml, 256 * kKiB},
    {FileKind::kRuby, 192 * kKiB},
    {FileKind::kScheme, 256 * kKiB},
    {FileKind::kBraceLang, 320 * kKiB},
};

size_t MaxBytesOf(FileKind kind) {
  static const auto bytes = [] {
    std::array<size_t, static_cast<size_t>(FileKind::kCount)> b;
    b.fill(kMaxStructuralBytes);
    for (const SizeBound& s : kSizeBounds) {
      b[static_cast<size_t>(s.kind)] = std::min(s.bytes, kMaxStructuralBytes);
    }
    return b;
  }();
  return bytes[static_cast<size_t>(kind)];
}

// A size as the reason names it: in MiB when it is whole ones, else in KiB.
std::string SizeText(size_t bytes) {
  if (bytes % (kKiB * kKiB) == 0) {
    return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  }
  return std::to_string(bytes / kKiB) + " KiB";
}

std::optional<std::string> BoundOf(const KindTable& table, FileKind kind,
                                   std::string_view base, std::string_view ours,
                                   std::string_view theirs) {
  const std::string_view sides[] = {base, ours, theirs};
  const size_t max_bytes = MaxBytesOf(kind);
  for (std::string_view s : sides) {
    if (s.size() > max_bytes) return "over " + SizeText(max_bytes);
  }
  const unsigned cap = table[static_cast<size_t>(kind)].max_nesting;
  for (std::string_view s : sides) {
    if (NestsDeeper(s, cap, kind == FileKind::kXML)) {
      return "nested deeper than " + std::to_string(cap) + " levels";
    }
  }
  return std::nullopt;
}

MergeInput InputOf(const PathFacts& f, std::string_view path,
                   std::string_view base, std::string_view ours,
                   std::string_view theirs) {
  return {path, f.extension, base, ours, theirs};
}

// The kind's validation of a merged result against the sides.
Verdict ValidOf(const KindHandlers& h, const MergeInput& in,
                std::string_view merged) {
  if (merged.empty()) return Verdict::Valid();
  if (in.base == in.ours || in.base == in.theirs || in.ours == in.theirs) {
    return Verdict::Valid();
  }
  return h.validate(in, merged);
}

// The rules every clean result keeps, what the kind renders by design
// compared in its rendered form: the conservation rule, and the further
// rule (the placement rule) on the same reading when given.
Verdict RulesOf(const KindHandlers& h, const MergeInput& in,
                std::string_view merged, const ReadingRule& further) {
  std::string_view version[4] = {in.base, in.ours, in.theirs, merged};
  std::optional<std::string> rendered[4];
  if (h.render != nullptr) {
    for (int i = 0; i < 4; ++i) {
      rendered[i] = h.render(in, version[i]);
      if (rendered[i]) version[i] = *rendered[i];
    }
  }
  // A rendered form may pair a side's changed line with none of base's (a
  // sorted block moves it): the rule also reads the sides as written then.
  const std::array<std::string_view, 3> written = {in.base, in.ours, in.theirs};
  const bool any_rendered = rendered[0] || rendered[1] || rendered[2];
  if (std::optional<std::string> fault = ConservationFault(
          version[0], version[1], version[2], version[3], h.renders,
          any_rendered ? &written : nullptr, further)) {
    return Verdict::Invalid(std::move(*fault));
  }
  return Verdict::Valid();
}

Verdict ConservedOf(const KindHandlers& h, const MergeInput& in,
                    std::string_view merged) {
  return RulesOf(h, in, merged, nullptr);
}

// Both rules, as TryAutoMerge holds every clean result to them, and the
// form of the text (line ends, byte order mark, final line end) the sides
// settle on.
Verdict KeptOf(const KindHandlers& h, const MergeInput& in,
               std::string_view merged) {
  if (!merged.empty() && KeepTextForm(in.base, in.ours, in.theirs,
                                      std::string(merged)) != merged) {
    return Verdict::Invalid(
        "merged text has line ends, a byte order mark or a final line end "
        "of neither side");
  }
  // A side whose whole change is layout is judged as written: the kind's
  // rendered form hides a merge that undid it.
  KindHandlers as_written = h;
  if (LayoutOnlyChange(in.base, in.ours) ||
      LayoutOnlyChange(in.base, in.theirs)) {
    as_written.render = nullptr;
    as_written.renders = kRendersNothing;
  }
  return RulesOf(
      as_written, in, merged,
      [&h](const internal::Numbered& n, const internal::SideDiff& ours,
           const internal::SideDiff& theirs, unsigned renders) {
        return PlacementFault(n, ours, theirs, renders, h.placed_by_rule);
      });
}

// A judgement of the rules on a merged result, for a file of no known kind
// line by line as it stands.
Verdict JudgedWith(Verdict (*judge)(const KindHandlers&, const MergeInput&,
                                    std::string_view),
                   const KindTable& table, std::string_view path,
                   std::string_view base, std::string_view ours,
                   std::string_view theirs, std::string_view merged) {
  const PathFacts f(path);
  std::optional<FileKind> kind = Classify(f);
  const KindHandlers none;
  return judge(kind ? table[static_cast<size_t>(*kind)] : none,
               InputOf(f, path, base, ours, theirs), merged);
}

}  // namespace

bool isJSONCPath(std::string_view normalized_path,
                 std::string_view lower_base) {
  if (lower_base.ends_with(".jsonc")) return true;
  if (lower_base == "tsconfig.json" || lower_base == "jsconfig.json") {
    return true;
  }
  if (lower_base.starts_with("tsconfig.") && lower_base.ends_with(".json")) {
    return true;
  }
  if (!lower_base.ends_with(".json")) return false;
  std::string_view p = normalized_path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string_view dir = p.substr(0, slash);
  std::string lower;
  return LowerOf(codesearch::BaseName(dir), lower) == ".vscode";
}

std::optional<std::string_view> SideThatIsTheMerge(std::string_view base,
                                                   std::string_view ours,
                                                   std::string_view theirs) {
  if (ours == theirs || base == theirs) return ours;
  if (base == ours) return theirs;
  // One side holds every change of the other when the other stands on a
  // shortest line edit from base to it (its distance from base and from it
  // add up to the one's from base), and no base line that the other only
  // deleted is one that the one replaced by lines of its own: a deletion
  // against a change is a conflict, whatever the distances say. The
  // distances are exact within the diff's bound (a middle past it counts as
  // all changed, more than the bound), so only those within it are taken.
  std::unordered_map<std::string_view, int> numbers;
  auto number = [&](std::string_view text) {
    std::vector<int> out;
    for (std::string_view line : diffutil::SplitLines(text)) {
      out.push_back(numbers.emplace(line, static_cast<int>(numbers.size()))
                        .first->second);
    }
    return out;
  };
  const std::vector<int> b = number(base), o = number(ours), t = number(theirs);
  const internal::SideDiff diff_o = internal::DiffOf(b, o);
  const internal::SideDiff diff_t = internal::DiffOf(b, t);
  auto distance = [](const internal::SideDiff& d) {
    return static_cast<size_t>(
        std::count(d.kept.begin(), d.kept.end(), false) +
        std::count(d.added.begin(), d.added.end(), true));
  };
  // Whether `older` stands on the way from base to `newer`.
  auto holds = [&](const std::vector<int>& older, const internal::SideDiff& od,
                   const std::vector<int>& newer,
                   const internal::SideDiff& nd) {
    const size_t to_newer = distance(nd);
    if (distance(od) >= to_newer ||
        to_newer > static_cast<size_t>(diffutil::kMyersDiffBound)) {
      return false;
    }
    for (size_t k = 0; k < b.size(); ++k) {
      if (!od.kept[k] && !od.replaced[k] && nd.replaced[k]) return false;
    }
    return distance(od) + distance(internal::DiffOf(older, newer)) == to_newer;
  };
  if (holds(o, diff_o, t, diff_t)) return theirs;
  if (holds(t, diff_t, o, diff_o)) return ours;
  return std::nullopt;
}

std::optional<FileKind> ClassifyMergePath(std::string_view path) {
  return Classify(PathFacts(path));
}

const KindTable& BuiltinKinds() {
  static const KindTable table = MakeTable();
  return table;
}

std::optional<std::string> StructuralBoundWith(const KindTable& table,
                                               std::string_view path,
                                               std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs) {
  std::optional<FileKind> kind = Classify(PathFacts(path));
  if (!kind) return std::nullopt;
  return BoundOf(table, *kind, base, ours, theirs);
}

std::optional<std::string> TryAutoMergeRawWith(const KindTable& table,
                                               std::string_view path,
                                               std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs) {
  const PathFacts f(path);
  std::optional<FileKind> kind = Classify(f);
  if (!kind || BoundOf(table, *kind, base, ours, theirs)) return std::nullopt;
  return table[static_cast<size_t>(*kind)].merge(
      InputOf(f, path, base, ours, theirs));
}

std::optional<std::string> TryAutoMergeWith(const KindTable& table,
                                            std::string_view path,
                                            std::string_view base,
                                            std::string_view ours,
                                            std::string_view theirs) {
  const PathFacts f(path);
  std::optional<FileKind> kind = Classify(f);
  if (!kind || BoundOf(table, *kind, base, ours, theirs)) return std::nullopt;
  if (std::optional<std::string_view> side =
          SideThatIsTheMerge(base, ours, theirs)) {
    return std::string(*side);
  }
  const KindHandlers& h = table[static_cast<size_t>(*kind)];
  MergeScratch scratch(base, ours, theirs);
  MergeInput in = InputOf(f, path, base, ours, theirs);
  in.scratch = &scratch;
  std::optional<std::string> merged = h.merge(in);
  if (!merged) return std::nullopt;
  // An empty result for inputs that are not all empty is a faulty merger's
  // answer, never a merge: taking it would empty the file.
  if (merged->empty() && !(base.empty() && ours.empty() && theirs.empty())) {
    return std::nullopt;
  }
  merged = KeepTextForm(base, ours, theirs, std::move(*merged));
  if (!merged) return std::nullopt;
  if (!ValidOf(h, in, *merged).ok || !KeptOf(h, in, *merged).ok) {
    return std::nullopt;
  }
  return merged;
}

Verdict ValidateMergedWith(const KindTable& table, std::string_view path,
                           std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged) {
  const PathFacts f(path);
  std::optional<FileKind> kind = Classify(f);
  if (!kind || BoundOf(table, *kind, base, ours, theirs)) {
    return Verdict::Valid();
  }
  return ValidOf(table[static_cast<size_t>(*kind)],
                 InputOf(f, path, base, ours, theirs), merged);
}

Verdict ValidateConservedWith(const KindTable& table, std::string_view path,
                              std::string_view base, std::string_view ours,
                              std::string_view theirs,
                              std::string_view merged) {
  return JudgedWith(ConservedOf, table, path, base, ours, theirs, merged);
}

Verdict ValidateRulesWith(const KindTable& table, std::string_view path,
                          std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged) {
  return JudgedWith(KeptOf, table, path, base, ours, theirs, merged);
}

std::optional<std::string> TryAutoMerge(std::string_view path,
                                        std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs) {
  return TryAutoMergeWith(BuiltinKinds(), path, base, ours, theirs);
}

std::optional<std::string> StructuralBound(std::string_view path,
                                           std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs) {
  return StructuralBoundWith(BuiltinKinds(), path, base, ours, theirs);
}

std::optional<std::string> tryAutoMergeRaw(std::string_view path,
                                           std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs) {
  return TryAutoMergeRawWith(BuiltinKinds(), path, base, ours, theirs);
}

Verdict ValidateMerged(std::string_view path, std::string_view base,
                       std::string_view ours, std::string_view theirs,
                       std::string_view merged) {
  return ValidateMergedWith(BuiltinKinds(), path, base, ours, theirs, merged);
}

Verdict ValidateConserved(std::string_view path, std::string_view base,
                          std::string_view ours, std::string_view theirs,
                          std::string_view merged) {
  return ValidateConservedWith(BuiltinKinds(), path, base, ours, theirs,
                               merged);
}

Verdict ValidateRules(std::string_view path, std::string_view base,
                      std::string_view ours, std::string_view theirs,
                      std::string_view merged) {
  return ValidateRulesWith(BuiltinKinds(), path, base, ours, theirs, merged);
}

}  // namespace vn::merge
