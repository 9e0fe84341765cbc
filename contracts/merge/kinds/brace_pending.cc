// Placeholder rules of the languages whose recognisers are not written yet:
// every declaration of such a file refuses, so the file keeps to the line
// merge. A language's own brace_<lang>.cc replaces its line here.
#include "contracts/merge/kinds/brace.h"

namespace vn::merge::brace {


}  // namespace vn::merge::brace
