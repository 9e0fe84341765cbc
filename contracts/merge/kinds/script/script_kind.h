// The merger and validator of the kinds the script frame merges (Ruby, Lua,
// Elixir, Fortran and the rest): both read base through the merge's scratch,
// so that the validator takes base as the merger read it.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_SCRIPT_KIND_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_SCRIPT_KIND_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/merge.h"

namespace vn::merge {

std::optional<std::string> MergeScriptKind(const ScriptLang& lang,
                                           const MergeInput& in);
Verdict ValidateScriptKind(const ScriptLang& lang, const MergeInput& in,
                           std::string_view merged);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_SCRIPT_KIND_H_
