// The shape of a brace-delimited source file as the corpus edits of the
// brace languages see it: one record per line with the brace depth around
// it and its last code character, found by a small scanner of its own that
// passes over comments and string literals. Each language's profile picks
// its anchors from these records (where a member ends, where a body opens,
// where the imports end) and says what its edits add.
#ifndef VN_TESTING_MERGECORPUS_LINE_EDITS_H_
#define VN_TESTING_MERGECORPUS_LINE_EDITS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

struct LineLexRules {
  bool hash_comments = false;  // "#" to the end of the line (PHP)
  bool single_quotes = true;   // '...' is a literal
  bool backticks = false;      // `...` is a literal that may span lines
};

struct ScannedLine {
  size_t start = 0;  // offset of the line's first byte
  size_t end = 0;    // just past its line feed
  std::string indent;
  std::string code;     // the line without comments, literals blanked, trimmed
  int depth_start = 0;  // brace depth before the line
  int depth_end = 0;    // and after it
  int paren_end = 0;    // open "(" and "[" after it
  char last = 0;        // its last code character (0 when it has none)
  std::string stmt;     // for a line ending in "{": the code since the last
                        // ";", "{" or "}" before that "{" (spaces folded)
};

// The lines of text, or nullopt when a comment or literal does not end or
// the braces do not balance.
std::optional<std::vector<ScannedLine>> ScanLines(std::string_view text,
                                                     const LineLexRules& r);

// Where an edit goes: a line start and the indentation of what is written
// there.
struct EditPoint {
  size_t at = 0;
  std::string indent;
};

struct LineEdits {
  std::vector<EditPoint> decls;   // after a member or declaration
  std::vector<EditPoint> bodies;  // at the head of a body
  std::optional<EditPoint> imports;
};

struct LineEditTexts {
  // A whole declaration naming marker, ending in a line feed, indented.
  std::string (*decl)(const std::string& marker, const std::string& indent);
  // One statement line for a body.
  std::string (*statement)(const std::string& marker,
                           const std::string& indent);
  // One import line naming marker (null: the language adds none).
  std::string (*import)(const std::string& marker);
};

// insert-decls, edit-bodies, add-imports and same-decl, as the points allow;
// line feeds follow the file's own line ending.
std::vector<Triple> LineEditTriples(std::string_view path, std::string_view text,
                                 const LineEdits& e, const LineEditTexts& texts,
                                 Rng& rng, Markers& mk);

// The indentation of the first non-blank line after line i when it is
// deeper than line i's, else line i's and four blanks.
std::string InnerIndent(const std::vector<ScannedLine>& lines, size_t i);
// The first code character of the first line after i that has code, or 0.
char NextCode(const std::vector<ScannedLine>& lines, size_t i);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_LINE_EDITS_H_
