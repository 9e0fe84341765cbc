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
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "metadata_thp:auto";
}
