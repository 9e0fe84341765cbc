// The Nix merger's reading of a file, which the merger (nix.cc) and the
// validator (nix_validate.cc) share: the bindings of a set or let block, the
// root of a file, and base as the validation reads it.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_NIX_PARSE_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_NIX_PARSE_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/kind_table.h"
#include "contracts/merge/kinds/script/nix_lex.h"

namespace vn::merge::nix_kind {

// Merges and checks of sets inside sets descend no deeper than this.
constexpr int kMaxSetDepth = 64;

struct AttrSetMeta {
  std::string prefix, openBrace, closeLine, innerSrc;
  bool isRec = false;
};

struct InheritMeta {
  std::string leadCmt, indent, source;
  std::vector<std::string> names;
};

struct Block {
  std::string raw;  // the list's text
  std::vector<systemsDecl> bindings;
  std::string footer;
  bool hasFloat = false, hasDup = false;
  // Two bindings begin on one line: each one's text holds the whole line.
  bool hasShared = false;
};

struct Root {
  std::string leadComments;
  std::string lambdaPrefix;
  std::vector<systemsDecl> lambdaParams;
  bool lambdaHasDots = false;
  std::string lambdaAtLeft, lambdaAtRight;
  bool lambdaIsSet = false, lambdaMulti = false;
  // A comment stands inside the head, which a rebuilt head would drop.
  bool lambdaHasComment = false;
  bool hasLet = false;
  Block let;
  bool bodyIsRec = false;
  std::string bodyOpenLine, bodyCloseLine;
  Block body;
  std::string trailComments;
  // Text that stands in none of the pieces above (a comment between the
  // head and the body, say): a merge rebuilt from the pieces would lose it.
  bool uncarried = false;
};

// The bindings of src, whose tokens are t.
bool ParseBindings(std::string_view src, const std::vector<NixToken>& t,
                   Block& out);
bool ParseBindings(std::string_view src, Block& out);

// The root of src, whose tokens are t.
bool ParseRoot(std::string_view src, const std::vector<NixToken>& t, Root& r);
bool ParseRoot(std::string_view src, Root& r);

// Base as the validation reads it: its text made plain, whether that lexes
// and its root when it parses.
struct NixBase {
  bool text = false;
  bool lexes = false;
  bool parses = false;
  Root root;
  std::unordered_map<std::string, int> repeats;  // NixRepeatedNames
};

Verdict validateNixMerged(const MergeInput& in, std::string_view merged_bytes);

}  // namespace vn::merge::nix_kind

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_NIX_PARSE_H_
