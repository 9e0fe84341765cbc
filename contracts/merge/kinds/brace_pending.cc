// Placeholder rules of the languages whose recognisers are not written yet:
// every declaration of such a file refuses, so the file keeps to the line
// merge. A language's own brace_<lang>.cc replaces its line here.
#include "contracts/merge/kinds/brace.h"

namespace vn::merge::brace {

const LangRules kPHPRules = PendingRules(Lang::kPHP);
const LangRules kSolidityRules = PendingRules(Lang::kSolidity);
const LangRules kGleamRules = PendingRules(Lang::kGleam);
const LangRules kQMLRules = PendingRules(Lang::kQML);
const LangRules kSystemVerilogRules = PendingRules(Lang::kSystemVerilog);
const LangRules kDTSRules = PendingRules(Lang::kDTS);

}  // namespace vn::merge::brace
