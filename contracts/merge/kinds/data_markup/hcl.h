// The HCL reader (hcl_read.cc) of the HCL merger (hcl.cc): the shallow model
// of a Terraform or HCL file, its top-level attributes and blocks each with
// its own text and comments, and the body of a labelless locals block read
// as attributes.
#ifndef VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_HCL_H_
#define VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_HCL_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge::hcl {

struct Item {
  enum Kind { kAttr, kBlock } kind = kAttr;
  std::string key;  // "attr:name" or "block:type:\"label\"..."
  std::string block_type;
  std::vector<std::string> labels;
  std::string raw;  // its whole text, comments included
  // The blanks before its first line as read ("\n" when text stands before
  // it on that line): where it is written at this indent again, its raw
  // text stands as read, heredoc bodies and all.
  std::string indent;
  std::string norm_raw;  // what the merge compares
  std::vector<std::string> head_comments;
  std::string inline_comment, open_inline_comment;
  std::string header_prefix;  // "resource \"a\" \"b\" {"
  std::vector<std::shared_ptr<const Item>> children;  // a locals block's
  std::vector<std::string> trailing_comments;
  bool floating = false;
  std::string child_indent = "  ";
  bool is_locals = false;
  bool rebuilt = false;
};

struct File {
  std::vector<std::string> leading, trailing;
  std::vector<std::shared_ptr<const Item>> items;
  bool floating = false;
  bool trailing_newline = false;
};

std::optional<File> Read(std::string_view data);
// Whether a text tokenizes and its brackets balance.
bool LexesBalanced(std::string_view data);

// The names a text binds that may stand once: each block's arguments, under
// the block's type and labels ("resource/aws_instance/web.ami", the most
// any one such block holds: blocks of one type may repeat), and the local
// values of all top-level locals blocks together ("local.name"). A text of
// HCL1's shapes (a dotted or quoted key) is read as HCL1: there an object's
// or a block's key may repeat and the repeats merge, so an attribute whose
// value is an object counts its own keys as a block does, those of all
// repeats of one key together, while a plain value given twice under one
// key, the later hiding the earlier, counts twice. nullopt for a text that does
// not tokenize or holds an item of no shape the reader knows.
std::optional<std::map<std::string, int>> CountNames(std::string_view data);

}  // namespace vn::merge::hcl

#endif  // VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_HCL_H_
