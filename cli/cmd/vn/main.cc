// The vn entry point: hands the arguments and standard streams to the runner.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/compression.h"
#if defined(VN_CRYPTO_CPU_PUT_OFF)
#include "cli/cmd/vn/crypto_cpu.h"
#endif
#include "cli/runner.h"
#include "proto/core/v1/registry.h"

// Naming RegisterCoreSchemas links every schema file in. It is not called at
// start-up: each file is registered and built when first used, and doing it
// for all of them would be most of the cost of a run such as "vn --help".
void (*volatile keep_core_schemas)() = &vn::proto::RegisterCoreSchemas;

int main(int argc, char** argv) {
#if defined(VN_CRYPTO_CPU_PUT_OFF)
  vn::cmd::SurveyProcessorForCrypto();
#endif
  vn::cli::RegisterMessageCompression();
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = vn::cli::Main(std::move(args), std::cout, std::cerr);
  std::cout.flush();
  std::fflush(nullptr);
#if !defined(__SANITIZE_ADDRESS__)
  // Nothing left needs tearing down: ending here skips the destructors of the
  // libraries' static objects (most of them protobuf's), a noticeable part of
  // a short run. The sanitizer build returns, so that leaks are still checked.
  std::_Exit(code);
#endif
  return code;
}
