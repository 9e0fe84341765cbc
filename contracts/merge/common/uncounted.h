// The refusal of a merged text whose names a kind's reader cannot count,
// shared by the kinds' validators and the frame of the script kinds.
#ifndef VN_CONTRACTS_MERGE_COMMON_UNCOUNTED_H_
#define VN_CONTRACTS_MERGE_COMMON_UNCOUNTED_H_

#include <string>
#include <string_view>

namespace vn::merge {

// Why the kind refuses a merged text because what ("the base", "a side",
// "the merged text") does not parse: a construct its reader does not know
// hides every name of the file, so none can be counted.
inline std::string UncountedReason(std::string_view kind,
                                   std::string_view what) {
  return std::string(kind) + ": " + std::string(what) +
         " does not parse, so the merged text cannot be checked";
}

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_UNCOUNTED_H_
