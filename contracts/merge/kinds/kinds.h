// The table rows of the file kinds. Each kind's row is defined beside its
// merger and validator in contracts/merge/kinds/<family>/<kind>.cc, for
// example
//
//   const KindRow kJSONRow = {FileKind::kJSON, mergeJSON, validateJSONMerged};
//
// and, for a kind that writes some of the file in a form of its own, what it
// renders (merge.h, KindHandlers), for example
//
//   const KindRow kTOMLRow = {FileKind::kTOML, mergeTOML, validateTOMLMerged,
//                             kRendersLayout};
//
// and, for a kind that orders a container by a rule of its own, the lines it
// so places (the placement rule leaves them to it), for example
//
//   const KindRow kGoSumRow = {FileKind::kGoSum, mergeGoSum,
//                              validateGoSumMerged, kRendersNothing, nullptr,
//                              kDefaultMaxNesting, EveryLineByRule};
//
// The dispatch (merge.cc) reads every row declared here, listed below by the
// family folder that holds the kind; a new kind adds its file to its family's
// folder and its line here, nothing else.
#ifndef VN_CONTRACTS_MERGE_KINDS_KINDS_H_
#define VN_CONTRACTS_MERGE_KINDS_KINDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/kind_table.h"

namespace vn::merge {

struct KindRow {
  FileKind kind;
  MergeFunc merge;
  ValidateFunc validate;
  unsigned renders = kRendersNothing;
  RenderFunc render = nullptr;
  // How deep the kind's reader follows nesting (merge.h, kDefaultMaxNesting).
  unsigned max_nesting = kDefaultMaxNesting;
  // The lines it places by a rule of its own instead of where the sides put
  // them (common/placement.h): a container it keeps sorted, an import the
  // language wants first.
  PlacedByRule placed_by_rule = nullptr;
  // The lines whose items it writes in an order of its own (a list of names
  // whose order means nothing, kept sorted): the placement rule places the
  // line, not the items within it.
  PlacedByRule items_by_rule = nullptr;
  // The lines it reads as comments (common/placement.h, CommentLine): a
  // comment a side writes right beside lines the other side deletes has
  // lost what it tells of, and the merge refuses.
  CommentLine comment_line = nullptr;
};

// kinds/data_markup/: data, configuration and markup files.
extern const KindRow kJSONRow;
extern const KindRow kJSONCRow;
extern const KindRow kYAMLRow;
extern const KindRow kTOMLRow;
extern const KindRow kINIRow;
extern const KindRow kPropertiesRow;
extern const KindRow kHCLRow;
extern const KindRow kXMLRow;
extern const KindRow kHTMLRow;
extern const KindRow kMarkdownRow;

// kinds/build_files/: build and module files.
extern const KindRow kCMakeRow;
extern const KindRow kMakeRow;
extern const KindRow kPipRequirementsRow;
extern const KindRow kStarlarkRow;
extern const KindRow kGoModRow;
extern const KindRow kGoSumRow;

// kinds/c_java_csharp/: C and C++, Java and C#.
extern const KindRow kCppRow;
extern const KindRow kJavaRow;
extern const KindRow kCSharpRow;

// kinds/go_python_proto/: Go, Python and Protocol Buffers schemas.
extern const KindRow kGoRow;
extern const KindRow kPythonRow;
extern const KindRow kProtoRow;

// kinds/tsjs_rust/: TypeScript/JavaScript and Rust.
extern const KindRow kTSJSRow;
extern const KindRow kRustRow;

// kinds/brace/: the brace-language engine and its profiles (Kotlin, Swift,
// Dart, Scala, PHP, Solidity, Gleam, QML, SystemVerilog, devicetree).
extern const KindRow kBraceLangRow;

// kinds/script/: the script and functional languages on the script frame.
extern const KindRow kBashRow;
extern const KindRow kElixirRow;
extern const KindRow kErlangRow;
extern const KindRow kFortranRow;
extern const KindRow kHaskellRow;
extern const KindRow kLuaRow;
extern const KindRow kMatlabRow;
extern const KindRow kNixRow;
extern const KindRow kOCamlRow;
extern const KindRow kRLangRow;
extern const KindRow kRubyRow;
extern const KindRow kSchemeRow;

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_KINDS_KINDS_H_
