#include "contracts/merge/merge.h"

#include <unordered_map>

#include "contracts/codesearch/language.h"
#include "contracts/merge/mergers.h"
#include "core/encoding/unicode.h"

namespace vn::merge {
namespace {

// Adapters from the table's one signature to each merger's and validator's
// own arguments.
template <auto F>
std::optional<std::string> Merge3(const MergeInput& in) {
  return F(in.base, in.ours, in.theirs);
}
template <auto F>
std::optional<std::string> MergeWithPath(const MergeInput& in) {
  return F(in.path, in.base, in.ours, in.theirs);
}
template <auto F>
std::optional<std::string> MergeWithExtension(const MergeInput& in) {
  return F(in.extension, in.base, in.ours, in.theirs);
}
template <auto F>
Verdict CheckBase(const MergeInput& in, std::string_view merged) {
  return F(in.base, merged);
}
template <auto F>
Verdict CheckPathBase(const MergeInput& in, std::string_view merged) {
  return F(in.path, in.base, merged);
}
template <auto F>
Verdict Check3(const MergeInput& in, std::string_view merged) {
  return F(in.base, in.ours, in.theirs, merged);
}
template <auto F>
Verdict CheckPath3(const MergeInput& in, std::string_view merged) {
  return F(in.path, in.base, in.ours, in.theirs, merged);
}
template <auto F>
Verdict CheckExtension3(const MergeInput& in, std::string_view merged) {
  return F(in.extension, in.base, in.ours, in.theirs, merged);
}

constexpr KindTable MakeTable() {
  KindTable t{};
  auto set = [&](FileKind k, KindHandlers h) { t[static_cast<size_t>(k)] = h; };
  set(FileKind::kGoMod, {Merge3<mergeGoMod>, CheckBase<validateGoModMerged>});
  set(FileKind::kGoSum, {Merge3<mergeGoSum>, CheckBase<validateGoSumMerged>});
  set(FileKind::kStarlark,
      {Merge3<mergeStarlark>, Check3<validateStarlarkMerged>});
  set(FileKind::kMake, {Merge3<mergeMake>, Check3<validateMakeMerged>});
  set(FileKind::kCMake, {Merge3<mergeCMake>, Check3<validateCMakeMerged>});
  set(FileKind::kPipRequirements,
      {Merge3<mergePipRequirements>, Check3<validatePipMerged>});
  set(FileKind::kBash, {Merge3<mergeBashAST>, Check3<validateBashMerged>});
  set(FileKind::kRLang, {Merge3<mergeRLangAST>, Check3<validateRLangMerged>});
  set(FileKind::kJSONC, {Merge3<mergeJSONC>, CheckBase<validateJSONCMerged>});
  set(FileKind::kCpp, {Merge3<mergeCppAST>, Check3<validateCppMerged>});
  set(FileKind::kCSharp,
      {Merge3<mergeCSharpAST>, Check3<validateCSharpMerged>});
  set(FileKind::kJava, {Merge3<mergeJavaAST>, Check3<validateJavaMerged>});
  set(FileKind::kGo,
      {MergeWithPath<mergeGoAST>, CheckPathBase<validateGoMerged>});
  set(FileKind::kPython,
      {MergeWithPath<mergePython>, CheckPath3<validatePythonMerged>});
  set(FileKind::kProto, {Merge3<mergeProto>, CheckBase<validateProtoMerged>});
  set(FileKind::kTSJS,
      {MergeWithPath<mergeTSJS>, CheckPath3<validateTSJSMerged>});
  set(FileKind::kRust, {Merge3<mergeRustAST>, Check3<validateRustMerged>});
  set(FileKind::kHCL, {Merge3<mergeHCL>, Check3<validateHCLMerged>});
  set(FileKind::kJSON, {Merge3<mergeJSON>, CheckBase<validateJSONMerged>});
  set(FileKind::kYAML, {Merge3<mergeYAML>, CheckBase<validateYAMLMerged>});
  set(FileKind::kTOML, {Merge3<mergeTOML>, CheckBase<validateTOMLMerged>});
  set(FileKind::kINI, {Merge3<mergeINI>, Check3<validateINIMerged>});
  set(FileKind::kProperties,
      {Merge3<mergeProperties>, Check3<validatePropertiesMerged>});
  set(FileKind::kXML, {Merge3<mergeXML>, CheckBase<validateXMLMerged>});
  set(FileKind::kHTML, {Merge3<mergeHTML>, Check3<validateHTMLMerged>});
  set(FileKind::kMarkdown,
      {Merge3<mergeMarkdown>, CheckBase<validateMarkdownMerged>});
  set(FileKind::kElixir,
      {Merge3<mergeElixirAST>, Check3<validateElixirMerged>});
  set(FileKind::kErlang,
      {Merge3<mergeErlangAST>, Check3<validateErlangMerged>});
  set(FileKind::kFortran,
      {MergeWithPath<mergeFortranAST>, CheckPath3<validateFortranMerged>});
  set(FileKind::kHaskell,
      {Merge3<mergeHaskellAST>, Check3<validateHaskellMerged>});
  set(FileKind::kLua, {Merge3<mergeLuaAST>, Check3<validateLuaMerged>});
  set(FileKind::kMatlab,
      {Merge3<mergeMatlabAST>, Check3<validateMatlabMerged>});
  set(FileKind::kNix, {Merge3<mergeNixAST>, Check3<validateNixMerged>});
  set(FileKind::kOCaml, {Merge3<mergeOCamlAST>, Check3<validateOCamlMerged>});
  set(FileKind::kRuby, {Merge3<mergeRubyAST>, Check3<validateRubyMerged>});
  set(FileKind::kScheme,
      {Merge3<mergeSchemeAST>, Check3<validateSchemeMerged>});
  set(FileKind::kBraceLang, {MergeWithExtension<mergeBraceLang>,
                             CheckExtension3<validateBraceLangMerged>});
  return t;
}

constexpr KindTable kBuiltinKinds = MakeTable();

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

// The derived values of one path.
struct PathFacts {
  std::string normalized;  // backslashes as slashes
  std::string_view base;   // as given
  std::string lower_base;
  std::string extension;  // of the lower-case base name
};

PathFacts FactsOf(std::string_view path) {
  PathFacts f;
  f.normalized = std::string(path);
  for (char& c : f.normalized) {
    if (c == '\\') c = '/';
  }
  f.base = codesearch::BaseName(f.normalized);
  f.lower_base = encoding::ToLowerUnicode(f.base);
  f.extension = std::string(codesearch::Extension(f.lower_base));
  return f;
}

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
  return encoding::ToLowerUnicode(codesearch::BaseName(dir)) == ".vscode";
}

std::optional<FileKind> ClassifyMergePath(std::string_view path) {
  return Classify(FactsOf(path));
}

const KindTable& BuiltinKinds() { return kBuiltinKinds; }

std::optional<std::string> TryAutoMergeRawWith(const KindTable& table,
                                               std::string_view path,
                                               std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs) {
  PathFacts f = FactsOf(path);
  std::optional<FileKind> kind = Classify(f);
  if (!kind) return std::nullopt;
  return table[static_cast<size_t>(*kind)].merge(
      InputOf(f, path, base, ours, theirs));
}

std::optional<std::string> TryAutoMergeWith(const KindTable& table,
                                            std::string_view path,
                                            std::string_view base,
                                            std::string_view ours,
                                            std::string_view theirs) {
  std::optional<std::string> merged =
      TryAutoMergeRawWith(table, path, base, ours, theirs);
  if (!merged) return std::nullopt;
  // An empty result for inputs that are not all empty is a faulty merger's
  // answer, never a merge: taking it would empty the file.
  if (merged->empty() && !(base.empty() && ours.empty() && theirs.empty())) {
    return std::nullopt;
  }
  if (!ValidateMergedWith(table, path, base, ours, theirs, *merged).ok) {
    return std::nullopt;
  }
  return merged;
}

Verdict ValidateMergedWith(const KindTable& table, std::string_view path,
                           std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged) {
  if (merged.empty()) return Verdict::Valid();
  if (base == ours || base == theirs || ours == theirs) return Verdict::Valid();
  PathFacts f = FactsOf(path);
  std::optional<FileKind> kind = Classify(f);
  if (!kind) return Verdict::Valid();
  return table[static_cast<size_t>(*kind)].validate(
      InputOf(f, path, base, ours, theirs), merged);
}

std::optional<std::string> TryAutoMerge(std::string_view path,
                                        std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs) {
  return TryAutoMergeWith(kBuiltinKinds, path, base, ours, theirs);
}

std::optional<std::string> tryAutoMergeRaw(std::string_view path,
                                           std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs) {
  return TryAutoMergeRawWith(kBuiltinKinds, path, base, ours, theirs);
}

Verdict ValidateMerged(std::string_view path, std::string_view base,
                       std::string_view ours, std::string_view theirs,
                       std::string_view merged) {
  return ValidateMergedWith(kBuiltinKinds, path, base, ours, theirs, merged);
}

}  // namespace vn::merge
