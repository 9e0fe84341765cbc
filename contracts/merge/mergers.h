// The per-language mergers and validators that the dispatch calls, one pair
// per file kind. Each merger takes the three versions in the order base,
// ours, theirs (a few also the path or the extension first) and answers the
// merged bytes or nullopt; each validator answers a Verdict. A kind whose
// merger is not built yet answers nullopt, and one whose validator is not
// built yet answers valid (pending.cc); a merger or validator replaces its
// placeholder there with its own file, and the dispatch stays as it is.
#ifndef VN_CONTRACTS_MERGE_MERGERS_H_
#define VN_CONTRACTS_MERGE_MERGERS_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/merge.h"

namespace vn::merge {

// Mergers of the three versions.
std::optional<std::string> mergeGoMod(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs);
// The three versions share one type, so the compiler accepts them in the wrong order: a call with
// ours before base still builds, and the merger then measures both sides against the wrong
// ancestor. Check the order by hand at each call.
std::optional<std::string> mergeGoSum(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs);
// The inputs are views that own nothing, so the buffers behind them must stay alive until the call
// returns. The answer is an owning std::string and doesn't depend on those buffers afterwards.
std::optional<std::string> mergeStarlark(std::string_view base,
                                         std::string_view ours,
                                         std::string_view theirs);
// Nullopt and an empty string are different answers. An engaged optional holding "" is a merged
// file with no content, so a caller tests the optional itself and not whether the text is empty.
std::optional<std::string> mergeMake(std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs);
std::optional<std::string> mergeCMake(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs);
// A string_view carries its own length and need not end in a NUL. An implementation that hands
// data() to a C-style parser must pass size() as well or copy into a std::string first, or the
// parser can read past the end.
std::optional<std::string> mergePipRequirements(std::string_view base,
                                                std::string_view ours,
                                                std::string_view theirs);
// This has the same signature as mergeJSONC, so picking the wrong one of the two builds without a
// warning. The difference matters because standard JSON has no comment syntax. The validators are
// split the same way, and a merge belongs with the validator of its own kind.
std::optional<std::string> mergeJSON(std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs);
std::optional<std::string> mergeYAML(std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs);
std::optional<std::string> mergeJSONC(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs);
std::optional<std::string> mergeHCL(std::string_view base,
                                    std::string_view ours,
                                    std::string_view theirs);
std::optional<std::string> mergeTOML(std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs);
// An implementation must repeat this parameter list exactly. If a definition adds a path
// parameter, say, C++ takes it as a new overload and not as a mismatch, and calls through this
// declaration then fail only at link time.
std::optional<std::string> mergeINI(std::string_view base,
                                    std::string_view ours,
                                    std::string_view theirs);
std::optional<std::string> mergeProperties(std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs);
// Each function here can have just one definition in the program. When a real merger arrives in
// its own file, its placeholder has to go in the same change: keeping both gives a duplicate
// symbol, and removing the placeholder alone leaves the callers unresolved.
std::optional<std::string> mergeXML(std::string_view base,
                                    std::string_view ours,
                                    std::string_view theirs);
std::optional<std::string> mergeHTML(std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs);
std::optional<std::string> mergeMarkdown(std::string_view base,
                                         std::string_view ours,
                                         std::string_view theirs);
// From here on many mergers end in AST, but the matching validators drop that suffix: mergeCppAST
// goes with validateCppMerged, and mergeRustAST with validateRustMerged. A search for the full
// merger name won't find its validator.
std::optional<std::string> mergeCppAST(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs);
std::optional<std::string> mergeCSharpAST(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);
std::optional<std::string> mergeJavaAST(std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs);
// Unlike its neighbours, this kind is checked against the base alone: validateProtoMerged takes
// base and merged, while the Java and Rust validators also take ours and theirs.
std::optional<std::string> mergeProto(std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs);
std::optional<std::string> mergeRustAST(std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs);
std::optional<std::string> mergeBashAST(std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs);
std::optional<std::string> mergeElixirAST(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);
std::optional<std::string> mergeErlangAST(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);
std::optional<std::string> mergeHaskellAST(std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs);
std::optional<std::string> mergeLuaAST(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs);
std::optional<std::string> mergeMatlabAST(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);
std::optional<std::string> mergeNixAST(std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs);
std::optional<std::string> mergeOCamlAST(std::string_view base,
                                         std::string_view ours,
                                         std::string_view theirs);
std::optional<std::string> mergeRLangAST(std::string_view base,
                                         std::string_view ours,
                                         std::string_view theirs);
std::optional<std::string> mergeRubyAST(std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs);
// The mergers up to this one share one function type, three views in and an optional string out,
// so a single function-pointer type can hold them. Those below take a fourth view in front and
// need a separate type or a wrapper.
std::optional<std::string> mergeSchemeAST(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);

// Mergers that also take the path as the caller passed it.
std::optional<std::string> mergeGoAST(std::string_view path,
                                      std::string_view base,
                                      std::string_view ours,
                                      std::string_view theirs);
// The path comes before the versions and has the same type as they do. Leaving it out is a compile
// error, since there is no default, but putting it last is not: base would then be read as the
// path and each version would move one place.
std::optional<std::string> mergePython(std::string_view path,
                                       std::string_view base,
                                       std::string_view ours,
                                       std::string_view theirs);
std::optional<std::string> mergeTSJS(std::string_view path,
                                     std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs);
// This has the same function type as mergeBraceLang, whose first argument is an extension and not
// a path. The compiler can't tell the two uses apart.
std::optional<std::string> mergeFortranAST(std::string_view path,
                                           std::string_view base,
                                           std::string_view ours,
                                           std::string_view theirs);

// The profile-driven merger, by lower-case extension with its dot.
std::optional<std::string> mergeBraceLang(std::string_view extension,
                                          std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);

// Validators of the base and the merged content.
Verdict validateGoModMerged(std::string_view base, std::string_view merged);
// This validator sees neither ours nor theirs, so it can't tell that a side's change was lost. If
// base holds A, ours adds B and the merge yields only A, it receives A and A, which look the same
// as a merge with no changes.
Verdict validateGoSumMerged(std::string_view base, std::string_view merged);
Verdict validateJSONMerged(std::string_view base, std::string_view merged);
// In this header the merged content is the last argument of each validator, whatever comes before
// it. With only two views of one type, swapping them builds and judges the old content as if it
// were the new.
Verdict validateJSONCMerged(std::string_view base, std::string_view merged);
Verdict validateYAMLMerged(std::string_view base, std::string_view merged);
Verdict validateTOMLMerged(std::string_view base, std::string_view merged);
Verdict validateXMLMerged(std::string_view base, std::string_view merged);
Verdict validateMarkdownMerged(std::string_view base, std::string_view merged);
Verdict validateProtoMerged(std::string_view base, std::string_view merged);
// Three views here mean path, base and merged, not three versions as in most mergers. mergeGoAST
// takes ours and theirs too, so its argument list can't simply be passed on with the result added.
Verdict validateGoMerged(std::string_view path, std::string_view base,
                         std::string_view merged);

// Validators of all four versions, some with the path or extension.
Verdict validateTSJSMerged(std::string_view path, std::string_view base,
                           std::string_view ours, std::string_view theirs,
                           std::string_view merged);
// The arguments are those of mergePython with the merged text added at the end. Keep the merger's
// optional in a variable while this runs: a string_view made earlier from a temporary result would
// point at a destroyed string.
Verdict validatePythonMerged(std::string_view path, std::string_view base,
                             std::string_view ours, std::string_view theirs,
                             std::string_view merged);
Verdict validateFortranMerged(std::string_view path, std::string_view base,
                              std::string_view ours, std::string_view theirs,
                              std::string_view merged);
// The first argument is an extension, where the three validators above take a path. For
// src/Main.KT the form that mergeBraceLang expects is .kt, lower-case and with the dot.
Verdict validateBraceLangMerged(std::string_view extension,
                                std::string_view base, std::string_view ours,
                                std::string_view theirs,
                                std::string_view merged);
Verdict validateStarlarkMerged(std::string_view base, std::string_view ours,
                               std::string_view theirs,
                               std::string_view merged);
// Having both sides allows checks that base and merged alone can't support. With base x, ours x y,
// theirs x z and merged x y, comparing against theirs shows that z is gone.
Verdict validateMakeMerged(std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged);
Verdict validateCMakeMerged(std::string_view base, std::string_view ours,
                            std::string_view theirs, std::string_view merged);
// The name is shorter than that of its merger, mergePipRequirements.
Verdict validatePipMerged(std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged);
Verdict validateCppMerged(std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged);
Verdict validateCSharpMerged(std::string_view base, std::string_view ours,
                             std::string_view theirs, std::string_view merged);
Verdict validateJavaMerged(std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged);
Verdict validateRustMerged(std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged);
Verdict validateHCLMerged(std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged);
Verdict validateINIMerged(std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged);
// Four views in this group are base, ours, theirs and merged, while four views in mergePython or
// mergeBraceLang start with the path or extension. Copying an argument list from one to the other
// builds but shifts the meaning of each argument.
Verdict validatePropertiesMerged(std::string_view base, std::string_view ours,
                                 std::string_view theirs,
                                 std::string_view merged);
Verdict validateHTMLMerged(std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged);
Verdict validateBashMerged(std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged);
Verdict validateElixirMerged(std::string_view base, std::string_view ours,
                             std::string_view theirs, std::string_view merged);
Verdict validateErlangMerged(std::string_view base, std::string_view ours,
                             std::string_view theirs, std::string_view merged);
Verdict validateHaskellMerged(std::string_view base, std::string_view ours,
                              std::string_view theirs, std::string_view merged);
Verdict validateLuaMerged(std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged);
Verdict validateMatlabMerged(std::string_view base, std::string_view ours,
                             std::string_view theirs, std::string_view merged);
Verdict validateNixMerged(std::string_view base, std::string_view ours,
                          std::string_view theirs, std::string_view merged);
Verdict validateOCamlMerged(std::string_view base, std::string_view ours,
                            std::string_view theirs, std::string_view merged);
Verdict validateRLangMerged(std::string_view base, std::string_view ours,
                            std::string_view theirs, std::string_view merged);
Verdict validateRubyMerged(std::string_view base, std::string_view ours,
                           std::string_view theirs, std::string_view merged);
// A new kind needs both a merger and a validator declared here, and both defined inside vn::merge.
// A definition outside the namespace is a different function and leaves this declaration
// unresolved when it is called.
Verdict validateSchemeMerged(std::string_view base, std::string_view ours,
                             std::string_view theirs, std::string_view merged);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_MERGERS_H_
