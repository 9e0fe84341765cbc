/*
 * Copies each entry of a received listing into compact form: Add appends a slot and passes the
 * entry's three texts through one shared arena. The views it gets back point into the arena's
 * blocks, so entries must not outlive it.
 */
#include "cli/internal/worktree/listed.h"

#include <cstring>

namespace vn::worktree {

namespace {

constexpr size_t kBlockBytes = 256 << 10;

}  // namespace

std::string_view TextArena::Keep(std::string_view s) {
  if (s.empty()) return {};
  if (s.size() > left_) {
    // A large text gets a block of its own; the current block stays the
    // one filled next.
    if (s.size() > kBlockBytes / 4) {
      auto& big = blocks_.emplace_back(new char[s.size()]);
      std::memcpy(big.get(), s.data(), s.size());
      return {big.get(), s.size()};
    }
    // Texts reaching this point are at most 64 KiB and did not fit, so less than that is left
    // unused in the old block.
    blocks_.emplace_back(new char[kBlockBytes]);
    next_ = blocks_.back().get();
    left_ = kBlockBytes;
  }
  std::memcpy(next_, s.data(), s.size());
  std::string_view kept(next_, s.size());
  next_ += s.size();
  left_ -= s.size();
  return kept;
}

void ListedEntries::Add(const v1::TreeEntry& e) {
  ListedEntry& out = entries_.emplace_back();
  out.path_ = texts_.Keep(e.path());
  out.content_hash_ = texts_.Keep(e.content_hash());
  out.symlink_target_ = texts_.Keep(e.symlink_target());
  out.size_ = e.size();
  out.mode_ = e.mode();
  out.kind_ = e.kind();
}

}  // namespace vn::worktree
