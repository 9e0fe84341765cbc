// The edit kinds every language gets from the corpus beside its own: made
// from the edits its profile already makes (where it inserts a declaration,
// a statement, an import) and from the file's top-level chunks, with a few
// texts of each language (its comments, a container, a top-level statement,
// a declaration ending in ">", its verbatim text and its key spellings):
//   insert-at-one-spot        both sides insert a declaration at one place
//   insert-under-attached     ... between an attached comment, spec or
//                             annotation and the declaration below it
//   reorder-vs-edit           ours swaps two declarations, theirs edits one
//   move-vs-edit              ours moves a declaration to the end, theirs
//                             edits it
//   move-into-containers      both sides move one declaration into a new
//                             container of their own
//   delete-vs-rename          ours deletes a declaration, theirs renames it
//                             (only a refusal is right)
//   two-spellings             both sides add one key, spelt two ways (only
//                             one may stand)
//   near-verbatim             both sides edit next to text whose bytes must
//                             not move (raw strings, heredocs, CDATA, <pre>)
//   decl-ending-in-angle      ours adds a declaration ending in ">", theirs
//                             one at the same place
//   statement-among-decls     ours adds a top-level statement or conditional
//                             block between declarations, theirs a
//                             declaration there
//   crlf-bom                  insert-decls on the file written with CRLF
//                             line ends and a byte-order mark
//   descendant                ours inserts a declaration, theirs the same and
//                             one of its own (only theirs as it stands is
//                             right)
// and, after them, those of form_edits.h (a side that re-indents or changes
// the text's form against an edit, a literal between two declarations), and
// last:
//   delete-vs-insert-above    ours deletes a declaration, theirs adds a
//                             comment right above it (judged on the sync's
//                             line merge alone: only a refusal is right)
//   delete-vs-insert-below    ... theirs adds a comment below its last line
//   reindent-vs-insert-below  ours moves a declaration into a container,
//                             re-indented, theirs adds a statement below its
//                             last line (the same)
// and after all of them those of fill_edits.h (a new file both sides fill, a
// side's added empty line, one name both sides add).
#ifndef VN_TESTING_MERGECORPUS_SHARED_EDITS_H_
#define VN_TESTING_MERGECORPUS_SHARED_EDITS_H_

#include <string_view>
#include <vector>

#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

// The triples of the kinds above that the file and its profile's own
// triples (made) allow.
std::vector<Triple> SharedTriples(std::string_view language,
                                  std::string_view path, std::string_view text,
                                  const std::vector<Triple>& made, Rng& rng,
                                  Markers& mk);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_SHARED_EDITS_H_
