// The edit kinds of the corpus in which one side changes how the file is
// written and not what it says, or in which both sides add beside text whose
// bytes are a literal's:
//   reindent-vs-edit        one side re-indents the whole file (tabs to four
//                           blanks, else each line's leading blanks doubled),
//                           the other inserts a declaration; a clean result
//                           keeps the re-indented lines as written
//   line-ends-vs-edit       one side turns the line ends (LF to CRLF or
//                           CRLF to LF), the other inserts a declaration; a
//                           clean result ends every line that side's way
//   bom-final-vs-edit       one side adds or removes the byte order mark and
//                           drops the final line end, the other inserts a
//                           declaration; a clean result has that side's form
//   literal-at-boundary     base holds a multi-line literal (a heredoc, a
//                           raw, template, triple-quoted or block string)
//                           between two top-level declarations, its body
//                           opening and closing with blank lines around a
//                           declaration's text; ours adds a declaration
//                           right above it, theirs right below it, and a
//                           clean result keeps the literal byte for byte
#ifndef VN_TESTING_MERGECORPUS_FORM_EDITS_H_
#define VN_TESTING_MERGECORPUS_FORM_EDITS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

// The reindent, line-ends and bom-final triples of a file whose profile made
// decls (its insert-decls triple: each side inserts a declaration), the side
// that edits taking that triple's text. text ends in a line end.
std::vector<Triple> FormTriples(std::string_view language,
                                std::string_view path, std::string_view text,
                                const Triple& decls, Rng& rng);

// What a literal-at-boundary triple is made of: the file's top-level
// declarations (chunks, as [start, end) offsets, end past the last line end
// of each), their indentation, and three whole declarations as the profile
// writes them, each naming its own marker: one for each side to add and one
// for the literal's body.
struct LiteralPlace {
  std::vector<std::pair<size_t, size_t>> chunks;
  std::string depth;
  std::string ours_decl, ours_marker;
  std::string theirs_decl, theirs_marker;
  std::string body_decl;
};

// The literal-at-boundary triple, when the language has a multi-line literal
// that can hold the body and the file has a boundary for it.
std::vector<Triple> LiteralTriples(std::string_view language,
                                   std::string_view path, std::string_view text,
                                   const LiteralPlace& place, Rng& rng,
                                   Markers& mk);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_FORM_EDITS_H_
