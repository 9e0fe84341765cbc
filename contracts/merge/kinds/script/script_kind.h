// The merger and validator of the kinds the script frame merges (Ruby, Lua,
// Elixir, Fortran and the rest): both read base through the merge's scratch,
// so that the validator takes base as the merger read it. And the pieces of
// a parse that the kinds read through Ruby's line tokens share.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_SCRIPT_KIND_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_SCRIPT_KIND_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kind_table.h"
#include "contracts/merge/kinds/script/ruby.h"

namespace vn::merge {

std::optional<std::string> MergeScriptKind(const ScriptLang& lang,
                                           const MergeInput& in);
Verdict ValidateScriptKind(const ScriptLang& lang, const MergeInput& in,
                           std::string_view merged);

// The key of a one-line directive (a require or library call) on line l and
// the symbol it binds ("" for none), or nullopt for a line that is none.
using ScriptDirectiveFunc =
    std::function<std::optional<std::pair<std::string, std::string>>(int l)>;

// Reads the prefix of a text of lines r: a "#!" line as its header, then
// the block of directive lines that follows it (blank lines between them),
// each with the comments directly above it. out.prefix holds the header and
// the block, out.bodyOffset where the body starts, and out.refuse is set
// when a directive repeats; a comment left between header and block sets
// *floating. Returns the body's first line.
int ScriptReadPrefix(std::string_view text, const ruby::LineTokens& r,
                     bool (*comment_line)(std::string_view),
                     const ScriptDirectiveFunc& directive, ScriptParsed& out,
                     bool* floating);
// The text from line gap on, where it is not blank, as out's footer.
void ScriptKeepFooter(std::string_view text, const ruby::LineTokens& r, int gap,
                      ScriptParsed& out);
// The count of a kind whose names are its functions: the "fn:" keys.
void ScriptCountFunctions(const ScriptParsed& p, std::string_view text,
                          std::vector<std::string>& names);
// v without the quotes around it.
std::string ScriptUnquote(std::string_view v);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_SCRIPT_KIND_H_
