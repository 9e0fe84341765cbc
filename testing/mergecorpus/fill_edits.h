// The edit kinds of the corpus in which the two sides' additions meet where
// only a merge that reads names, empty lines and a new file's form gets them
// right, made from where the profile's insert-decls triple put each side's
// declaration:
//   empty-base-fill       base is an empty file that each side fills with
//                         the file and its own declaration (an empty
//                         __init__.py both sides write); a clean result
//                         holds once each line that both sides hold once,
//                         in the form both sides write
//   empty-base-fill-crlf  the same with both sides' lines ended by CR LF
//   empty-line-vs-insert  ours adds an empty line between the two lines
//                         above theirs' declaration (at one depth), and its
//                         own declaration where theirs adds one; a clean
//                         result keeps the empty line between those two
//   one-name-twice        both sides add a declaration of one name with
//                         different bodies at one place: only a refusal is
//                         right
#ifndef VN_TESTING_MERGECORPUS_FILL_EDITS_H_
#define VN_TESTING_MERGECORPUS_FILL_EDITS_H_

#include <string>
#include <string_view>
#include <vector>

#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

// Where a side's edit of the insert-decls triple inserted its declaration:
// at a line start of the base, the text (holding marker) it inserted.
struct PlacedDecl {
  size_t at = 0;
  std::string text;
  std::string marker;
};

// The triples of the kinds above for a file (ending in a line end) of the
// language, whose sides inserted ours and theirs.
std::vector<Triple> FillTriples(std::string_view language,
                                std::string_view path, std::string_view text,
                                const PlacedDecl& ours,
                                const PlacedDecl& theirs, Markers& mk);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_FILL_EDITS_H_
