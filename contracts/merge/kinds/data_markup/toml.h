// The TOML reader (toml_read.cc) that the TOML merger (toml.cc) merges and
// renders from: a file as units (the root table, each table, each array of
// tables) of sections of entries, each with its comments and its text.
#ifndef VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_TOML_H_
#define VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_TOML_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::merge::toml {

struct Entry;

struct Value {
  enum Kind : int { kString, kBool, kInt, kFloat, kDate, kArray, kTable };
  Kind kind = kString;
  std::string raw;                                    // as written
  std::string str_val;                                // a string's decoded text
  std::vector<std::shared_ptr<const Entry>> entries;  // an inline table's
};

struct Entry {
  std::vector<std::string> key_path;
  std::string raw_key;  // as written
  std::string canon_key;
  Value val;
  std::vector<std::string> head_comments;
  std::string inline_comment;
  int blank_before = 0;  // the empty lines above it and its comments
};

struct Section {
  enum Kind : int { kRoot, kTable, kArrayTable };
  Kind kind = kRoot;
  std::vector<std::string> path;
  std::string raw_header;  // from the first "[" through the last "]"
  std::string canon_path;
  std::vector<std::string> header_comments;
  std::string header_inline_comment;
  std::vector<std::shared_ptr<const Entry>> entries;
  std::string raw_block;  // its text, trimmed; empty for a merged section
  long start_off = -1;
  bool floating = false;
};

struct Unit {
  std::string key;  // "", "table:<path>" or "aot:<path>"
  bool is_aot = false;
  std::vector<std::shared_ptr<const Section>> sections;
};

struct File {
  std::vector<std::string> leading, trailing;
  std::vector<std::shared_ptr<const Unit>> units;
  bool floating_top = false;
  bool interleaved = false;
  bool trailing_newline = false;
};

// Reads a whole file; nullopt for anything the reader does not accept.
std::optional<File> Read(std::string_view data);
// The canonical form of a key path: each segment quoted, joined with ".".
std::string CanonPath(const std::vector<std::string>& path);

}  // namespace vn::merge::toml

#endif  // VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_TOML_H_
