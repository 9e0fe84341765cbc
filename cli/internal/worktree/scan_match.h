// The match of a scan's files with the stat cache: what the thread beside
// the walk reads, and the pass, in parts at once for a large checkout, that
// decides which files the cache vouches for and which are hashed again.
#ifndef VN_CLI_INTERNAL_WORKTREE_SCAN_MATCH_H_
#define VN_CLI_INTERNAL_WORKTREE_SCAN_MATCH_H_

#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/worktree/host.h"
#include "cli/internal/worktree/scan.h"
#include "cli/internal/worktree/walk.h"
#include "client/cache/object_cache.h"
#include "core/base/error.h"
#include "core/objectid/objectid.h"

namespace vn::worktree::internal {

// A hash for each candidate, in the candidates' order. Its room is taken
// unwritten: each part of the match sets its own files' hashes, so that the
// parts fault in and clear their share at once rather than one thread
// zeroing every one before they start.
class HashViews {
 public:
  HashViews() = default;
  explicit HashViews(size_t n)
      : v_(n == 0 ? nullptr
                  : static_cast<objectid::HashView*>(
                        ::operator new(n * sizeof(objectid::HashView)))) {}
  // Sets [from, to) to no hash; every place is set so before it is read.
  void Clear(size_t from, size_t to) {
    std::uninitialized_value_construct(v_.get() + from, v_.get() + to);
  }
  objectid::HashView& operator[](size_t i) { return v_[i]; }
  const objectid::HashView& operator[](size_t i) const { return v_[i]; }

 private:
  static_assert(std::is_trivially_destructible_v<objectid::HashView>);
  struct Free {
    void operator()(objectid::HashView* p) const { ::operator delete(p); }
  };
  std::unique_ptr<objectid::HashView[], Free> v_;
};

struct CacheStanding {
  size_t entries = 0;
  size_t matched = 0;
  size_t outdated = 0;
  size_t racy = 0;

  void Outdated(const Candidate&) { ++outdated; }
  // False when the cache holds exactly the kept files, each trusted. Any
  // file hashed again because of its entry gets the cache written anew, as
  // git writes its refreshed index: else every later scan would read and
  // hash it again.
  bool NeedsRewrite() const {
    return outdated != 0 || racy != 0 || entries != matched;
  }
};

inline bool KeptInCache(const Candidate& c, int64_t scan_start_ns) {
  return c.link < 0 && c.mtime_ns < scan_start_ns - 10'000'000;
}

// What the thread beside the walk reads: the workspace's own base snapshot
// (when the scan reads it), then the stat cache, and, for a scan asked whether
// the checkout shows its base, which cache entries the base has alike.
struct BesideWalk {
  std::latch base_opened{1};
  std::optional<vn::Error> base_error;
  workspace::StatCacheCursor previous;
  std::vector<bool> agrees;  // by cache entry, with omit_if_same
};

// What the pass over the candidates and the stat cache decided.
struct CachePass {
  // A hash taken over from the cache views the cache's bytes, kept raw as
  // stored; one computed later views the object it came with.
  HashViews hashes;
  CacheStanding standing;
  // Files whose entry has their stat but is not trusted (written in the
  // same clock tick): out of date only if their hash changed.
  std::vector<std::pair<size_t, objectid::HashView>> recheck;
  std::vector<size_t> todo;  // the files to hash
  std::vector<std::string> todo_paths;
  std::unordered_map<std::string, const std::string*> links;
  // With the question whether the checkout shows its base: still possibly
  // so, and the files whose agreement with the base the cache did not settle.
  bool same = false;
  std::vector<size_t> look_up;
  std::vector<cache::Object> objects;  // what the hashes of todo view
  // What a patch of the cache would hold: the kept files the cache's own
  // trusted entries do not stand for, and the paths of the cache's entries
  // that no kept file matched.
  std::vector<size_t> put;
  std::vector<std::string> removed;
};

// The base snapshot is read into own when read_base (through the host's
// reader when it has one, else from the workspace's file into the compact
// index); a caller's base is waited for through base_ready before it is
// first read.
void ReadBesideWalk(const Host& host, const std::string& root, bool read_base,
                    workspace::LazyBaseSnapshot& own,
                    const workspace::BaseFilesRef& files,
                    const std::function<void()>& base_ready, bool check_same,
                    BesideWalk* out);

// The patch of the cache: the kept files its own entries do not stand for,
// and removals of its entries no kept file matched, merged in path order (a
// path both kept and removed is the file's).
std::unique_ptr<workspace::StatCacheWriter> StatCachePatch(
    const std::vector<Candidate*>& candidates, CachePass& p);

// Runs part(k) for each k in [0, parts) on `threads` threads, the caller's
// among them, each taking the next part in turn: the scan's passes over a
// large checkout's files in parts. The other threads start beside the
// caller's processor (platform::StartBeside) and allocate from arena, the
// caller's heap arena.
void RunParts(size_t parts, size_t threads, int arena,
              const std::function<void(size_t)>& part);

// The candidates come in byte order of their paths, the stat cache's order,
// so each file finds its entry by one forward pass over both. The checkout
// shows the base when every file is in the base alike: a file whose cached
// hash is taken over and whose entry agrees with the base is; the others
// (normally the few hashed again) are looked up later. A large checkout is
// matched in parts at once, taken in turn by a thread for each processor
// the walk took, each part starting from the place in the cache that the
// thread beside the walk marked before the part's first path; their
// findings are joined in order.
CachePass MatchStatCache(const WalkResult& walked, BesideWalk& beside,
                         bool check_same, size_t base_size,
                         int64_t scan_start_ns, const std::string& root_prefix,
                         int arena);

// Hashes the files the stat cache could not vouch for (a link's target as
// bytes), storing each in the object cache unless the host asks for the
// hashes only, and settles the rechecked ones.
// A file the user may not read gets no hash: its candidate's index goes to
// *unreadable, in order, and the scan decides what to do with it. So does a
// file gone since the walk listed it (an editor's save through a temporary
// name and a rename, say), its index to *gone.
Status HashOutdated(const Context& ctx, cache::ObjectCache* oc, bool hash_only,
                    int workers, const WalkResult& walked, CachePass* p,
                    ScanStats* stats, std::vector<size_t>* unreadable,
                    std::vector<size_t>* gone);

}  // namespace vn::worktree::internal

#endif  // VN_CLI_INTERNAL_WORKTREE_SCAN_MATCH_H_
