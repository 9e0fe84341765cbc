#include "contracts/merge/merge.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <unordered_map>

#include "contracts/codesearch/language.h"
#include "contracts/merge/bounds.h"
#include "contracts/merge/common/conserve.h"
#include "contracts/merge/common/numbered.h"
#include "contracts/merge/common/text_form.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/result_rules.h"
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
    t[static_cast<size_t>(r->kind)] = {
        r->merge,       r->validate,       r->renders,       r->render,
        r->max_nesting, r->placed_by_rule, r->items_by_rule, r->comment_line};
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

MergeInput InputOf(const PathFacts& f, std::string_view path,
                   std::string_view base, std::string_view ours,
                   std::string_view theirs) {
  return {path, f.extension, base, ours, theirs};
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
  const std::string_view texts[] = {base, ours, theirs};
  const std::vector<std::vector<int>> numbered = internal::NumberLines(texts);
  const std::vector<int>&b = numbered[0], &o = numbered[1], &t = numbered[2];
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
  return internal::BoundOf(table, *kind, base, ours, theirs);
}

std::optional<std::string> TryAutoMergeRawWith(const KindTable& table,
                                               std::string_view path,
                                               std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs) {
  const PathFacts f(path);
  std::optional<FileKind> kind = Classify(f);
  if (!kind || internal::BoundOf(table, *kind, base, ours, theirs))
    return std::nullopt;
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
  if (!kind || internal::BoundOf(table, *kind, base, ours, theirs))
    return std::nullopt;
  const KindHandlers& h = table[static_cast<size_t>(*kind)];
  MergeScratch scratch(base, ours, theirs);
  MergeInput in = InputOf(f, path, base, ours, theirs);
  in.scratch = &scratch;
  std::optional<std::string> merged;
  // A side that is the merge already stands as it is, byte for byte; it is
  // still held to the checks below as any merger's answer is, since the
  // distances that chose it do not see a deletion the other side made.
  if (std::optional<std::string_view> side =
          SideThatIsTheMerge(base, ours, theirs)) {
    merged = std::string(*side);
  } else {
    merged = h.merge(in);
    if (!merged) return std::nullopt;
    // An empty result for inputs that are not all empty is a faulty merger's
    // answer, never a merge: taking it would empty the file.
    if (merged->empty() && !(base.empty() && ours.empty() && theirs.empty())) {
      return std::nullopt;
    }
    merged = KeepTextForm(base, ours, theirs, std::move(*merged));
    if (!merged) return std::nullopt;
  }
  if (!internal::ValidOf(h, in, *merged).ok ||
      !internal::KeptOf(h, in, *merged).ok) {
    return std::nullopt;
  }
  return merged;
}

Verdict ValidateMergedWith(const KindTable& table, std::string_view path,
                           std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged) {
  const PathFacts f(path);
  std::optional<FileKind> kind = Classify(f);
  if (!kind || internal::BoundOf(table, *kind, base, ours, theirs)) {
    return Verdict::Valid();
  }
  return internal::ValidOf(table[static_cast<size_t>(*kind)],
                           InputOf(f, path, base, ours, theirs), merged);
}

Verdict ValidateConservedWith(const KindTable& table, std::string_view path,
                              std::string_view base, std::string_view ours,
                              std::string_view theirs,
                              std::string_view merged) {
  return JudgedWith(internal::ConservedOf, table, path, base, ours, theirs,
                    merged);
}

Verdict ValidateRulesWith(const KindTable& table, std::string_view path,
                          std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged) {
  return JudgedWith(internal::KeptOf, table, path, base, ours, theirs, merged);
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
