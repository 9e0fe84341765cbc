// The heap's arenas. The allocator linked into the program (jemalloc) gives
// each thread an arena of its own; memory one thread allocates and another
// frees then goes back to the first thread's arena, where the second cannot
// reuse it, and the process touches fresh pages instead. Threads that fill
// structures for another thread (the walkers of a scan) share its arena.
// Without such an allocator (the sanitized build), or where the process
// allocates from one heap (the C library's allocator, or one arena), both
// calls do nothing.
#ifndef VN_PLATFORM_HEAP_H_
#define VN_PLATFORM_HEAP_H_

namespace vn::platform {

// The arena the calling thread allocates from, or -1 when there is none to
// name.
int CurrentHeapArena();
// Makes the calling thread allocate from arena; nothing when arena < 0.
void UseHeapArena(int arena);

}  // namespace vn::platform

#endif  // VN_PLATFORM_HEAP_H_
