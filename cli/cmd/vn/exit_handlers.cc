// Registration of the destructors of static objects, as the release and
// benchmark builds link it (-Wl,--wrap=__cxa_atexit, cli/cmd/vn/CMakeLists.txt).
//
// Every generated protobuf message has a static default instance whose
// destructor is empty: the instance lives in a union, and protobuf asks the
// compiler not to destroy it, which GCC cannot be told. GCC still registers
// each of those destructors at start-up, about a thousand calls whose
// bookkeeping (a lock, pointer mangling and a heap block every 32 entries)
// was a sixth of the instructions of a "vn --help". A destructor whose code is
// a lone return does nothing when it runs, so it is left unregistered.
//
// Every file that includes <iostream> (the generated protobuf headers do)
// holds a std::ios_base::Init object, about 430 of them. Each constructor
// adds one to a shared count and each destructor takes one off; only the
// destructor that brings the count back to where the first constructor left
// it flushes cout, cerr and clog. The first registration is kept, so that
// destructor runs last at exit, after every other static destructor, as
// before; each later object is destroyed as soon as it is registered, which
// only takes its one back off the count. The flush at exit is kept, and
// 430 registrations become one.
//
// Every other registration goes through as before.
#include <cstdint>
#include <cstring>

extern "C" {

int __real___cxa_atexit(void (*fn)(void*), void* arg, void* dso);

// std::ios_base::Init::~Init(), the destructor the compiler registers for
// the object in each file that includes <iostream>.
void vn_ios_base_init_destroy(void*) __asm__("_ZNSt8ios_base4InitD1Ev");

int __wrap___cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
  if (fn == &vn_ios_base_init_destroy) {
    // Static initialization runs on one thread, before main.
    static bool first_registered = false;
    if (first_registered) {
      fn(arg);
      return 0;
    }
    first_registered = true;
    return __real___cxa_atexit(fn, arg, dso);
  }
#if defined(__x86_64__)
  if (fn != nullptr) {
    // The function's first bytes, read from its (readable) code: "ret", or
    // "endbr64; ret" where branch protection is compiled in.
    unsigned char code[5];
    std::memcpy(code, reinterpret_cast<const void*>(fn), 1);
    if (code[0] == 0xC3) return 0;
    if (code[0] == 0xF3) {
      std::memcpy(code, reinterpret_cast<const void*>(fn), sizeof code);
      static constexpr unsigned char kEndbrRet[] = {0xF3, 0x0F, 0x1E, 0xFA,
                                                    0xC3};
      if (std::memcmp(code, kEndbrRet, sizeof code) == 0) return 0;
    }
  }
#endif
  return __real___cxa_atexit(fn, arg, dso);
}

}  // extern "C"
