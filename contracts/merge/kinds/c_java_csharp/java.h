// The Java merger's reader (java_read.cc): one side split into header
// (leading comments and the package clause), import block, the text before
// the first type, and keyed top-level types; a type's body parsed into keyed
// members; and the merge of the import blocks. The driver, type merge and
// validator stand in java.cc.
#ifndef VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_JAVA_H_
#define VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_JAVA_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/c_java_csharp/jc.h"

namespace vn::merge::java {

struct ImportSpec {
  bool is_static = false;
  std::string path;
  std::string_view doc;
  std::string_view comment;
  bool Wildcard() const { return path.size() > 1 && path.ends_with(".*"); }
  std::string Key() const { return is_static ? "static:" + path : path; }
};

// A type declaration (top-level or nested) of kind "class", "interface",
// "enum", "record" or "@interface".
using TypeMeta = cfamily::BraceBlock;

// A top-level type or a member: its text is src[start, end).
struct Decl {
  std::string key;
  std::vector<std::string> symbols;  // empty: the key alone
  int start = 0;
  int end = 0;
  std::optional<TypeMeta> type;
};

struct ParsedFile {
  std::string_view src;
  jc::Tokens toks;
  std::string pkg_name;
  std::string_view header;
  int import_start = 0;
  int import_end = 0;
  std::string_view import_raw;
  std::vector<ImportSpec> imports;
  bool has_imports = false;
  // A comment within an import, which the set merge cannot write again:
  // the import block merges as text.
  bool imports_as_text = false;
  int body_offset = 0;
  std::string_view post_import;
  std::vector<Decl> decls;
  bool unattached = false;
  bool dup_keys = false;

  std::string_view Body() const { return src.substr(body_offset); }
};

// The last name of a dotted path ("java.util.List": "List").
std::string_view SimpleName(const std::string& path);

std::optional<ParsedFile> ParseFile(std::string_view src);
std::optional<ParsedFile> ParseFile(std::string_view src, jc::Tokens toks);
using Reading = jc::Reading<ParsedFile>;
Reading ReadBase(std::string_view src);

struct TypeBody {
  std::string_view enum_consts;
  size_t consts_end = 0;  // an enum's: the token past its last constant
  std::vector<Decl> members;
  bool unattached = false;
  bool dup_keys = false;
};

// The body of a type of side f; nullopt when a member does not parse.
std::optional<TypeBody> ParseTypeBody(const ParsedFile& f, const TypeMeta& m);

std::optional<std::string> MergeImports(const ParsedFile& b,
                                        const ParsedFile& o,
                                        const ParsedFile& t);

// A type's record as the keyed merge takes it: the side it came from and
// the type, which outlive the merge.
struct TypeRef {
  const ParsedFile* side = nullptr;
  const TypeMeta* type = nullptr;
};
systemsDecl ToSystemsDecl(const ParsedFile& side, const Decl& d);

}  // namespace vn::merge::java

#endif  // VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_JAVA_H_
