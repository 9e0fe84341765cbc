/*
 * Lets a user list the generated core RPC methods and call one by name with a JSON request, with
 * no code per method. The work rests on protobuf descriptors: Pool makes the schemas available,
 * GeneratedMethods walks them for the list, and FindMethod turns typed text into a method
 * descriptor. runCall builds the request and response messages from that descriptor at run time,
 * converts between JSON and protobuf, and hands server-streaming methods to runServerStream.
 * Client-streaming methods are listed but refused before a connection is made.
 */
#include "cli/internal/cmd/rpc/rpc.h"

#include <fmt/format.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/json.h"
#include "core/encoding/utf8.h"
#include "proto/core/v1/registry.h"
#include "rpc/channel.h"
#include "rpc/health.pb.h"

namespace vn::cmd::rpccmd {
namespace {

namespace gpb = ::google::protobuf;
namespace pbutil = ::google::protobuf::util;
using clibase::UserError;

// Serves both as the filter for the list and as the prefix for a service name typed without a dot.
constexpr std::string_view kPackage = "vornwell.core.v1";
constexpr std::string_view kListHint =
    "Run vn rpc list to show generated core RPC methods.";

// Lookups go through here because registration has to run before the pool is searched. The pool
// belongs to the protobuf library, so neither it nor the descriptors taken from it are freed by
// callers.
const gpb::DescriptorPool& Pool() {
  proto::RegisterCoreSchemas();
  // Schemas enter the pool when first used; the standard health service is
  // named here so that it can be called by its fully qualified name.
  (void)grpc::health::v1::HealthCheckRequest::descriptor();
  return *gpb::DescriptorPool::generated_pool();
}

bool Streams(const MethodOutput& m) {
  return m.ClientStreaming || m.ServerStreaming;
}



// The library indents each level by one space; answers are shown with two.
// Line breaks inside values are escaped, so every line is structure.
std::string TwoSpaceIndent(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only leading spaces are doubled: a line with two in front comes out with four and its text
    // unchanged. A line of nothing but spaces counts as depth 0 and is copied as it is.
    const size_t n = line.find_first_not_of(' ');
    const size_t depth = n == std::string_view::npos ? 0 : n;
    out.append(depth * 2, ' ');
    out.append(line.substr(depth));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    // The break is added only when more text follows, so a final newline is dropped; runCall
    // writes its own.
    if (!text.empty()) out += '\n';
  }
  return out;
}

Status runList(clibase::App& app, const clibase::Options& opts) {
  std::vector<MethodOutput> methods = GeneratedMethods();
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["methods"] = clibase::Json::array();
    for (const MethodOutput& m : methods) j["methods"].push_back(m);
    return app.WriteJSONOutput(opts, j);
  }
  // Tested after the JSON branch, so quiet silences the text list but not the JSON one.
  if (opts.quiet) return Ok();
  for (const MethodOutput& m : methods) {
    // FullMethod begins with a slash, which substr(1) drops; the rest, such as
    // vornwell.core.v1.AuthService/GetAuthStatus, can be given to vn rpc call as printed.
    app.Stdout() << fmt::format("{}{}\n", m.FullMethod.substr(1),
                                Streams(m) ? " streaming" : "");
  }
  return Ok();
}

// Sends the single request, closes the sending side and prints answers as they arrive until the
// stream ends. A failure midway returns an error after the earlier lines are already out.
Status runServerStream(clibase::App& app, const Context& ctx,
                       ::vn::rpc::Channel& conn, const std::string& method,
                       const gpb::MethodDescriptor& md,
                       const gpb::Message& req, gpb::MessageFactory& factory) {
  ::vn::rpc::StreamDesc desc{md.name(), true, false};
  VN_TRY(stream, conn.NewStream(ctx, desc, method, {}));
  VN_CHECK_OK(stream->SendMsg(req));
  VN_CHECK_OK(stream->CloseSend());
  const gpb::Message* proto = factory.GetPrototype(md.output_type());
  // No whitespace is added, so each message stays on one line. Field names are kept as the schema
  // spells them instead of being turned into lowerCamelCase.
  pbutil::JsonPrintOptions po;
  po.preserve_proto_field_names = true;
  for (;;) {
    std::unique_ptr<gpb::Message> msg(proto->New());
    VN_TRY(more, stream->RecvMsg(msg.get()));
    if (!more) return Ok();
    std::string line;
    if (auto st = pbutil::MessageToJsonString(*msg, &line, po); !st.ok())
      return Fail("encode RPC response: " + std::string(st.message()));
    app.Stdout() << line << "\n";
    // Without this test a long stream would go on being read after its output has failed.
    if (!app.Stdout().good()) return Fail("write RPC response: output failed");
  }
}

// Storage for the flags of the call command; the initial values match the defaults given in
// NewCommand.
struct CallFlags {
  std::string request = "{}";
  std::string server;
  bool unauthenticated = false;
};

// Arguments and method are checked first; then come the address, the connection, the request JSON
// and the call. The output options are not passed to runServerStream, so fields, jq and templates
// apply only to single answers.
Status runCall(clibase::App& app, const Deps& deps, const Context& ctx,
               const std::vector<std::string>& args, bool request_flag_set,
               const CallFlags& f, const clibase::Options& opts) {
  std::string request = f.request;
  if (args.size() == 2) {
    // Looks at whether --request was given, not at its text, so even --request '{}' beside an
    // argument is refused.
    if (request_flag_set) {
      return Fail(UserError(
          "invalid_args",
          "pass the request either as an argument or with --request, not "
          "both"));
    }
    request = args[1];
  }
  VN_TRY(md, FindMethod(args[0]));
  if (md->client_streaming()) {
    return Fail(UserError(
        "unsupported_rpc",
        "client-streaming RPCs are not supported by vn rpc call",
        "Use a dedicated CLI command for uploads."));
  }
  workspace::UserConfig cfg;
  std::string addr;
  // Without a token the partial configuration is enough. The address is taken from --server, then
  // from that configuration, then from the default, each tried only while the address is still
  // empty.
  if (f.unauthenticated) {
    addr = f.server;
    if (addr.empty()) {
      VN_TRY(partial, app.ReadPartialUserConfig());
      addr = partial.server_addr;
    }
    if (addr.empty()) {
      addr = deps.DefaultServerAddr ? deps.DefaultServerAddr()
                                    : app.DefaultServerAddr();
    }
  } else {
    // Read even when --server is set, because the authenticated context is made from cfg.
    VN_TRY(full, app.ReadUserConfig());
    cfg = std::move(full);
    addr = f.server.empty() ? cfg.server_addr : f.server;
    // The saved token goes wherever --server points: say so when that is not
    // the configured server.
    if (!f.server.empty() && f.server != cfg.server_addr) {
      app.Stderr() << fmt::format(
          "warning: sending the saved token to {} (not the configured server "
          "{}); pass --unauthenticated to send none\n",
          f.server, cfg.server_addr);
    }
  }
  VN_TRY(conn, app.DialServer(ctx, addr));
  ::vn::rpc::ChannelCloser closer{conn};

  // Declared before req and resp so that it is destroyed after them: messages made by a
  // DynamicMessageFactory must not outlive it.
  gpb::DynamicMessageFactory factory(&Pool());
  std::unique_ptr<gpb::Message> req(
      factory.GetPrototype(md->input_type())->New());
  // The default options reject unknown fields, so a misspelled name in the request is an error and
  // is not dropped in silence.
  pbutil::JsonParseOptions jo;
  if (auto st = pbutil::JsonStringToMessage(request, req.get(), jo); !st.ok()) {
    return Fail(UserError(
        "invalid_rpc_request",
        "invalid RPC request JSON: " + std::string(st.message()),
        "Use vn rpc list to find the method, then pass request JSON with "
        "--request."));
  }
  std::unique_ptr<gpb::Message> resp(
      factory.GetPrototype(md->output_type())->New());
  Context call_ctx = ctx;
  // With --unauthenticated, or when no AuthContext hook is set, the call goes out with the
  // caller's context unchanged.
  if (!f.unauthenticated && deps.AuthContext) call_ctx = deps.AuthContext(ctx, cfg);
  const std::string method =
      "/" + md->service()->full_name() + "/" + md->name();
  if (md->server_streaming()) {
    return runServerStream(app, call_ctx, *conn, method, *md, *req, factory);
  }
  VN_CHECK_OK(conn->Invoke(call_ctx, method, *req, resp.get(), {}));
  pbutil::JsonPrintOptions po;
  po.preserve_proto_field_names = true;
  po.add_whitespace = true;
  std::string text;
  if (auto st = pbutil::MessageToJsonString(*resp, &text, po); !st.ok())
    return Fail("encode RPC response: " + std::string(st.message()));
  text = TwoSpaceIndent(text);
  // The text is JSON already, so it is parsed again only when fields, a jq expression or a
  // template have to be applied; otherwise it is printed directly.
  if (!opts.json_fields.empty() || !opts.jq.empty() ||
      !opts.template_text.empty()) {
    clibase::Json j = encoding::ParseJSONOrDiscarded<clibase::Json>(text);
    if (j.is_discarded()) return Fail("decode RPC response JSON");
    return app.WriteJSONOutput(opts, j);
  }
  app.Stdout() << text << "\n";
  if (!app.Stdout().good()) return Fail("write RPC response: output failed");
  return Ok();
}

}  // namespace

const clibase::FieldTable<MethodOutput>& MethodOutput::JSONFields() {
  using F = clibase::FieldTable<MethodOutput>;
  using O = MethodOutput;
  static const F table{F::Always("service", &O::Service),
                       F::Always("method", &O::Method),
                       F::Always("full_method", &O::FullMethod),
                       F::Always("input_type", &O::InputType),
                       F::Always("output_type", &O::OutputType),
                       F::Always("client_streaming", &O::ClientStreaming),
                       F::Always("server_streaming", &O::ServerStreaming)};
  return table;
}

std::vector<MethodOutput> GeneratedMethods() {
  const gpb::DescriptorPool& pool = Pool();
  std::vector<MethodOutput> out;
  for (const std::string& name : proto::CoreSchemaFileNames()) {
    const gpb::FileDescriptor* f = pool.FindFileByName(name);
    // Files of other packages are passed over, so the health service can be called but does not
    // appear in the list.
    if (f == nullptr || f->package() != kPackage) continue;
    for (int s = 0; s < f->service_count(); s++) {
      const gpb::ServiceDescriptor* svc = f->service(s);
      for (int m = 0; m < svc->method_count(); m++) {
        const gpb::MethodDescriptor* md = svc->method(m);
        out.push_back({svc->full_name(), md->name(),
                       "/" + svc->full_name() + "/" + md->name(),
                       md->input_type()->full_name(),
                       md->output_type()->full_name(), md->client_streaming(),
                       md->server_streaming()});
      }
    }
  }
  // Methods arrive in file and declaration order; sorting by full name makes the list independent
  // of both and keeps the methods of a service together.
  std::sort(out.begin(), out.end(),
            [](const MethodOutput& a, const MethodOutput& b) {
              return a.FullMethod < b.FullMethod;
            });
  return out;
}

// Takes a short or fully qualified service name, with or without a leading slash. The result
// points into the descriptor pool and is not the caller's to free.
Result<const gpb::MethodDescriptor*> FindMethod(std::string_view text) {
  if (text.starts_with('/')) text.remove_prefix(1);
  text = encoding::TrimSpace(text);
  if (text.empty()) {
    return Fail(UserError("invalid_args", "RPC method is required",
                          "Use vn rpc call <service>/<method>."));
  }
  const size_t slash = text.find('/');
  // Demands exactly one slash with text on both sides: "A", "A/" and "A/B/C" are refused.
  if (slash == std::string_view::npos || slash == 0 ||
      slash + 1 == text.size() ||
      text.find('/', slash + 1) != std::string_view::npos) {
    return Fail(UserError(
        "invalid_args", "RPC method must be <service>/<method>",
        "Example: vn rpc call AuthService/GetAuthStatus --request '{}'."));
  }
  const std::string typed(text.substr(0, slash));
  const std::string name(text.substr(slash + 1));
  std::string full = typed;
  // AuthService becomes vornwell.core.v1.AuthService, while a name with a dot, such as
  // grpc.health.v1.Health, is taken as complete.
  if (full.find('.') == std::string::npos)
    full = std::string(kPackage) + "." + full;
  const gpb::DescriptorPool& pool = Pool();
  const gpb::ServiceDescriptor* svc = pool.FindServiceByName(full);
  if (svc == nullptr) {
    // Only chooses the wording: a name that exists as a message, an enum or another kind of
    // descriptor is told apart from one that does not exist. The error code is the same.
    const bool other_kind = pool.FindMessageTypeByName(full) != nullptr ||
                            pool.FindEnumTypeByName(full) != nullptr ||
                            pool.FindMethodByName(full) != nullptr ||
                            pool.FindFieldByName(full) != nullptr ||
                            pool.FindEnumValueByName(full) != nullptr ||
                            pool.FindExtensionByName(full) != nullptr ||
                            pool.FindOneofByName(full) != nullptr;
    return Fail(UserError("unknown_rpc",
                          other_kind ? "descriptor is not an RPC service " + typed
                                     : "unknown RPC service " + typed,
                          std::string(kListHint)));
  }
  const gpb::MethodDescriptor* md = svc->FindMethodByName(name);
  if (md == nullptr) {
    return Fail(UserError("unknown_rpc",
                          "unknown RPC method " + std::string(text),
                          std::string(kListHint)));
  }
  return md;
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto group = b.New("rpc", "Call generated core RPCs for diagnostics");
  clibase::MarkSchemaGroup(&group->Annotations);
  // The group does nothing by itself; run without a subcommand it goes to RequireSubcommand, with
  // a callback that shows the help.
  group->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("rpc", [&cmd] { (void)cmd.Help(); });
  };

  auto list = b.New("list", "List generated core RPC methods");
  auto list_check = clibase::NoArgs("vn rpc list");
  clibase::SetArgs(*list, list_check);
  list->Run = [b](command::Command&, const std::vector<std::string>&) {
    return runList(b.app(), b.options());
  };

  auto call = b.New(
      "call <service>/<method> [request-json]",
      "Call a generated core RPC with a JSON request; a server-streaming RPC "
      "prints one JSON object per line");
  auto call_check = clibase::RangeArgs(
      1, 2, "vn rpc call <service>/<method> ['{...}' | --request '{...}']");
  clibase::SetArgs(*call, call_check);
  // The flags are bound to raw pointers into this object, and Run captures the shared_ptr, so the
  // object outlives NewCommand.
  auto f = std::make_shared<CallFlags>();
  command::FlagSet& fs = call->Flags();
  fs.String(&f->request, "request", "{}", "JSON request body");
  fs.String(&f->server, "server", "", "server gRPC address override");
  fs.Bool(&f->unauthenticated, "unauthenticated", false,
          "call without adding the saved bearer token");
  call->Run = [b, f](command::Command& c,
                     const std::vector<std::string>& args) {
    return runCall(b.app(), b.deps(), c.Context(), args,
                   c.Flags().Changed("request"), *f, b.options());
  };

  group->AddCommand(std::move(list));
  group->AddCommand(std::move(call));
  return group;
}

}  // namespace vn::cmd::rpccmd
