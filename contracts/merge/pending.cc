// Placeholders of the mergers and validators that are not built yet: a
// merger answers "no merge" and a validator "valid", so that such a kind
// keeps its line-merge conflict and a clean line merge of it stands.
#include "contracts/merge/mergers.h"

namespace vn::merge {

// Answers std::nullopt without looking at a side: even base equal to ours, where theirs alone
// changed, gives no merge here. The parameter names stand in comments because nothing reads them,
// which keeps unused-parameter warnings away.
std::optional<std::string> mergeGoMod(std::string_view /*base*/,
                                      std::string_view /*ours*/,
                                      std::string_view /*theirs*/) {
  // std::nullopt is not an empty string: an engaged optional holding "" would be a merged text,
  // that of a file with nothing in it.
  return std::nullopt;
}

// Sides that only append are not joined either: base "a\n", ours "a\nb\n" and theirs "a\nc\n" give
// std::nullopt, not a union of the lines.
std::optional<std::string> mergeGoSum(std::string_view /*base*/,
                                      std::string_view /*ours*/,
                                      std::string_view /*theirs*/) {
  return std::nullopt;
}

// The three views share one type, so a call that exchanges base and a side compiles; only the
// order base, ours, theirs tells them apart.
std::optional<std::string> mergeStarlark(std::string_view /*base*/,
                                         std::string_view /*ours*/,
                                         std::string_view /*theirs*/) {
  return std::nullopt;
}

// Keeps no state and none of the views, so the caller may drop the three texts as soon as the call
// returns.
std::optional<std::string> mergeMake(std::string_view /*base*/,
                                     std::string_view /*ours*/,
                                     std::string_view /*theirs*/) {
  return std::nullopt;
}

// The result owns its text while the inputs are views: a body that hands back a side has to copy
// it into the std::string.
std::optional<std::string> mergeCMake(std::string_view /*base*/,
                                      std::string_view /*ours*/,
                                      std::string_view /*theirs*/) {
  return std::nullopt;
}

// An empty base, as when both sides add the file, takes no path of its own and ends in
// std::nullopt as well.
std::optional<std::string> mergePipRequirements(std::string_view /*base*/,
                                                std::string_view /*ours*/,
                                                std::string_view /*theirs*/) {
  return std::nullopt;
}

// Agreement of the sides is not looked for: ours and theirs both "{}" over an empty base still
// give std::nullopt.
std::optional<std::string> mergeJSON(std::string_view /*base*/,
                                     std::string_view /*ours*/,
                                     std::string_view /*theirs*/) {
  return std::nullopt;
}

// The a.yaml, a.json and a.toml rows of text_form_test.cc set may_refuse, so a refusal by
// TryAutoMerge passes there, while a text that is given back has to match to the byte.
std::optional<std::string> mergeYAML(std::string_view /*base*/,
                                     std::string_view /*ours*/,
                                     std::string_view /*theirs*/) {
  return std::nullopt;
}

// Stands apart from mergeJSON, and neither calls the other: a body given to one leaves the other
// answering std::nullopt.
std::optional<std::string> mergeJSONC(std::string_view /*base*/,
                                      std::string_view /*ours*/,
                                      std::string_view /*theirs*/) {
  return std::nullopt;
}

// For main.tf, orphaned_comments_test.cc wants std::nullopt where one side deletes a resource
// block and the other writes a comment right below it, so a refusing path is needed whatever the
// body does.
std::optional<std::string> mergeHCL(std::string_view /*base*/,
                                    std::string_view /*ours*/,
                                    std::string_view /*theirs*/) {
  return std::nullopt;
}

// No reason travels with std::nullopt, unlike a Verdict, which carries one: the caller cannot tell
// why there is no merge.
std::optional<std::string> mergeTOML(std::string_view /*base*/,
                                     std::string_view /*ours*/,
                                     std::string_view /*theirs*/) {
  return std::nullopt;
}

// Exchanging ours and theirs changes nothing here. The a.ini row of orphaned_comments_test.cc is
// tried both ways round, so its refusal may not hang on which side deleted the section.
std::optional<std::string> mergeINI(std::string_view /*base*/,
                                    std::string_view /*ours*/,
                                    std::string_view /*theirs*/) {
  return std::nullopt;
}

// KeptOf compares a merged text with what KeepTextForm makes of it, so line ends, a byte order
// mark and the final line end count in any text a merger returns; std::nullopt holds none to
// compare.
std::optional<std::string> mergeProperties(std::string_view /*base*/,
                                           std::string_view /*ours*/,
                                           std::string_view /*theirs*/) {
  return std::nullopt;
}

// Defined in vn::merge with external linkage; static or an unnamed namespace would hide it from
// callers in other source files.
std::optional<std::string> mergeXML(std::string_view /*base*/,
                                    std::string_view /*ours*/,
                                    std::string_view /*theirs*/) {
  return std::nullopt;
}

// A program may hold one definition of this function: a body added in another source file has to
// come with the removal of this one, or the link fails on a duplicate symbol.
std::optional<std::string> mergeHTML(std::string_view /*base*/,
                                     std::string_view /*ours*/,
                                     std::string_view /*theirs*/) {
  return std::nullopt;
}

// The cost does not grow with the texts: nothing is scanned, copied or allocated.
std::optional<std::string> mergeMarkdown(std::string_view /*base*/,
                                         std::string_view /*ours*/,
                                         std::string_view /*theirs*/) {
  return std::nullopt;
}

// Nothing is parsed, whatever the name says, so well formed and broken source get the same answer.
std::optional<std::string> mergeCppAST(std::string_view /*base*/,
                                       std::string_view /*ours*/,
                                       std::string_view /*theirs*/) {
  return std::nullopt;
}

// Takes neither a path nor an extension, so a body can go by the three texts alone, unlike the
// mergers further down that get one as their first argument.
std::optional<std::string> mergeCSharpAST(std::string_view /*base*/,
                                          std::string_view /*ours*/,
                                          std::string_view /*theirs*/) {
  return std::nullopt;
}

// How far apart the edits lie does not matter: sides that change two separate methods get
// std::nullopt too.
std::optional<std::string> mergeJavaAST(std::string_view /*base*/,
                                        std::string_view /*ours*/,
                                        std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeProto(std::string_view /*base*/,
                                      std::string_view /*ours*/,
                                      std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeRustAST(std::string_view /*base*/,
                                        std::string_view /*ours*/,
                                        std::string_view /*theirs*/) {
  return std::nullopt;
}

// RefusesLineEndsChangedTwoWays in text_form_test.cc keeps std::nullopt the right answer for a
// run.sh whose base mixes CR LF and LF while one side writes only LF and the other only CR LF.
std::optional<std::string> mergeBashAST(std::string_view /*base*/,
                                        std::string_view /*ours*/,
                                        std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeElixirAST(std::string_view /*base*/,
                                          std::string_view /*ours*/,
                                          std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeErlangAST(std::string_view /*base*/,
                                          std::string_view /*ours*/,
                                          std::string_view /*theirs*/) {
  return std::nullopt;
}

// The a.hs row of orphaned_comments_test.cc deletes a signature and its equation together, "b ::
// Int" and "b = 2", and wants a refusal when the other side puts a comment below the pair.
std::optional<std::string> mergeHaskellAST(std::string_view /*base*/,
                                           std::string_view /*ours*/,
                                           std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeLuaAST(std::string_view /*base*/,
                                       std::string_view /*ours*/,
                                       std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeMatlabAST(std::string_view /*base*/,
                                          std::string_view /*ours*/,
                                          std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeNixAST(std::string_view /*base*/,
                                       std::string_view /*ours*/,
                                       std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeOCamlAST(std::string_view /*base*/,
                                         std::string_view /*ours*/,
                                         std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeRLangAST(std::string_view /*base*/,
                                         std::string_view /*ours*/,
                                         std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeRubyAST(std::string_view /*base*/,
                                        std::string_view /*ours*/,
                                        std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeSchemeAST(std::string_view /*base*/,
                                          std::string_view /*ours*/,
                                          std::string_view /*theirs*/) {
  return std::nullopt;
}

// The path comes ahead of base, so a call with only the three texts fails to compile, while one
// with the path in the wrong place does not.
std::optional<std::string> mergeGoAST(std::string_view /*path*/,
                                      std::string_view /*base*/,
                                      std::string_view /*ours*/,
                                      std::string_view /*theirs*/) {
  return std::nullopt;
}

// The path is plain text to this function, as in "pkg/__init__.py": no file is opened through it.
std::optional<std::string> mergePython(std::string_view /*path*/,
                                       std::string_view /*base*/,
                                       std::string_view /*ours*/,
                                       std::string_view /*theirs*/) {
  return std::nullopt;
}

std::optional<std::string> mergeTSJS(std::string_view /*path*/,
                                     std::string_view /*base*/,
                                     std::string_view /*ours*/,
                                     std::string_view /*theirs*/) {
  return std::nullopt;
}

// The path can tell fixed form from free form, as with the a.f and a.f90 of the tests. That
// matters for comments: in fixed form a C in the first column opens one, in free form it does not.
std::optional<std::string> mergeFortranAST(std::string_view /*path*/,
                                           std::string_view /*base*/,
                                           std::string_view /*ours*/,
                                           std::string_view /*theirs*/) {
  return std::nullopt;
}

// The first argument is an extension where the mergers above take a path. Both are string views,
// so passing a whole path compiles.
std::optional<std::string> mergeBraceLang(std::string_view /*extension*/,
                                          std::string_view /*base*/,
                                          std::string_view /*ours*/,
                                          std::string_view /*theirs*/) {
  return std::nullopt;
}

// Sees base and merged but neither side, so a body cannot tell from its arguments which side a
// line came from.
Verdict validateGoModMerged(std::string_view /*base*/,
                            std::string_view /*merged*/) {
  // A valid verdict goes with an empty reason: ExpectRefusals checks that ok is true exactly where
  // the expected reason is empty.
  return Verdict::Valid();
}

Verdict validateGoSumMerged(std::string_view /*base*/,
                            std::string_view /*merged*/) {
  return Verdict::Valid();
}

// Does not parse: merged "{" is answered valid like "{}", so the verdict says nothing about
// syntax.
Verdict validateJSONMerged(std::string_view /*base*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateJSONCMerged(std::string_view /*base*/,
                            std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateYAMLMerged(std::string_view /*base*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

// Repeated keys are not looked for: "a = 1\na = 2\n" is answered valid, though TOML allows a key
// once.
Verdict validateTOMLMerged(std::string_view /*base*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

// ValidOf settles an empty merged text before it calls a kind's validator, so a validator reached
// that way gets at least one byte.
Verdict validateXMLMerged(std::string_view /*base*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

// ValidOf also returns early where a side equals base or the sides are equal. A validator it calls
// therefore judges a merge of two sides that both changed, and differently.
Verdict validateMarkdownMerged(std::string_view /*base*/,
                               std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateProtoMerged(std::string_view /*base*/,
                            std::string_view /*merged*/) {
  return Verdict::Valid();
}

// Of the validators that take a path, this one gets no sides: the order is path, base, merged.
Verdict validateGoMerged(std::string_view /*path*/, std::string_view /*base*/,
                         std::string_view /*merged*/) {
  return Verdict::Valid();
}

// The order is that of mergeTSJS with merged added at the end; merged stays last in every
// validator here.
Verdict validateTSJSMerged(std::string_view /*path*/, std::string_view /*base*/,
                           std::string_view /*ours*/,
                           std::string_view /*theirs*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validatePythonMerged(std::string_view /*path*/,
                             std::string_view /*base*/,
                             std::string_view /*ours*/,
                             std::string_view /*theirs*/,
                             std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateFortranMerged(std::string_view /*path*/,
                              std::string_view /*base*/,
                              std::string_view /*ours*/,
                              std::string_view /*theirs*/,
                              std::string_view /*merged*/) {
  return Verdict::Valid();
}

// Takes the extension first, as mergeBraceLang does, so both can pick the language by the same
// argument.
Verdict validateBraceLangMerged(std::string_view /*extension*/,
                                std::string_view /*base*/,
                                std::string_view /*ours*/,
                                std::string_view /*theirs*/,
                                std::string_view /*merged*/) {
  return Verdict::Valid();
}

// Gets both sides but no path. With four views of one type, exchanged arguments compile without a
// word.
Verdict validateStarlarkMerged(std::string_view /*base*/,
                               std::string_view /*ours*/,
                               std::string_view /*theirs*/,
                               std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateMakeMerged(std::string_view /*base*/, std::string_view /*ours*/,
                           std::string_view /*theirs*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateCMakeMerged(std::string_view /*base*/,
                            std::string_view /*ours*/,
                            std::string_view /*theirs*/,
                            std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validatePipMerged(std::string_view /*base*/, std::string_view /*ours*/,
                          std::string_view /*theirs*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

// Shares its function type with the other validators that take base, ours, theirs and merged, so
// the compiler does not notice when one is wired in for another.
Verdict validateCppMerged(std::string_view /*base*/, std::string_view /*ours*/,
                          std::string_view /*theirs*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateCSharpMerged(std::string_view /*base*/,
                             std::string_view /*ours*/,
                             std::string_view /*theirs*/,
                             std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateJavaMerged(std::string_view /*base*/, std::string_view /*ours*/,
                           std::string_view /*theirs*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

// A valid answer is not the whole judgement: KeptOf applies the text form, blank line,
// conservation and placement rules without asking the validator.
Verdict validateRustMerged(std::string_view /*base*/, std::string_view /*ours*/,
                           std::string_view /*theirs*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateHCLMerged(std::string_view /*base*/, std::string_view /*ours*/,
                          std::string_view /*theirs*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateINIMerged(std::string_view /*base*/, std::string_view /*ours*/,
                          std::string_view /*theirs*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

// When ValidOf finds an enclosing fault it returns at once, so a validator behind it is not asked
// about that merge.
Verdict validatePropertiesMerged(std::string_view /*base*/,
                                 std::string_view /*ours*/,
                                 std::string_view /*theirs*/,
                                 std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateHTMLMerged(std::string_view /*base*/, std::string_view /*ours*/,
                           std::string_view /*theirs*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateBashMerged(std::string_view /*base*/, std::string_view /*ours*/,
                           std::string_view /*theirs*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateElixirMerged(std::string_view /*base*/,
                             std::string_view /*ours*/,
                             std::string_view /*theirs*/,
                             std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateErlangMerged(std::string_view /*base*/,
                             std::string_view /*ours*/,
                             std::string_view /*theirs*/,
                             std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateHaskellMerged(std::string_view /*base*/,
                              std::string_view /*ours*/,
                              std::string_view /*theirs*/,
                              std::string_view /*merged*/) {
  return Verdict::Valid();
}

// Does not compare merged with the sides: a merged text that lost a line of ours is answered valid
// at this step.
Verdict validateLuaMerged(std::string_view /*base*/, std::string_view /*ours*/,
                          std::string_view /*theirs*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateMatlabMerged(std::string_view /*base*/,
                             std::string_view /*ours*/,
                             std::string_view /*theirs*/,
                             std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateNixMerged(std::string_view /*base*/, std::string_view /*ours*/,
                          std::string_view /*theirs*/,
                          std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateOCamlMerged(std::string_view /*base*/,
                            std::string_view /*ours*/,
                            std::string_view /*theirs*/,
                            std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateRLangMerged(std::string_view /*base*/,
                            std::string_view /*ours*/,
                            std::string_view /*theirs*/,
                            std::string_view /*merged*/) {
  return Verdict::Valid();
}

Verdict validateRubyMerged(std::string_view /*base*/, std::string_view /*ours*/,
                           std::string_view /*theirs*/,
                           std::string_view /*merged*/) {
  return Verdict::Valid();
}

// The wording of an invalid verdict matters to tests: ExpectRefusals compares the reason as a
// whole string, so a reason given here would have to match it exactly.
Verdict validateSchemeMerged(std::string_view /*base*/,
                             std::string_view /*ours*/,
                             std::string_view /*theirs*/,
                             std::string_view /*merged*/) {
  return Verdict::Valid();
}

}  // namespace vn::merge
