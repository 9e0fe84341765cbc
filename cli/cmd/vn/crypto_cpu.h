// When vn has OpenSSL survey the processor (see crypto_cpu.cc).
#ifndef VN_CLI_CMD_VN_CRYPTO_CPU_H_
#define VN_CLI_CMD_VN_CRYPTO_CPU_H_

namespace vn::cmd {

// Has OpenSSL survey the processor now, unless the arguments name a short
// run (the allocator's choice, alloc_choice.h), where OpenSSL does it when
// it is first initialized.
void SurveyProcessorForCrypto();

}  // namespace vn::cmd

#endif  // VN_CLI_CMD_VN_CRYPTO_CPU_H_
