#include "cli/internal/cmd/mcp/mcp.h"

#include <cerrno>
#include <iostream>
#include <streambuf>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/mcpserver/server.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/pipe.h"

namespace vn::cmd::mcp {
namespace {

constexpr std::string_view kUsage = "vn mcp [--slice account/slice]";

constexpr std::string_view kLong =
    "vn mcp is a Model Context Protocol server on stdin and stdout, for agents "
    "that speak MCP. Its tools read files, list folders, search, show history "
    "and blame, and make changesets (write, delete, move, copy) and submit "
    "them, as the signed-in user. Errors come back structured: a refused "
    "submit names its reason (a pending check, a conflict and its paths). "
    "--slice sets the slice tools use when a call names none; inside a "
    "workspace it defaults to the workspace's. Set VN_TRACE to a file path to "
    "log every server call and tool call there as JSON lines.\n\n"
    "Add it to an MCP client as the command: vn mcp [--slice account/slice]";

// Standard input read straight from the process's descriptor through a
// buffer of the server's size, so that a line is taken as soon as it arrives
// and long lines are read in large pieces. The wait for input also watches
// the run's context: a Ctrl-C (which cancels it) ends the input, and with it
// the serve loop, even while no client writes.
class DescriptorInput : public std::streambuf {
 public:
  explicit DescriptorInput(const Context& ctx)
      : ctx_(ctx),
        file_(0),
        buf_(mcpserver::kReadBufferBytes),
        wake_(platform::NewWakeFd()) {
    if (wake_ >= 0)
      done_ = ctx.OnDone([fd = wake_] { platform::SignalWakeFd(fd); });
  }
  ~DescriptorInput() override {
    done_.Reset();
    if (wake_ >= 0) platform::CloseFd(wake_);
    (void)file_.Release();
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!WaitForInput()) return traits_type::eof();
    auto n = file_.Read(buf_.data(), buf_.size());
    if (!n || *n == 0) return traits_type::eof();
    setg(buf_.data(), buf_.data(), buf_.data() + *n);
    return traits_type::to_int_type(*gptr());
  }
  std::streamsize showmanyc() override { return egptr() - gptr(); }

 private:
  // Waits until standard input has something (data or its end) or the
  // context is done; false for the latter.
  bool WaitForInput() {
    if (wake_ < 0) return !ctx_.Done();
    for (;;) {
      if (ctx_.Done()) return false;
      platform::PollFd fds[2] = {{0, platform::kPollIn, 0},
                                 {wake_, platform::kPollIn, 0}};
      int err = 0;
      const int ready = platform::PollHearingCtrlC(fds, -1, &err);
      if (ready < 0 && err != EINTR) return true;  // the read will tell
      if (fds[1].revents != 0) return !ctx_.Done();
      if (fds[0].revents != 0) return true;
    }
  }

  Context ctx_;
  platform::File file_;
  std::vector<char> buf_;
  int wake_ = -1;
  Context::Registration done_;
};

// Standard output written straight to the process's descriptor, without a
// buffer: the server writes each answer line whole and flushes it, so each
// line goes out in one write (through the C library's buffer, a long line
// took three, each waking the client).
class DescriptorOutput : public std::streambuf {
 public:
  DescriptorOutput() : file_(1) {}
  ~DescriptorOutput() override { (void)file_.Release(); }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    auto st = file_.WriteAll(std::string_view(s, static_cast<size_t>(n)));
    return st ? n : 0;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  platform::File file_;
};

// A tool's coded error as the program's user error, so that the runner's
// error formatter keeps its code, message and hint.
Error AsHostError(const Error& err) {
  if (clibase::FindInChain<clibase::Error>(err) != nullptr) return err;
  const mcpserver::UserError* ue = err.As<mcpserver::UserError>();
  if (ue == nullptr) return err;
  clibase::Error host = clibase::UserError(ue->code, ue->message, ue->hint);
  host.cause = err;
  return host.ToError();
}

Result<std::shared_ptr<cache::ObjectCache>> OpenObjectCache(clibase::App& app,
                                                            const Deps& deps) {
  if (deps.object_cache) return deps.object_cache();
  std::string root = app.Getenv("VN_CLIENT_CACHE_DIR");
  if (root.empty()) root = app.Getenv("VORNWELL_CLIENT_CACHE_DIR");
  if (root.empty()) {
    root = cache::ObjectCache::DefaultRoot(app.HomeDir(), app.EnvLookup());
  }
  return cache::ObjectCache::New(root);
}

// The --slice text, else the workspace's "account/slice"; none outside a
// workspace.
std::string DefaultSlice(clibase::App& app, std::string_view flag) {
  std::string given = strings::Trim(flag);
  if (!given.empty()) return given;
  auto cfg = app.ReadWorkspaceConfig();
  if (!cfg || cfg->account.empty()) return "";
  return cfg->account + "/" + cfg->slice;
}

Status RunMCP(clibase::App& app, const Context& ctx, const Deps& deps,
              std::string_view slice_flag) {
  return app.WithSession(ctx, [&](clibase::Session& session) -> Status {
    VN_TRY(cache, OpenObjectCache(app, deps));
    std::unique_ptr<mcpserver::Backend> backend = NewSessionBackend(
        session, cache, DefaultSlice(app, slice_flag), deps, app.EnvLookup());
    mcpserver::Server server;
    server.tools = backend->Tools();
    server.version = app.Version();
    server.trace = deps.trace;
    if (deps.format_error) {
      server.format_error = [fmt = deps.format_error](const Error& e) {
        return fmt(AsHostError(e));
      };
    }
    server.out = &app.Stdout();
    DescriptorOutput output;
    std::ostream direct_out(&output);
    if (server.out == &std::cout) {
      // The answer of a read carries the file's text about twice over: a
      // pipe to the client that holds it whole takes it in one write, where
      // one of 64 KiB had vn wait for the client to drain it three or four
      // times.
      (void)platform::WidenPipe(1, 1 << 20);
      std::cout.flush();
      server.out = &direct_out;
    }
    std::istream& in = app.Stdin();
    Status served = Ok();
    if (&in == &std::cin) {
      DescriptorInput input(ctx);
      std::istream direct(&input);
      served = server.Serve(ctx, &direct);
    } else {
      served = server.Serve(ctx, &in);
    }
    // An interrupt ends the loop as it ends every command: canceled.
    if (served && ctx.Done()) return ctx.Err();
    return served;
  });
}

}  // namespace

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  // The options are never read: the output is the protocol itself.
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New("mcp",
                   "Serve Vornwell to an agent over MCP (stdio): read, search "
                   "and change slices without a workspace",
                   clibase::MaxArgs(0, std::string(kUsage)));
  cmd->Long = std::string(kLong);
  auto slice = std::make_shared<std::string>();
  cmd->Flags().String(
      slice.get(), "slice", "",
      "the slice tools use when a call names none (default: the workspace's)");
  cmd->Run = [b, slice](command::Command& c, const std::vector<std::string>&) {
    return RunMCP(b.app(), c.Context(), b.deps(), *slice);
  };
  return cmd;
}

}  // namespace vn::cmd::mcp
