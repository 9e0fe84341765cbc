// The texts of each language that the corpus's shared edit kinds write
// (shared_edits.h): its comment line, a container, a statement, its
// verbatim strings and two spellings of one key.
#ifndef VN_TESTING_MERGECORPUS_SHARED_TEXTS_H_
#define VN_TESTING_MERGECORPUS_SHARED_TEXTS_H_

#include <string_view>
#include <utility>
#include <vector>

namespace vn::mergecorpus {

// What the shared kinds need of one language; an empty text leaves out the
// kinds that need it. "{}" stands for a marker.
struct Texts {
  std::string_view language;
  std::string_view comment;        // a comment line ("// {}")
  std::string_view container;      // a container's first line ("mod {} {")
  std::string_view container_end;  // and its last ("}")
  bool container_indents = false;  // its body is indented (Python)
  std::string_view statement;      // a top-level statement or conditional
  std::string_view angle_decl;     // a declaration ending in ">"
  // Pairs of verbatim openers and closers; a closer "\n" means a heredoc
  // whose word follows the opener.
  std::vector<std::pair<std::string_view, std::string_view>> verbatim;
  // Two spellings of one key, for the marker of an entry the profile adds
  // (a declaration, or with spell_in_body a statement).
  std::string_view spelling_a, spelling_b;
  bool spell_in_body = false;
  // Its headings or section headers read like comments or annotations of
  // other languages ("#", "["): only its own comments are attached, and
  // only to a declaration of the kind the edits insert (a new table goes
  // between a comment and a table, never into the middle of one).
  bool comments_only = false;
};

// The texts of a language, or null for one the shared kinds leave out.
const Texts* TextsOf(std::string_view language);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_SHARED_TEXTS_H_
