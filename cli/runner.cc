#include "cli/runner.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/address.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/progress.h"
#include "cli/clibase/text.h"
#include "cli/command/wrap.h"
#include "cli/errors.h"
#include "cli/help.h"
#include "cli/interceptors.h"
#include "cli/internal/alias/alias.h"
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/listing_cache.h"
#include "cli/mount_paths.h"
#include "cli/update_check.h"
#include "core/encoding/ascii.h"
#include "core/encoding/unicode.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/signals.h"

namespace vn::cli {

namespace {

std::string ProcessCwd() {
  auto abs = platform::Absolute(".");
  return abs ? *abs : std::string();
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

RunState::RunState(InvocationPtr inv, bool insecure_from_args)
    : inv_(std::move(inv)),
      insecure_from_args_(insecure_from_args),
      store_(std::make_shared<const workspace::Store>(
          inv_->home, inv_->dir, EnvOf(inv_),
          [inv = inv_](const std::string& path) {
            // Only this machine holds the contents an open conflict names:
            // keep them from the cache's prunes.
            auto app = NewRunnerApp(std::make_shared<RunState>(inv));
            cachepolicy::PinConflictContent(app.get(), path);
          })) {}

InvocationPtr Runner::MakeInvocation(std::string dir,
                                     bool insecure_switch) const {
  auto inv = std::make_shared<Invocation>();
  inv->out = Stdout ? Stdout : &std::cout;
  inv->err = Stderr ? Stderr : &std::cerr;
  inv->in = Stdin ? Stdin : &std::cin;
  if (dir.empty()) dir = Dir.empty() ? ProcessCwd() : Dir;
  inv->dir = std::move(dir);
  inv->env = Env;
  inv->home = Home.empty() ? inv->Getenv("HOME") : Home;
  inv->insecure = Insecure || insecure_switch;
  inv->dial = Dial;
  inv->exclude_patterns = excludePatterns;
  inv->wait_all_checks = waitAllChecks;
  return inv;
}

std::shared_ptr<clibase::App> Runner::asApp() const {
  return NewRunnerApp(std::make_shared<RunState>(MakeInvocation()));
}

std::optional<Error> EnhanceRunError(const RunState& run,
                                     const std::optional<Error>& err) {
  std::shared_ptr<const workspace::Store> store = run.shared_store();
  return EnhanceCommandError(
      err, [store]() { return store->ReadPartialUserConfig(); },
      EnvOf(run.invocation()));
}

bool containsFold(std::span<const std::string> list, std::string_view s) {
  std::string want = encoding::ToUpperASCII(encoding::TrimSpace(s));
  if (want.empty()) return false;
  for (const std::string& m : list) {
    if (encoding::ToUpperASCII(m) == want) return true;
  }
  return false;
}

bool InsecureSwitchIn(std::span<const std::string> args) {
  bool on = false;
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--insecure") {
      on = true;
    } else if (a.starts_with("--insecure=")) {
      const std::string_view v = std::string_view(a).substr(11);
      if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" ||
          v == "True")
        on = true;
      if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" ||
          v == "False")
        on = false;
    }
  }
  return on;
}

Result<DirectoryChoice> ExtractDirectoryFlag(std::vector<std::string> args,
                                             const std::string& base_dir,
                                             const std::string& home) {
  DirectoryChoice out;
  std::string base = base_dir;
  auto resolve = [&](std::string value) -> Status {
    if (value.empty()) return Fail(NeedsDirectory("-C"));
    if (value == "~" || value.starts_with("~/")) {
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
  Context ctx = parent;
  auto sink = std::make_shared<DeprecationNoticeSink>();
  ctx = WithDeprecationNoticeSink(ctx, sink);
  ctx = WithPlaintextTokenWarningOnce(ctx);

  std::string base = Dir.empty() ? ProcessCwd() : Dir;
  VN_TRY(choice, ExtractDirectoryFlag(std::move(args), base,
                                      MakeInvocation(base)->home));
  const std::string dir = choice.dir.empty() ? base : choice.dir;
  auto run = std::make_shared<RunState>(MakeInvocation(dir));
  ConfigureDefaultHTTPTransportTLS(EnvOf(run->invocation()));
  if (workspace::ListingCacheOffValue(run->inv().Getenv("VN_LISTING_CACHE"))) {
    ctx = workspace::WithListingCacheOff(ctx);
  }
  if (workspace::CowDisabledValue(run->inv().Getenv("VN_DISABLE_COW"))) {
    ctx = workspace::WithCowDisabled(ctx);
  }

  auto expanded = alias::ExpandArgs(
      [&run]() -> Result<std::map<std::string, std::string>> {
        VN_TRY(cfg, run->store().ReadPartialUserConfig());
        return cfg.aliases;
      },
      std::move(choice.args));
  if (!expanded) return Fail(*EnhanceRunError(*run, expanded.error()));
  const std::vector<std::string> argv = std::move(*expanded);
  // --insecure is settled from the (expanded) arguments before the command
  // tree is built, so that the run's one invocation carries it from the
  // start and every part of the run reads it there.
  if (!run->inv().insecure && InsecureSwitchIn(argv)) {
    run = std::make_shared<RunState>(MakeInvocation(dir, true), true);
  }
  const Invocation& inv = run->inv();

  std::unique_ptr<command::Command> root = NewRootCommand(run);
  root->SetArgs(argv);
  root->SetOut(&inv.Out());
  root->SetHelpWidth(clibase::TextWidth(inv.Out()));
  root->SetErr(&inv.Err());
  root->SetContext(ctx);
  root->BeforeRun = OnCommandStart;

  std::unique_ptr<UpdateCheck> update;
  if (CheckForUpdates) update = startUpdateCheck(ctx, argv, run->invocation());

  Status s = root->Execute();
  run->ReleaseWorkspaceLock();
  std::optional<Error> result;
  if (!s) result = s.error();
  result = EnhanceFlagError(root.get(), argv, result);
  result = EnhanceRunError(*run, result);
  // The transport reports a call ended by the run's cancellation as a Canceled
  // status; tie it to that cancellation so the run exits as cancelled.
  if (auto done = parent.Err();
      result && !done && done.error().Is(kErrCanceled) &&
      clibase::ChainGRPCStatus(*result) == clibase::StatusCode::kCanceled) {
    result = result->Wrap(kErrCanceled, "");
  }

  sink->Finish(argv, run->inv().Err());
  if (update) update->finish(run->inv());
  // The hourly prune of the object cache; it never fails and reports
  // nothing.
  cachepolicy::MaybePruneObjectCache(NewRunnerApp(run).get(), run->inv().home,
                                     [run] { return MountsRootOf(run->inv()); },
                                     {});

  if (keep_tree != nullptr) *keep_tree = std::move(root);
  if (result) return Fail(*result);
  return Ok();
}

namespace {

// Each line of an error's text that is wider than the terminal, wrapped:
// a hint's next lines start under its first word, any other line's under its
// own indent.
std::string WrapErrorText(std::string_view text, size_t width) {
  std::string out;
  for (const std::string& line : strings::Split(text, '\n')) {
    if (!out.empty()) out += "\n";
    if (encoding::DisplayWidth(line) <= width) {
      out += line;
      continue;
    }
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) indent = 0;
    if (line.starts_with("hint: ")) indent = 6;
    out += command::WrapParagraph(line, width, 0, indent);
  }
  return out;
}

// Whether a Ctrl-C came, and how many progress lines had ended on the
// terminal then. Process-wide: the signal watcher may outlive Main.
struct Interrupt {
  std::atomic<bool> interrupted{false};
  std::atomic<uint64_t> lines_ended{0};
};
Interrupt& InterruptMark() {
  static Interrupt mark;
  return mark;
}

}  // namespace

int Main(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  InstallTransferProgress();
  Runner r;
  r.Stdout = &out;
  r.Stderr = &err;
  r.Stdin = &std::cin;
  r.CheckForUpdates = true;
  // Ctrl-C cancels the run's context: calls, waits and child processes stop,
  // and the invocation ends with the cancellation exit code.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::optional<Result<std::unique_ptr<platform::SignalWatcher>>> watcher;
  // A command whose every wait watches for a signal itself (see
  // kWaitsWatchSignals) gets a deferred watcher: its thread starts only when
  // a Ctrl-C comes or a wait that does not poll needs it, so a short call to
  // the server makes no thread.
  r.OnCommandStart = [&watcher, cancel = cancel](const command::Command& c) {
    if (watcher) return;
    auto on_signal = [cancel](int) {
      InterruptMark().lines_ended = clibase::TerminalLinesEnded();
      InterruptMark().interrupted = true;
      cancel();
    };
    watcher = c.Annotations.contains(std::string(command::kWaitsWatchSignals))
                  ? platform::SignalWatcher::StartDeferred({SIGINT}, on_signal)
                  : platform::SignalWatcher::Start({SIGINT}, on_signal);
  };
  std::unique_ptr<command::Command> tree;
  Status s = r.Run(ctx, args, &tree);
#if !defined(__SANITIZE_ADDRESS__)
  // The process ends when Main returns: freeing the command tree piece by
  // piece would only cost time, and ending the signal watcher would wait for
  // its thread to wake up and leave, two turns of the scheduler at the end of
  // every run. A Ctrl-C from here on cancels a context nobody uses any more.
  // (The sanitizer build frees both, so that leak checks stay exact.)
  static_cast<void>(tree.release());
  if (watcher && *watcher) static_cast<void>(watcher->value().release());
#endif
  watcher.reset();
  if (s) return 0;
  const Error& e = s.error();
  // At a terminal, a Ctrl-C leaves its echo (^C) where the cursor stood;
  // unless a line ended since (a progress line, a hidden prompt), which
  // starts a line itself, the error goes on the next line rather than glued
  // to it.
  if (InterruptMark().interrupted && clibase::IsTerminal(err) &&
      clibase::TerminalLinesEnded() == InterruptMark().lines_ended) {
    err << "\n";
  }
  if (clibase::WantsJSON(args)) {
    // The run is over; its environment was the process's.
    clibase::ErrorResponse resp{ClassifyErrorBody(e, false, ProcessEnv)};
    encoding::Json j = resp;
    if (clibase::WriteJSON(err, j) && err.good()) {
      err.flush();
      return clibase::ExitCodeForError(e);
    }
  }
  // At a terminal the error and its hint are wrapped to its width, as help
  // is; through a pipe each line stays whole for whatever reads it.
  err << (clibase::IsTerminal(err)
              ? WrapErrorText(e.Text(), clibase::TextWidth(err))
              : e.Text())
      << "\n";
  err.flush();
  return clibase::ExitCodeForError(e);
}

}  // namespace vn::cli
