// The scenarios of the script and functional languages, made from what a
// language's own small scanner found: its top-level declarations (by line
// span and a place inside each body) and its import lines. The language
// gives the texts its edits add.
#ifndef VN_TESTING_MERGECORPUS_SCRIPT_EDITS_H_
#define VN_TESTING_MERGECORPUS_SCRIPT_EDITS_H_

#include <string>
#include <string_view>
#include <vector>

#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

// One top-level declaration: [start, end) are whole lines (end just past its
// last line feed); body is a line start inside it where a statement may be
// inserted, with the indentation of its neighbours.
struct ScriptDecl {
  size_t start = 0;
  size_t end = 0;
  size_t body = 0;
  std::string indent;  // of a statement at body
  std::string outer;   // of the declaration's first line
};

struct ScriptShape {
  std::vector<ScriptDecl> decls;
  // Where a new import line may go (a line start after the last import
  // line), or npos when the file has none.
  size_t imports = std::string_view::npos;
};

struct ScriptTexts {
  // A whole declaration defining marker, ending in a line feed, its lines
  // indented by indent.
  std::string (*decl)(const std::string& marker, const std::string& indent);
  // One statement line for a body, given the indentation.
  std::string (*statement)(const std::string& marker,
                           const std::string& indent);
  // One import line naming marker.
  std::string (*import)(const std::string& marker);
};

// insert-decls, edit-bodies, add-imports and same-decl, as the shape allows.
std::vector<Triple> ScriptTriples(std::string_view path, std::string_view text,
                                  const ScriptShape& shape,
                                  const ScriptTexts& texts, Rng& rng,
                                  Markers& mk);

// Declarations written as a header line that begins (after its indentation)
// with one of openers and a blank, closed by the next line of the same
// indentation whose text begins with closer; at most max_indent columns in.
// A statement goes before the closing line (at_head false) or after the
// header line (at_head true), indented like the body's first line.
std::vector<ScriptDecl> IndentedBlocks(std::string_view text,
                                       const std::vector<std::string>& openers,
                                       std::string_view closer,
                                       size_t max_indent, bool at_head);

// Whether a line (without its line feed) is blank.
bool BlankLine(std::string_view line);
// The lines of text as (start, end) offsets, end past the line feed.
std::vector<std::pair<size_t, size_t>> LinesOf(std::string_view text);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_SCRIPT_EDITS_H_
