// The node printer: writes a syntax node as Go source in the layout of Go's
// own printer (operator spacing by precedence, line breaks in lists kept
// where the source has them, one-line struct and interface types when small).
// It prints one node at a time and keeps the comments attached to
// declarations, spec clauses and fields; the canonical formatting of whole
// files (alignment of columns, comment placement) builds on it.
#ifndef VN_CORE_GOLANG_PRINTER_H_
#define VN_CORE_GOLANG_PRINTER_H_

#include <optional>
#include <string>

#include "core/golang/ast.h"
#include "core/golang/source.h"

namespace vn::golang {

struct PrinterConfig {
  // Indent with blanks (tab_width per level) instead of tabs.
  bool use_spaces = false;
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
