// What the walk of a checkout keeps of each folder it walked, and the pass
// that reads the folders' files back in path order.
#ifndef VN_CLI_INTERNAL_WORKTREE_WALK_FINDS_H_
#define VN_CLI_INTERNAL_WORKTREE_WALK_FINDS_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/internal/worktree/walk.h"
#include "core/strings/text_blocks.h"

namespace vn::worktree::internal {

// What one folder's walk found: its own files in path order, kept by its
// walker at [begin, end) of the walker's candidates, and its subfolders, each
// with the number of the folder's own files that come before the
// subfolder's in path order. The tree of folders, read depth first, gives
// every file in path order without a sort of all of them. The folders are
// kept by the walkers that found them (see WalkRoom), the top one by the
// walk.
struct FolderFinds {
  struct Sub {
    std::string_view rel;  // the subfolder's relative path, in a walker's text
    size_t before = 0;
    FolderFinds* finds = nullptr;
  };
  size_t part = 0;  // the walker
  size_t begin = 0, end = 0;
  std::vector<Sub> subs;
  // The folder's relative path (in a walker's text; the root's is empty)
  // and whether its untracked entries are all skipped, for a walk again.
  std::string_view rel;
  bool only_tracked = false;
  // Of a folder walked again: its subfolders as the first walk found them,
  // each taken over as it is found again (see Walker::Again).
  std::vector<Sub> before;
};

// A walker's candidates, in blocks that never move once filled: a large
// checkout's hundred thousand files are not copied as a vector grows, and a
// block's room is taken unwritten, so only what is filled is touched.
class CandidateRoom {
 public:
  static constexpr size_t kBlock = 4096;
  static_assert(std::is_trivially_destructible_v<Candidate>);

  size_t size() const { return n_; }
  Candidate& operator[](size_t i) {
    return blocks_[i / kBlock].get()[i % kBlock];
  }
  const Candidate& operator[](size_t i) const {
    return blocks_[i / kBlock].get()[i % kBlock];
  }
  Candidate& Add() {
    if (n_ % kBlock == 0) {
      blocks_.emplace_back(
          static_cast<Candidate*>(::operator new(kBlock * sizeof(Candidate))));
    }
    Candidate* c = ::new (blocks_.back().get() + n_ % kBlock) Candidate();
    ++n_;
    return *c;
  }

 private:
  struct Free {
    void operator()(Candidate* p) const { ::operator delete(p); }
  };
  std::vector<std::unique_ptr<Candidate, Free>> blocks_;
  size_t n_ = 0;
};

// Text a walker keeps until the walk's result goes: the candidates' and the
// subfolders' paths, copied one after another into large blocks rather than
// each into a string of its own.
using TextRoom = strings::TextBlocks<64 << 10>;

// What one walker made that the result keeps: the candidates, the text they
// view and the folders it walked.
struct WalkRoom {
  WalkRoom() = default;
  WalkRoom(WalkRoom&&) = default;
  WalkRoom& operator=(WalkRoom&&) = default;
  WalkRoom(const WalkRoom&) = delete;
  WalkRoom& operator=(const WalkRoom&) = delete;

  CandidateRoom candidates;
  TextRoom text;
  std::deque<FolderFinds> folders;
};

// What the walk's result holds on to (WalkResult::storage).
struct WalkStore {
  std::unique_ptr<FolderFinds> top;
  std::vector<WalkRoom> rooms;
};

// What one walker found: the files of the folders it listed, one folder
// after another.
struct WalkPart {
  WalkRoom room;
  std::vector<std::string> nested;
  std::vector<std::string> bad_names;
  int64_t bytes = 0;
  std::string global;  // each file's account-rooted path, in turn
  std::string rel;     // each entry's relative path, in turn
  // The tracked names of a folder walked for those only, in turn.
  std::vector<std::string_view> tracked_files, tracked_dirs;
};

// Whether the files of folder a come before those of folder b, two folders
// of one parent: in path order a folder's files follow its name and a "/".
bool SubBefore(std::string_view a, std::string_view b);

// The folders' files, depth first, as pointers in path order into their
// walkers' candidates.
void Gather(FolderFinds* root, std::vector<WalkPart>& parts, WalkResult* out);

}  // namespace vn::worktree::internal

#endif  // VN_CLI_INTERNAL_WORKTREE_WALK_FINDS_H_
