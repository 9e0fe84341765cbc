// OpenSSL's survey of the processor, as the static x86-64 builds link it
// (-Wl,--wrap=OPENSSL_cpuid_setup, cli/cmd/vn/CMakeLists.txt).
//
// The static libcrypto calls OPENSSL_cpuid_setup from the program's .init
// section, before any constructor, in every process: a run of CPUID
// instructions, each of which traps to the hypervisor on a virtual machine,
// about 2% of a "vn --help". OpenSSL's own initialization (which TLS, random
// numbers and the digest and key look-ups go through) calls it too, and it
// surveys once. So the call from .init is put off: vn's main makes it at once
// for every run but the short ones that mostly print (see alloc_choice.c),
// and in those OpenSSL makes it when it is first initialized, if ever.
#include "cli/cmd/vn/crypto_cpu.h"

#include "cli/cmd/vn/alloc_choice.h"

extern "C" {

void __real_OPENSSL_cpuid_setup(void);

// The first call is the one from .init: nothing runs before it but the
// dynamic loader.
void __wrap_OPENSSL_cpuid_setup(void) {
  static bool put_off = false;
  if (!put_off) {
    put_off = true;
    return;
  }
  __real_OPENSSL_cpuid_setup();
}

}  // extern "C"

namespace vn::cmd {

void SurveyProcessorForCrypto() {
  if (vn_alloc_prefers_libc() != 0) return;
  __wrap_OPENSSL_cpuid_setup();
}

}  // namespace vn::cmd
