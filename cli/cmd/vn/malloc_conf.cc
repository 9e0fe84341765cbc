// The settings of the allocator the unsanitized programs link (jemalloc),
// read at its first allocation; MALLOC_CONF in the environment still
// overrides them. Its memory is backed by huge pages where the system allows
// them: a scan of a large checkout fills a heap of more than a hundred
// megabytes, and with small pages half of its time went to page faults and
// missed address translations.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,metadata_thp:always";
}
