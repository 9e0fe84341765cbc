// The vn side of the worktree benchmark's measures, a program of its own: the
// scan with a warm stat cache and the hydration from a warm object cache, run
// once each as a process, as vn runs them. It links what vn links for them
// (the worktree library on vn's allocator) and nothing of the benchmark's
// own: started as the benchmark program, each run also paid for loading and
// binding the benchmark's shared libraries (Google Benchmark, libarchive,
// libxml2 and ICU), some 3 ms and 7 MiB of its time and peak that are not
// the scan's.
//   vn_bench_worktree_child --scan WORKSPACE CACHE FILES same|list
//   vn_bench_worktree_child --hydrate LISTING CACHE DEST FILES
// The exit status is 0 when the run did what was asked (the scan found the
// number of files expected, all settled by the stat cache).
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/worktree/scan_setup.h"
#include "cli/internal/worktree/hydrate.h"
#include "cli/internal/worktree/scan.h"
#include "client/cache/object_cache.h"
#include "proto/core/v1/repository.pb.h"

namespace {

namespace v1 = ::vornwell::core::v1;
using vn::bench::worktree::Cfg;
using vn::bench::worktree::HostFor;

// listed: the scan lists every file; else it is asked whether the checkout
// shows its base, as status asks it.
int Scan(const std::string& ws, const std::string& cache_dir, size_t expected,
         bool listed) {
  auto cache = vn::cache::ObjectCache::New(cache_dir);
  if (!cache) return 3;
  vn::worktree::ScanStats stats;
  auto r = vn::worktree::ScanFilesWithStats(
      vn::Context::Background(), HostFor(ws, *cache), Cfg(), 0, nullptr,
      &stats, nullptr, {}, /*omit_if_same=*/!listed);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  const size_t got = listed ? r->size() : static_cast<size_t>(stats.file_count);
  if (got != expected || stats.hash_workers != 0 ||
      (!listed && (!stats.same_as_base || !r->empty()))) {
    std::fprintf(stderr, "scan: %zu files (%zu expected), %d hash workers%s\n",
                 got, expected, static_cast<int>(stats.hash_workers),
                 !listed && !stats.same_as_base ? ", not the base" : "");
    return 4;
  }
  return 0;
}

int Hydrate(const std::string& listing_file, const std::string& cache_dir,
            const std::string& dest, size_t expected) {
  vn::worktree::ReceivedCheckout co;
  v1::CheckoutEntries listing;
  std::ifstream in(listing_file, std::ios::binary);
  if (!listing.ParseFromIstream(&in)) return 2;
  co.commit_id = "sha256:bench";
  co.entries.assign(listing.entries().begin(), listing.entries().end());
  auto cache = vn::cache::ObjectCache::New(cache_dir);
  if (!cache) return 3;
  auto r = vn::worktree::HydrateListing(vn::Context::Background(), nullptr,
                                        dest, &co, cache->get(), Cfg());
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().Text().c_str());
    return 1;
  }
  return static_cast<size_t>(r->file_count) == expected ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (argc == 6 && what == "--scan") {
    return Scan(argv[2], argv[3], std::stoul(argv[4]),
                std::string(argv[5]) == "list");
  }
  if (argc == 6 && what == "--hydrate") {
    return Hydrate(argv[2], argv[3], argv[4], std::stoul(argv[5]));
  }
  std::fprintf(stderr,
               "usage: %s --scan WORKSPACE CACHE FILES same|list\n"
               "       %s --hydrate LISTING CACHE DEST FILES\n",
               argv[0], argv[0]);
  return 2;
}
