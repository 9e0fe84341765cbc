// The canonical layout of a whole Go source file, the one Go's own
// formatter gives: tabs for indentation, blanks for alignment, columns of
// consecutive lines aligned, comments placed where they stood, runs of
// blank lines folded into one, each run of consecutive import specs sorted
// by path (exact duplicates dropped), doc comments in their standard
// layout, number literals in their canonical spelling and build constraint
// lines gathered in their place.
#ifndef VN_CORE_GOLANG_FORMAT_H_
#define VN_CORE_GOLANG_FORMAT_H_

#include <expected>
#include <string>
#include <string_view>

namespace vn::golang {

// The formatted text of a source file named filename, or the syntax error
// that makes the text no Go file ("x.go:3:1: expected declaration, found
// foo"); a tree nested too deeply to print is refused alike.
std::expected<std::string, std::string> FormatSource(std::string_view filename,
                                                     std::string_view src);

class ParsedFile;

// The formatted text of a file parsed with its comments and without error,
// as FormatSource gives it for the file's text. The tree's runs of import
// specs come out sorted, as they are printed.
std::expected<std::string, std::string> FormatParsed(ParsedFile& parsed);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_FORMAT_H_
