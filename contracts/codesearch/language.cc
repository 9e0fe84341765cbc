/*
 * Answers questions about a file from its path text alone, by looking up the last segment, or the
 * extension cut from it, in fixed tables. BaseName and Extension do the cutting and the
 * classifiers build on them, so a change to either shifts language detection and the ignore and
 * binary checks together. IsGuideFile and IsDefaultIgnoredPath also look at folder segments.
 * Extensions and suffixes are stored in lower case because the path side is lowered before the
 * comparison, while special names, folder names and lock files must match in exact case.
 */
#include "contracts/codesearch/language.h"

#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/encoding/unicode.h"
#include "core/paths/paths.h"

namespace vn::codesearch {
namespace {

using Names = std::unordered_set<std::string_view>;

// Whole file names that settle the language before the extension is tried. "go.mod" needs its row,
// for instance, because ".mod" is not in the extension table and would end as "Other".
const std::unordered_map<std::string_view, std::string_view>& SpecialNames() {
  // Allocated on the first call and never deleted, so the returned reference stays valid even
  // while static objects are destroyed at exit.
  static const auto* m =
      new std::unordered_map<std::string_view, std::string_view>{
          {"BUILD", "Starlark"},
          {"BUILD.bazel", "Starlark"},
          {"WORKSPACE", "Starlark"},
          {"WORKSPACE.bazel", "Starlark"},
          {"go.mod", "Go"},
          {"go.sum", "Go"},
          {"Makefile", "Makefile"},
          {"GNUmakefile", "Makefile"},
          {"Justfile", "Makefile"},
          {"Caddyfile", "Caddyfile"},
          {"Dockerfile", "Dockerfile"},
          {"Containerfile", "Dockerfile"},
      };
  return *m;
}

// Written as one row per language, then flattened into a map from extension to language. New
// extensions must be in lower case, or the lookup in DetectLanguage cannot reach them.
const std::unordered_map<std::string_view, std::string_view>& Extensions() {
  static const auto* m = [] {
    struct Row {
      std::string_view language;
      std::initializer_list<std::string_view> extensions;
    };
    const Row rows[] = {
        {"Go", {".go"}},
        {"TypeScript", {".ts", ".tsx", ".mts", ".cts"}},
        {"JavaScript", {".js", ".jsx", ".mjs", ".cjs"}},
        {"Python", {".py", ".pyi"}},
        {"Rust", {".rs"}},
        {"Java", {".java"}},
        {"C#", {".cs"}},
        {"C", {".c", ".h"}},
        {"C++", {".cc", ".cpp", ".cxx", ".hpp", ".hh", ".hxx"}},
        {"Protobuf", {".proto"}},
        {"Markdown", {".md", ".mdx"}},
        {"YAML", {".yaml", ".yml"}},
        {"JSON", {".json", ".jsonc"}},
        {"SQL", {".sql"}},
        {"Shell", {".sh", ".bash", ".zsh"}},
        {"CSS", {".css", ".scss", ".less"}},
        {"HTML", {".html", ".htm"}},
        {"TOML", {".toml"}},
        {"XML", {".xml"}},
        {"Ruby", {".rb"}},
        {"PHP", {".php"}},
        {"Kotlin", {".kt", ".kts"}},
        {"Swift", {".swift"}},
        {"Terraform", {".tf", ".tfvars"}},
        {"GraphQL", {".graphql", ".gql"}},
    };
    auto* out = new std::unordered_map<std::string_view, std::string_view>;
    for (const Row& r : rows) {
      // Only views are copied, and they point at string literals, so they outlive the local rows.
      // An extension put in two rows would take the language of the later one.
      for (std::string_view e : r.extensions) (*out)[e] = r.language;
    }
    return out;
  }();
  return *m;
}

const Names& IgnoredDirs() {
  static const auto* s =
      new Names{"node_modules", ".git",        "dist",   "build",
                "target",       "__pycache__", ".next",  ".nuxt",
                ".output",      ".svelte-kit", ".turbo", ".venv",
                "venv",         "coverage",    ".cache", "vendor"};
  return *s;
}

const Names& IgnoredFiles() {
  static const auto* s = new Names{
      "package-lock.json", "pnpm-lock.yaml", "yarn.lock",    "bun.lockb",
      "Cargo.lock",        "poetry.lock",    "composer.lock"};
  return *s;
}

// Compared with the end of the name, because Extension yields just ".js" for "app.min.js" and
// could not tell it from ordinary source.
constexpr std::array<std::string_view, 4> kIgnoredSuffixes = {
    ".min.js", ".min.css", ".js.map", ".css.map"};

const Names& BinaryExtensions() {
  static const auto* s = new Names{
      ".png",   ".jpg",     ".jpeg",   ".gif",     ".webp", ".bmp", ".ico",
      ".tiff",  ".pdf",     ".zip",    ".tar",     ".gz",   ".tgz", ".bz2",
      ".xz",    ".7z",      ".rar",    ".wasm",    ".exe",  ".dll", ".so",
      ".dylib", ".a",       ".o",      ".obj",     ".pyc",  ".pyo", ".class",
      ".jar",   ".war",     ".woff",   ".woff2",   ".ttf",  ".eot", ".otf",
      ".mp3",   ".wav",     ".flac",   ".ogg",     ".mp4",  ".mov", ".avi",
      ".mkv",   ".webm",    ".sqlite", ".sqlite3", ".db",   ".bin", ".dat",
      ".lockb", ".parquet", ".avro"};
  return *s;
}

constexpr std::array<std::string_view, 5> kGuideNames = {
    "AGENTS.md", "CLAUDE.md", "README.md", "README.mdx", "README"};

}  // namespace

// Apart from the literals "." and "/", the result is a view into the argument, so the path's text
// must outlive it. "src/lib/" gives "lib".
std::string_view BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Expects a base name: "a.b/c" passed whole would give ".b/c". A leading dot counts too, so
// ".gitignore" is its own extension, and "a.tar.gz" gives ".gz".
std::string_view Extension(std::string_view base) {
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string LowerExtension(std::string_view path) {
  return encoding::ToLowerUnicode(Extension(BaseName(path)));
}

std::string DetectLanguage(std::string_view path) {
  std::string_view base = BaseName(path);
  auto special = SpecialNames().find(base);
  if (special != SpecialNames().end()) return std::string(special->second);
  // Tested before the extension, so "Dockerfile.py" is a Dockerfile and not Python.
  if (base.starts_with("Dockerfile.")) return "Dockerfile";
  auto ext = Extensions().find(encoding::ToLowerUnicode(Extension(base)));
  return ext != Extensions().end() ? std::string(ext->second) : "Other";
}

bool IsGuideFile(std::string_view path) {
  // The views below point into this string, so it has to stay alive until the function returns.
  std::string cleaned = paths::Clean(path);
  std::string_view view = cleaned;
  std::string_view base = BaseName(view);
  for (std::string_view g : kGuideNames) {
    if (encoding::EqualFold(base, g)) return true;
  }
  size_t slash = view.rfind('/');
  if (slash == std::string_view::npos) return false;
  // Only the folders before the last slash are searched: "x/.vornwell/notes.txt" matches, a plain
  // file named ".vornwell" does not.
  for (std::string_view seg : paths::Segments(view.substr(0, slash))) {
    if (seg == ".vornwell") return true;
  }
  return false;
}

bool IsDefaultIgnoredFile(std::string_view path) {
  std::string_view base = BaseName(path);
  if (IgnoredFiles().contains(base)) return true;
  // Lock files were matched in exact case above; the suffixes ignore case, so "App.MIN.JS" is
  // caught as well.
  std::string lower = encoding::ToLowerUnicode(base);
  for (std::string_view suffix : kIgnoredSuffixes) {
    if (std::string_view(lower).ends_with(suffix)) return true;
  }
  return false;
}

bool IsDefaultIgnoredPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // A path made only of slashes ends here, before the last segment is asked for below.
  if (path.empty()) return false;
  std::vector<std::string_view> segments = paths::Segments(path);
  // The last segment is tested along with the folders, so a file simply called "build" is ignored
  // too.
  for (std::string_view seg : segments) {
    if (IgnoredDirs().contains(seg)) return true;
  }
  return IsDefaultIgnoredFile(segments.back());
}

bool IsLikelyBinaryPath(std::string_view path) {
  return BinaryExtensions().contains(LowerExtension(path));
}

}  // namespace vn::codesearch
