// A received listing kept compact: of each entry only what a checkout needs
// (path, kind, mode, size, content hash, link target), its texts copied into
// a few large blocks instead of one heap string per field. A listing of a
// large tree costs a third of its protobuf messages this way, and the
// entries never move once added, so a hydration can point into them.
#ifndef VN_CLI_INTERNAL_WORKTREE_LISTED_H_
#define VN_CLI_INTERNAL_WORKTREE_LISTED_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "proto/core/v1/common.pb.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;

// Texts kept in blocks that never move: each kept view stays valid as long
// as the arena (moving the arena keeps them valid too).
class TextArena {
 public:
  std::string_view Keep(std::string_view s);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// One listed entry; the accessors read as those of a TreeEntry.
class ListedEntry {
 public:
  std::string_view path() const { return path_; }
  std::string_view content_hash() const { return content_hash_; }
  std::string_view symlink_target() const { return symlink_target_; }
  int64_t size() const { return size_; }
  uint32_t mode() const { return mode_; }
  v1::EntryKind kind() const { return kind_; }

 private:
  friend class ListedEntries;
  std::string_view path_;
  std::string_view content_hash_;
  std::string_view symlink_target_;
  int64_t size_ = 0;
  uint32_t mode_ = 0;
  v1::EntryKind kind_ = v1::ENTRY_KIND_UNSPECIFIED;
};

class ListedEntries {
 public:
  void Add(const v1::TreeEntry& e);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const ListedEntry& operator[](size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  TextArena texts_;
  std::deque<ListedEntry> entries_;  // a deque: entries keep their address
};

}  // namespace vn::worktree

#endif  // VN_CLI_INTERNAL_WORKTREE_LISTED_H_
