#include "contracts/merge/kinds/script/script_kind.h"

#include <memory>

namespace vn::merge {
namespace {

// Base as the frame reads it: kept in the merge's scratch the first time.
// It is read in place rather than handed over by value, since its parse may
// point into its text.
std::shared_ptr<const ScriptBase> BaseOf(const ScriptLang& lang,
                                         const MergeInput& in) {
  if (in.scratch != nullptr) {
    if (std::shared_ptr<const ScriptBase> kept =
            in.scratch->Find<ScriptBase>(in.base)) {
      return kept;
    }
  }
  auto read = std::make_shared<ScriptBase>();
  ScriptReadBase(lang, in.path, in.base, *read);
  if (in.scratch != nullptr) {
    in.scratch->Keep<ScriptBase>(in.base, read);
  }
  return read;
}

}  // namespace

std::optional<std::string> MergeScriptKind(const ScriptLang& lang,
                                           const MergeInput& in) {
  return ScriptMerge(lang, in.path, *BaseOf(lang, in), in.base, in.ours,
                     in.theirs);
}

Verdict ValidateScriptKind(const ScriptLang& lang, const MergeInput& in,
                           std::string_view merged) {
  std::string why = ScriptValidate(lang, in.path, *BaseOf(lang, in), in.ours,
                                   in.theirs, merged);
  return why.empty() ? Verdict::Valid() : Verdict::Invalid(std::move(why));
}

}  // namespace vn::merge
