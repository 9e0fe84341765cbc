// The Go printer: writes a syntax node as Go source in the layout of Go's
// own printer (operator spacing by precedence, line breaks in lists kept
// where the source has them, one-line struct and interface types and
// function bodies when small, aligned columns). A node is printed with the
// comments attached to its declarations, specs and fields; a whole file
// with every comment of the file in its place (format.h).
#ifndef VN_CORE_GOLANG_PRINTER_H_
#define VN_CORE_GOLANG_PRINTER_H_

#include <optional>
#include <string>

#include "core/golang/ast.h"
#include "core/golang/source.h"

namespace vn::golang {

struct PrinterConfig {
  // No column alignment: cells stay separated by a tab each.
  bool raw = false;
  // Indentation with tabs whatever use_spaces says.
  bool tab_indent = false;
  // Columns padded with blanks instead of tabs.
  bool use_spaces = false;
  // Number literals in their canonical spelling (lower-case prefixes and
  // exponents).
  bool normalize_numbers = false;
  int tab_width = 8;
  // Levels of indentation before every line.
  int indent = 0;
};

// The node as Go source; nullopt when it cannot be printed (a tree deeper
// than the walkers follow, or a node that holds a syntax error's
// placeholder).
std::optional<std::string> PrintNode(const SourceFile& file, const Node* node,
                                     const PrinterConfig& config = {});

// The node printed with blanks for indentation and a tab width of 4; the
// empty text when printing fails.
std::string FormatGoNode(const SourceFile& file, const Node* node);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_PRINTER_H_
