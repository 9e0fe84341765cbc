// The C# merger's reader: the declarations and members with their keys
// (csharp_decls.cc), the file split with its using region and file-scoped
// namespace and the using merge (csharp_split.cc). The driver, the body
// merges and the validator stand in csharp.cc.
#ifndef VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_CSHARP_H_
#define VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_CSHARP_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/c_java_csharp/jc.h"

namespace vn::merge::csharp {

// A namespace or a type with a brace body.
struct Container : cfamily::BraceBlock {
  bool is_namespace = false;
};

// A declaration or member: its text is src[start, end).
struct Decl {
  std::string key;
  std::vector<std::string> symbols;  // empty: the key alone
  int start = 0;
  int end = 0;
  std::optional<Container> container;
};

struct DeclList {
  std::vector<Decl> decls;
  std::string_view leading;
  bool unattached = false;
  bool dup_keys = false;
};

bool IsStructural(const jc::Token& t);

// The declarations (namespaces, types, delegates) of toks[first, last) over
// region r; without the leading text when suppress_leading, in which case
// anything that stands before the first declaration counts as unattached.
std::optional<DeclList> ParseDecls(const jc::Region& r, const jc::Tokens& toks,
                                   size_t first, size_t last,
                                   bool suppress_leading);

struct NamespaceHeader {
  std::string name;
  size_t end = 0;  // the ";" or "{"
  bool semicolon = false;
};
std::optional<NamespaceHeader> ProbeNamespaceHeader(const jc::Tokens& toks,
                                                    size_t i, size_t n);

struct Members {
  std::vector<Decl> members;
};
// The members of a type body; lenient lets repeated keys, unattached
// comments and passed-over directive lines through (for counting).
std::optional<Members> ParseMembers(std::string_view src,
                                    const jc::Tokens& toks, const Container& c,
                                    bool lenient);

bool IsUsingStart(const jc::Tokens& toks, size_t i, size_t n);

struct UsingSpec {
  bool is_global = false;
  bool is_static = false;
  std::string alias;
  std::string target;
  std::string_view doc;
  std::string_view comment;
  std::string Key() const;
};

struct ParsedFile {
  std::string_view src;
  jc::Tokens toks;
  std::string_view header;
  int using_start = 0;
  int using_end = 0;
  std::string_view using_raw;
  std::vector<UsingSpec> usings;
  bool has_usings = false;
  // The using region holds what the set merge cannot write again (a
  // preprocessor line, a comment within a directive): it merges as text.
  bool usings_as_text = false;
  int body_offset = 0;
  std::string file_ns;
  std::string_view file_ns_raw;
  std::string_view post_using;
  std::vector<Decl> decls;
  bool body_preproc = false;
  bool unattached = false;
  bool dup_keys = false;

  std::string_view Body() const { return src.substr(body_offset); }
};

std::optional<ParsedFile> ParseFile(std::string_view src, jc::Tokens toks);
std::optional<ParsedFile> ParseFile(std::string_view src);
using Reading = jc::Reading<ParsedFile>;
Reading ReadBase(std::string_view src);

std::optional<std::string> MergeUsings(const ParsedFile& b, const ParsedFile& o,
                                       const ParsedFile& t);

// A container's record as the keyed merge takes it.
struct ContainerRef {
  std::string_view src;
  const jc::Tokens* toks = nullptr;
  const Container* container = nullptr;
};
systemsDecl ToSystemsDecl(std::string_view src, const jc::Tokens& toks,
                          const Decl& d);

}  // namespace vn::merge::csharp

#endif  // VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_CSHARP_H_
