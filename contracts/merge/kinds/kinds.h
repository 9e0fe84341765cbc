// The table rows of the file kinds. Each kind's row is defined beside its
// merger and validator in contracts/merge/kinds/<kind>.cc, for example
//
//   const KindRow kJSONRow = {FileKind::kJSON, mergeJSON, validateJSONMerged};
//
// and, for a kind that writes some of the file in a form of its own, what it
// renders (merge.h, KindHandlers), for example
//
//   const KindRow kTOMLRow = {FileKind::kTOML, mergeTOML, validateTOMLMerged,
//                             kRendersLayout};
//
// The dispatch (merge.cc) reads every row declared here; a new kind adds its
// file and its line here, nothing else.
#ifndef VN_CONTRACTS_MERGE_KINDS_KINDS_H_
#define VN_CONTRACTS_MERGE_KINDS_KINDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/merge.h"

namespace vn::merge {

struct KindRow {
  FileKind kind;
  MergeFunc merge;
  ValidateFunc validate;
  unsigned renders = kRendersNothing;
  RenderFunc render = nullptr;
  // How deep the kind's reader follows nesting (merge.h, kDefaultMaxNesting).
  unsigned max_nesting = kDefaultMaxNesting;
};

extern const KindRow kGoModRow;
extern const KindRow kGoSumRow;
extern const KindRow kStarlarkRow;
extern const KindRow kMakeRow;
extern const KindRow kCMakeRow;
extern const KindRow kPipRequirementsRow;
extern const KindRow kBashRow;
extern const KindRow kRLangRow;
extern const KindRow kJSONCRow;
extern const KindRow kCppRow;
extern const KindRow kCSharpRow;
extern const KindRow kJavaRow;
extern const KindRow kGoRow;
extern const KindRow kPythonRow;
extern const KindRow kProtoRow;
extern const KindRow kTSJSRow;
extern const KindRow kRustRow;
extern const KindRow kHCLRow;
extern const KindRow kJSONRow;
extern const KindRow kYAMLRow;
extern const KindRow kTOMLRow;
extern const KindRow kINIRow;
extern const KindRow kPropertiesRow;
extern const KindRow kXMLRow;
extern const KindRow kHTMLRow;
extern const KindRow kMarkdownRow;
extern const KindRow kElixirRow;
extern const KindRow kErlangRow;
extern const KindRow kFortranRow;
extern const KindRow kHaskellRow;
extern const KindRow kLuaRow;
extern const KindRow kMatlabRow;
extern const KindRow kNixRow;
extern const KindRow kOCamlRow;
extern const KindRow kRubyRow;
extern const KindRow kSchemeRow;
extern const KindRow kBraceLangRow;

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_KINDS_KINDS_H_
