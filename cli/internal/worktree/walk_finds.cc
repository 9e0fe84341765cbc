#include "cli/internal/worktree/walk_finds.h"

#include <algorithm>

namespace vn::worktree::internal {

namespace {

// Writes pointers to own[from, to) at *at onwards, a block's run at a time,
// and returns where the next one goes.
Candidate** PutRun(CandidateRoom& own, size_t from, size_t to, Candidate** at) {
  while (from < to) {
    Candidate* run = &own[from];
    const size_t n = std::min(
        to - from, CandidateRoom::kBlock - from % CandidateRoom::kBlock);
    for (size_t k = 0; k < n; ++k) *at++ = run + k;
    from += n;
  }
  return at;
}

}  // namespace

// Whether the files of folder a come before those of folder b, two folders
// of one parent: in path order a folder's files follow its name and a "/".
bool SubBefore(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = a.substr(0, n).compare(b.substr(0, n));
  if (c != 0) return c < 0;
  // One name starts the other (they differ): the shorter one's "/" is
  // weighed against the longer one's next byte.
  if (a.size() < b.size())
    return static_cast<unsigned char>('/') < static_cast<unsigned char>(b[n]);
  return static_cast<unsigned char>(a[n]) < static_cast<unsigned char>('/');
}

// The folders' files, depth first, as pointers in path order into their
// walkers' candidates.
void Gather(FolderFinds* root, std::vector<WalkPart>& parts, WalkResult* out) {
  struct Frame {
    FolderFinds* finds;
    size_t next_sub = 0;
    size_t next_own = 0;
  };
  // How many there are: the folders' own files added up.
  size_t count = 0;
  std::vector<FolderFinds*> todo = {root};
  while (!todo.empty()) {
    FolderFinds* finds = todo.back();
    todo.pop_back();
    count += finds->end - finds->begin;
    for (FolderFinds::Sub& sub : finds->subs) todo.push_back(sub.finds);
  }
  out->candidates.resize(count);
  Candidate** at = out->candidates.data();
  std::vector<Frame> stack;
  stack.push_back({root});
  while (!stack.empty()) {
    Frame& f = stack.back();
    FolderFinds* finds = f.finds;
    CandidateRoom& own = parts[finds->part].room.candidates;
    if (f.next_sub < finds->subs.size()) {
      FolderFinds::Sub& sub = finds->subs[f.next_sub++];
      at =
          PutRun(own, finds->begin + f.next_own, finds->begin + sub.before, at);
      f.next_own = std::max(f.next_own, sub.before);
      FolderFinds* next = sub.finds;
      stack.push_back({next});  // f is not used after this
      continue;
    }
    at = PutRun(own, finds->begin + f.next_own, finds->end, at);
    stack.pop_back();
  }
}

}  // namespace vn::worktree::internal
