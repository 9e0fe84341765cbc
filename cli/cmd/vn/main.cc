// The vn entry point: hands the arguments and standard streams to the runner.
#include <iostream>
#include <string>
#include <vector>

#include "cli/compression.h"
#include "cli/runner.h"
#include "cli/update_check.h"
#include "cli/update_hook.h"
#include "proto/core/v1/registry.h"

// Naming RegisterCoreSchemas links every schema file in, so lookups by name
// find them all. It is not called at start-up: the generated pool builds a
// file from its registered form when it is first looked up, and building them
// all would be most of the cost of a run such as "vn --help".
void (*volatile keep_core_schemas)() = &vn::proto::RegisterCoreSchemas;

int main(int argc, char** argv) {
  vn::cli::RegisterMessageCompression();
  vn::cli::InstallUpdateHooks(vn::cli::ProcessRunHooks());
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = vn::cli::Main(std::move(args), std::cout, std::cerr);
  std::cout.flush();
  return code;
}
