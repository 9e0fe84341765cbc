// The anchors of the brace-language profiles (Kotlin, Scala, Swift, Dart,
// ...): a scanner of their own, independent of the merger, that finds where
// top-level declarations and container members end, where function bodies
// open and where the imports stand, and the triples made from them.
#ifndef VN_TESTING_MERGECORPUS_BRACE_ANCHORS_H_
#define VN_TESTING_MERGECORPUS_BRACE_ANCHORS_H_

#include <string>
#include <string_view>
#include <vector>

#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

struct BraceAnchorSyntax {
  bool triple_quotes = false;  // """...""" strings
  bool nested_comments = false;
  bool single_quote_strings = false;  // '...' is a string (else a char)
  bool backtick_idents = false;
  // A function whose body may take a statement: its line holds this word
  // (empty: any line whose "{" follows a ")").
  std::string_view fun_word;
};

struct BraceAnchors {
  std::vector<size_t> top_ends;     // line ends after a "}" back at depth 0
  std::vector<size_t> member_ends;  // line ends after a "}" back at depth 1
  std::vector<size_t> body_opens;   // just past a function body's "{"
  std::vector<size_t> import_ends;  // line ends of import lines
  std::string imports;              // the import lines' text
};

// nullopt-like: an empty record when the text does not scan.
BraceAnchors ScanBraceAnchors(std::string_view text, const BraceAnchorSyntax& syntax);

// The texts a language's triples insert: each takes the marker and the
// file's newline.
struct BraceAnchorEdits {
  BraceAnchorSyntax syntax;
  std::string (*top_decl)(const std::string& marker, const std::string& nl);
  std::string (*member)(const std::string& marker, const std::string& nl);
  std::string (*statement)(const std::string& marker);
  // Import lines to add (one of them chosen per side), each with a "%s"
  // where the marker goes (a comment) and the module name that must not
  // already be imported.
  std::vector<std::pair<std::string_view, std::string_view>> imports;
};

// The triples of one file: declarations inserted at two top-level or
// member ends, statements in two bodies, imports on both sides, and one
// body changed on both sides.
std::vector<Triple> BraceAnchorTriples(const BraceAnchorEdits& e, std::string_view path,
                                 std::string_view text, Rng& rng,
                                 Markers& mk);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_BRACE_ANCHORS_H_
