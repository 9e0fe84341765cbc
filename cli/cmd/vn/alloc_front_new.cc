// operator new of the C library's side of the allocator front
// (alloc_front.c binds the operators to these or to jemalloc's own): memory
// from the C library's allocator, with what the standard asks of the
// throwing forms (retry after the new handler, bad_alloc when there is none)
// and of the nothrow ones (a null pointer instead of the exception).
#include <cstddef>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* vn_libc_new(std::size_t size);
void* vn_libc_new_nothrow(std::size_t size, const void* tag) noexcept;
void* vn_libc_new_aligned(std::size_t size, std::size_t alignment);
void* vn_libc_new_aligned_nothrow(std::size_t size, std::size_t alignment,
                                  const void* tag) noexcept;
}

void* vn_libc_new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = __libc_malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* vn_libc_new_aligned(std::size_t size, std::size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = __libc_memalign(alignment, size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* vn_libc_new_nothrow(std::size_t size, const void*) noexcept {
  try {
    return vn_libc_new(size);
  } catch (...) {
    return nullptr;
  }
}

void* vn_libc_new_aligned_nothrow(std::size_t size, std::size_t alignment,
                                  const void*) noexcept {
  try {
    return vn_libc_new_aligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
