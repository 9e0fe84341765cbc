// Language detection and file classification by path alone: the language
// of a file, guide files an agent should read first, paths ignored by
// default and paths that are most likely binary. Paths are "/"-separated
// texts; nothing is opened. The tables are built once and only read, so
// every function may run from many threads at once.
#ifndef VN_CONTRACTS_CODESEARCH_LANGUAGE_H_
#define VN_CONTRACTS_CODESEARCH_LANGUAGE_H_

#include <string>
#include <string_view>

namespace vn::codesearch {

// "Go", "TypeScript", "Dockerfile", ...; "Other" for anything unknown.
std::string DetectLanguage(std::string_view path);
// AGENTS.md, CLAUDE.md, README.md, README.mdx and README (any case), and
// every file inside a ".vornwell" folder.
bool IsGuideFile(std::string_view path);
// Lock files and minified or source-map files.
bool IsDefaultIgnoredFile(std::string_view path);
// A path with a segment such as node_modules, .git or vendor, or whose
// file is ignored by default.
bool IsDefaultIgnoredPath(std::string_view path);
// A path whose extension names images, archives, binaries, fonts, media or
// databases.
bool IsLikelyBinaryPath(std::string_view path);

// Shared by the other parts of the package: the base name by the slash-path
// rule (trailing slashes dropped; "" gives "." and "///" gives "/"), and a
// base name's extension from its last "." (dot included, empty without one).
std::string_view BaseName(std::string_view path);
std::string_view Extension(std::string_view base);
// The extension of the path's base name, lower-cased.
std::string LowerExtension(std::string_view path);

}  // namespace vn::codesearch

#endif  // VN_CONTRACTS_CODESEARCH_LANGUAGE_H_
