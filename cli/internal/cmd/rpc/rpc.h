// `vn rpc list` and `vn rpc call`: any method of the package vornwell.core.v1,
// reached from the Protocol Buffers descriptors alone. The method is found by
// name in the process-wide descriptor pool; request and answer are dynamic
// messages of its input and output types, read and written as canonical JSON.
// A method added to the wire schema is callable as soon as it is registered.
#ifndef VN_CLI_INTERNAL_CMD_RPC_RPC_H_
#define VN_CLI_INTERNAL_CMD_RPC_RPC_H_

#include <google/protobuf/descriptor.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::cmd::rpccmd {

// What the runner lends the family.
struct Deps {
  // The server address used when neither --server nor the configuration names
  // one; empty: the App's.
  std::function<std::string()> DefaultServerAddr;
  // ctx carrying the configuration's bearer token.
  std::function<Context(const Context&, const workspace::UserConfig&)>
      AuthContext;
};

struct MethodOutput {
  std::string Service;
  std::string Method;
  std::string FullMethod;
  std::string InputType;
  std::string OutputType;
  bool ClientStreaming = false;
  bool ServerStreaming = false;
  static const clibase::FieldTable<MethodOutput>& JSONFields();
};

// Every method of vornwell.core.v1, sorted by full method path.
std::vector<MethodOutput> GeneratedMethods();

// "Service/Method", "vornwell.core.v1.Service/Method" or either with one
// leading "/"; a name without a dot is taken from vornwell.core.v1.
Result<const google::protobuf::MethodDescriptor*> FindMethod(
    std::string_view text);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::rpccmd

#endif  // VN_CLI_INTERNAL_CMD_RPC_RPC_H_
