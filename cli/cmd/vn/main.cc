// The vn entry point: hands the arguments and standard streams to the runner.
#include <iostream>
#include <string>
#include <vector>

#include "cli/compression.h"
#include "cli/runner.h"
#include "cli/update_check.h"
#include "cli/update_hook.h"
#include "proto/core/v1/registry.h"

int main(int argc, char** argv) {
  vn::proto::RegisterCoreSchemas();
  vn::cli::RegisterMessageCompression();
  vn::cli::InstallUpdateHooks(vn::cli::ProcessRunHooks());
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = vn::cli::Main(std::move(args), std::cout, std::cerr);
  std::cout.flush();
  return code;
}
