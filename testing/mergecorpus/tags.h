// The edits of the tag languages (XML, HTML), made on a scan of the tags:
// elements added after others and into two bodies, leaf texts changed.
#ifndef VN_TESTING_MERGECORPUS_TAGS_H_
#define VN_TESTING_MERGECORPUS_TAGS_H_

#include <string_view>
#include <vector>

#include "testing/mergecorpus/triple.h"

namespace vn::mergecorpus {

// The triples of one file; html knows void elements and raw-text script
// and style.
std::vector<Triple> TagTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk, bool html);

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_TAGS_H_
