// The edit kinds of the corpus in which both sides add to one small container
// that the edits write where the profile's insert-decls triple put ours'
// declaration, where order or a name carries meaning that a merge of lines
// does not see:
//   list-gap[-lines]     both sides insert an item in one gap of an ordered
//                        list (on one line, or one item a line; call
//                        arguments too): a clean result keeps each side's
//                        item between the two items around that gap
//   name-twice-KIND      ours adds a member to a container, theirs a member
//                        of the same name at another place of it (struct
//                        fields, enum constants, class members, ...): where
//                        the language binds a name once there, only a
//                        refusal is right
//   fields-appended-KIND both sides append a field to a class whose fields
//                        make its constructor (a dataclass, a NamedTuple):
//                        only a refusal is right
//   auto-gap             both sides insert an enum member valued by its
//                        place in one gap: only a refusal is right
//   initialisers-gap     both sides insert a static or global initialiser
//                        in one gap, one reading what the other writes:
//                        only a refusal is right
#ifndef VN_TESTING_MERGECORPUS_ORDER_EDITS_H_
#define VN_TESTING_MERGECORPUS_ORDER_EDITS_H_

#include <string_view>
#include <vector>

#include "testing/mergecorpus/fill_edits.h"
#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

// The triples of the kinds above that the language has, for a file (ending
// in a line end) into which ours' insert-decls edit inserted ours.
std::vector<Triple> OrderTriples(std::string_view language,
                                 std::string_view path, std::string_view text,
                                 const PlacedDecl& ours, Markers& mk);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_ORDER_EDITS_H_
