// The settings of the allocator the unsanitized programs link (jemalloc),
// read at its first allocation; MALLOC_CONF in the environment still
// overrides them.
//
// The heap is not asked to be backed by huge pages, and the allocator's own
// records take them only once they grow large ("auto"). A huge page is zeroed
// whole when first touched, and on a machine whose memory is fragmented the
// kernel first compacts memory to make one, moving pages and interrupting the
// other cores to flush their address translations: that took more of
// "vn --help" than the command itself, and about a third of the processor
// time of a status of a large checkout, more than the missed translations of
// small pages cost it.
//
// Freed pages stay with the allocator for reuse and go back to the system
// only as they age (its default decay), not at once: returning them at once
// ("dirty_decay_ms:0", or large blocks alone through a low
// "oversize_threshold") took 3 of the 20 MiB off the peak of a status of a
// 23,000-file checkout, but vn init of 100,000 files then used four times
// the processor time and vn sync of 1,000 files twice, each freed block's
// pages handed back and faulted in again by the next allocation.
//
// A status runs with one arena (alloc_choice.c picks this for its run
// before the first allocation): every thread its scan starts binds itself
// to its caller's arena, and the arena jemalloc would set up for each new
// thread first was only left unused, about 90 KiB resident each (0.3-0.4 MiB of
// the peak of a status of a 23,000-file checkout). A show runs with one arena
// too: its few threads would each set one up for a handful of calls. Its
// threads keep at most 64 blocks of each small size in their caches rather
// than 200: a thread's first allocation of a size fills half of its cache,
// and the thread gives it all back as it ends, which for the threads of a
// show (a call or two each) was a third of the instructions of a show of one
// file; a show of 1,000 files runs 1% more instructions and takes 5% fewer
// page faults with it. The other commands keep one arena per thread for the
// threads that never choose one.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "metadata_thp:auto";
extern const char* const vn_malloc_conf_one_arena;
const char* const vn_malloc_conf_one_arena = "metadata_thp:auto,narenas:1";
extern const char* const vn_malloc_conf_small_caches;
const char* const vn_malloc_conf_small_caches =
    "metadata_thp:auto,narenas:1,tcache_nslots_small_max:64";
}
