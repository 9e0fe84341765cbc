#include "cli/runner.h"

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cli/address.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/errors.h"
#include "cli/help.h"
#include "cli/interceptors.h"
#include "cli/internal/alias/alias.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::cli {

namespace {

// Host variables that hold secrets of the machine or the service; with
// environment overrides in place they read as empty unless overridden.
bool IsSensitiveHostEnvKey(std::string_view name) {
  static constexpr std::string_view kKeys[] = {
      "VN_TOKEN",
      "DATABASE_URL",
      "CLERK_SECRET_KEY",
      "VORNWELL_TOKEN",
      "VORNWELL_API_TOKEN",
      "VORNWELL_SECRETS_KEY",
      "VORNWELL_RUNNER_TOKEN",
      "VORNWELL_INTERNAL_TOKEN",
      "VORNWELL_TRIGGER_SECRET",
      "VORNWELL_WEBHOOK_SECRET",
      "VORNWELL_DOORBELL_SECRET",
      "VN_SERVICE_PRIVATE_KEY",
      "VN_SERVICE_PRIVATE_KEY_FILE",
  };
  std::string up = encoding::ToUpperASCII(encoding::TrimSpace(name));
  for (std::string_view k : kKeys) {
    if (up == k) return true;
  }
  return false;
}

std::string ProcessCwd() {
  auto abs = platform::Absolute(".");
  return abs ? *abs : std::string();
}

std::string ProcessHome() {
  std::string h = ProcessEnv("HOME");
  return h;
}

// Lexically cleaned absolute path.
std::string CleanPath(const std::string& p) {
  auto abs = platform::Absolute(p);
  return abs ? *abs : p;
}

clibase::Error NeedsDirectory(std::string_view opt) {
  return clibase::UserError("invalid_args",
                            std::string(opt) + " needs a directory",
                            "Use vn -C <dir> <command>.");
}

}  // namespace

RunHooks& ProcessRunHooks() {
  static RunHooks hooks;
  return hooks;
}

std::ostream& Runner::out() const { return Stdout ? *Stdout : std::cout; }
std::ostream& Runner::err() const { return Stderr ? *Stderr : std::cerr; }
std::istream& Runner::in() const { return Stdin ? *Stdin : std::cin; }

std::string Runner::cwd() const { return Dir.empty() ? ProcessCwd() : Dir; }
std::string Runner::homeDir() const {
  return Home.empty() ? ProcessHome() : Home;
}

std::string Runner::Getenv(std::string_view name) const {
  if (Env) {
    auto it = Env->find(std::string(name));
    if (it != Env->end()) return it->second;
    if (IsSensitiveHostEnvKey(name)) return "";
  }
  return ProcessEnv(name);
}

bool Runner::colorEnabled(const clibase::Options& opts) const {
  if (opts.no_color || !ProcessEnv("NO_COLOR").empty()) return false;
  if (ProcessEnv("TERM") == "dumb") return false;
  return clibase::IsTerminal(out());
}

std::string Runner::authRecoveryHint() const {
  return "The token may have expired or been revoked, or be for another "
         "server. Run vn auth status to inspect the saved token; if it is "
         "invalid, run vn auth login (or vn auth register-agent for an "
         "agent). vn doctor checks the whole setup.";
}

clibase::DialTarget Runner::dialTarget(std::string_view addr,
                                       bool insecure_requested) const {
  return clibase::ParseDialTarget(
      addr, insecure_requested,
      [this](std::string_view k) { return Getenv(k); });
}

Result<std::shared_ptr<rpc::Channel>> Runner::dialServer(
    const Context& ctx, std::string_view addr) const {
  if (Dial) return Dial(ctx, addr);
  return DialWithOptions(ctx, dialTarget(addr, InsecureFromContext(ctx)),
                         [this](std::string_view k) { return Getenv(k); });
}

Result<std::shared_ptr<rpc::Channel>> Runner::dialServerLazy(
    const Context& ctx, std::string_view addr) const {
  if (Dial) return Dial(ctx, addr);
  return DialLazy(dialTarget(addr, Insecure || InsecureFromContext(ctx)),
                  [this](std::string_view k) { return Getenv(k); });
}

std::optional<Error> Runner::enhanceCommandError(
    const std::optional<Error>& err) const {
  Runner copy = *this;
  return EnhanceCommandError(err,
                             [copy]() { return copy.readPartialUserConfig(); });
}

bool containsFold(std::span<const std::string> list, std::string_view s) {
  std::string want = encoding::ToUpperASCII(encoding::TrimSpace(s));
  if (want.empty()) return false;
  for (const std::string& m : list) {
    if (encoding::ToUpperASCII(m) == want) return true;
  }
  return false;
}

Result<DirectoryChoice> ExtractDirectoryFlag(std::vector<std::string> args,
                                             const std::string& base_dir) {
  DirectoryChoice out;
  std::string base = base_dir;
  auto resolve = [&](std::string value) -> Status {
    if (value.empty()) return Fail(NeedsDirectory("-C"));
    if (value == "~" || value.starts_with("~/")) {
      std::string home = ProcessHome();
      if (!home.empty()) {
        value = value == "~" ? home : platform::Join(home, value.substr(2));
      }
    }
    std::string joined =
        value.starts_with("/") ? value : platform::Join(base, value);
    std::string cleaned = CleanPath(joined);
    auto info = platform::Stat(cleaned);
    if (!info || !info->IsDir()) {
      return Fail(clibase::UserError("invalid_args",
                                     "-C " + joined + ": no such directory",
                                     "Pass an existing directory."));
    }
    base = cleaned;
    out.dir = cleaned;
    return Ok();
  };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") {
      out.args.insert(out.args.end(), args.begin() + i, args.end());
      break;
    }
    if (a == "-C" || a == "--directory") {
      if (i + 1 >= args.size()) return Fail(NeedsDirectory(a));
      VN_CHECK_OK(resolve(args[++i]));
    } else if (a.starts_with("--directory=")) {
      VN_CHECK_OK(resolve(a.substr(12)));
    } else if (a.starts_with("-C=")) {
      VN_CHECK_OK(resolve(a.substr(3)));
    } else if (a.size() > 2 && a.starts_with("-C")) {
      VN_CHECK_OK(resolve(a.substr(2)));
    } else {
      out.args.push_back(a);
    }
  }
  return out;
}

Status Runner::Run(const Context& parent, std::vector<std::string> args,
                   std::unique_ptr<command::Command>* keep_tree) const {
  Runner r = *this;
  Context ctx = parent;
  if (r.Insecure) ctx = WithInsecureMarker(ctx);
  auto sink = std::make_shared<DeprecationNoticeSink>();
  ctx = WithDeprecationNoticeSink(ctx, sink);
  ctx = WithPlaintextTokenWarningOnce(ctx);

  std::string base = r.Dir.empty() ? ProcessCwd() : r.Dir;
  VN_TRY(choice, ExtractDirectoryFlag(std::move(args), base));
  if (!choice.dir.empty()) r.Dir = choice.dir;

  auto expanded = alias::ExpandArgs(
      [&r]() -> Result<std::map<std::string, std::string>> {
        VN_TRY(cfg, r.readPartialUserConfig());
        return cfg.aliases;
      },
      std::move(choice.args));
  if (!expanded) return Fail(*r.enhanceCommandError(expanded.error()));
  const std::vector<std::string> argv = std::move(*expanded);

  std::unique_ptr<command::Command> root = r.rootCommand();
  root->SetArgs(argv);
  root->SetOut(&r.out());
  root->SetErr(&r.err());
  root->SetContext(ctx);
  root->BeforeRun = r.OnCommandStart;

  std::unique_ptr<UpdateCheck> update;
  if (const auto& start = ProcessRunHooks().startUpdateCheck) {
    update = start(ctx, argv, r);
  }

  Status s = root->Execute();
  std::optional<Error> result;
  if (!s) result = s.error();
  result = EnhanceFlagError(root.get(), argv, result);
  result = r.enhanceCommandError(result);
  // The transport reports a call ended by the run's cancellation as a Canceled
  // status; tie it to that cancellation so the run exits as cancelled.
  if (auto done = parent.Err(); result && !done &&
      done.error().Is(kErrCanceled) &&
      clibase::ChainGRPCStatus(*result) == clibase::StatusCode::kCanceled) {
    result = result->Wrap(kErrCanceled, "");
  }

  sink->Finish(argv, r.err());
  if (update) update->finish(r);
  r.maybePruneObjectCache();

  if (keep_tree != nullptr) *keep_tree = std::move(root);
  if (result) return Fail(*result);
  return Ok();
}

int Main(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  ConfigureDefaultHTTPTransportTLS();
  InstallTransferProgress();
  Runner r;
  r.Stdout = &out;
  r.Stderr = &err;
  r.Stdin = &std::cin;
  // Ctrl-C cancels the run's context: calls, waits and child processes stop,
  // and the invocation ends with the cancellation exit code.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::optional<Result<std::unique_ptr<platform::SignalWatcher>>> watcher;
  r.OnCommandStart = [&watcher, cancel = cancel] {
    if (watcher) return;
    watcher =
        platform::SignalWatcher::Start({SIGINT}, [cancel](int) { cancel(); });
  };
  std::unique_ptr<command::Command> tree;
  Status s = r.Run(ctx, args, &tree);
  watcher.reset();
#if !defined(__SANITIZE_ADDRESS__)
  // The process ends when Main returns: freeing the command tree piece by
  // piece would only cost time. (The sanitizer build frees it, so that leak
  // checks stay exact.)
  static_cast<void>(tree.release());
#endif
  if (s) return 0;
  const Error& e = s.error();
  if (clibase::WantsJSON(args)) {
    clibase::ErrorResponse resp{ClassifyErrorBody(e, false)};
    encoding::Json j = resp;
    if (clibase::WriteJSON(err, j) && err.good()) {
      err.flush();
      return clibase::ExitCodeForError(e);
    }
  }
  err << e.Text() << "\n";
  err.flush();
  return clibase::ExitCodeForError(e);
}

}  // namespace vn::cli
