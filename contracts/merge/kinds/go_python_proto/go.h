// The Go merger's pieces: the split of one Go file (header, import section,
// text before the first declaration, keyed top-level declarations), the
// declaration keys and their canonical text, and the one-literal merge of a
// function both sides changed.
#ifndef VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_GO_H_
#define VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_GO_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/golang/ast.h"
#include "core/golang/parser.h"

namespace vn::merge::goast {

struct ImportSpec {
  std::string name;
  std::string path;
  std::string doc;
  std::string comment;
  std::string Key() const { return name + " " + path; }
};

struct GoDecl {
  std::string key;
  std::vector<std::string> symbols;
  std::string src;
  std::string normSrc;  // filled by the declaration path only
  int start = 0;
  int end = 0;
};

struct GoFile {
  std::unique_ptr<golang::ParsedFile> parsed;
  std::string_view src;
  std::string pkgName;
  std::string_view header;
  int importStart = 0;
  int importEnd = 0;
  std::string_view importRaw;
  std::vector<ImportSpec> imports;
  // Comment groups of the import section that are no spec's doc or line
  // comment, in order; the first import declaration's own doc group is
  // importDoc instead.
  std::string importDoc;
  std::vector<std::string> strayImportComments;
  bool hasCgo = false;
  int bodyOffset = 0;
  std::string_view postImport;
  std::vector<GoDecl> decls;
  bool hasUnattached = false;
  bool hasDupDeclKeys = false;
};

std::optional<GoFile> ParseForMerge(std::string_view path,
                                    std::string_view src);
// The key and symbols of one top-level declaration; nullopt when it has
// none.
struct Identity {
  std::string key;
  std::vector<std::string> symbols;
};
std::optional<Identity> DeclIdentity(const golang::SourceFile& file,
                                     const golang::Decl* decl);
// The receiver's base type without pointer and type arguments, printed.
std::string ReceiverBaseType(const golang::SourceFile& file,
                             const golang::Expr* type);
std::string NormalizeDeclSource(std::string_view src);
// The first key written twice as a literal in one map literal of a file
// (the compiler rejects it), as its value; nullopt when there is none.
std::optional<std::string> DuplicateMapKey(const golang::ParsedFile& file);
// Both sides changed one function only inside the same keyed composite
// literal: the function with the literal's entries merged.
std::optional<GoDecl> MergeFuncBodyLiterals(const GoDecl& base,
                                            const GoDecl& ours,
                                            const GoDecl& theirs);
std::optional<std::string> MergeImports(const GoFile& base, const GoFile& ours,
                                        const GoFile& theirs);
std::string RenderImports(const std::vector<ImportSpec>& specs,
                          std::string_view doc);

}  // namespace vn::merge::goast

#endif  // VN_CONTRACTS_MERGE_KINDS_GO_PYTHON_PROTO_GO_H_
