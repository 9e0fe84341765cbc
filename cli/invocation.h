// The invocation of one run: the one record of what a run was started with
// (streams, working directory after -C, home, the environment with the run's
// overrides, the insecure switch and the dial override).
// It is built once per run, before the command tree (the runner reads -C
// and --insecure from the arguments first), never changes, and every part of
// the run reads it through a shared pointer; nothing of a run reads the
// process environment behind its back.
#ifndef VN_CLI_INVOCATION_H_
#define VN_CLI_INVOCATION_H_

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/dial_target.h"
#include "cli/clibase/options.h"
#include "cli/dial.h"
#include "core/base/context.h"

namespace vn::cli {

struct Invocation {
  std::ostream* out = nullptr;  // never null once built
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  std::string dir;   // the working directory, absolute
  std::string home;  // the home directory
  // Environment overrides: present, a name it lacks reads as the process's,
  // except sensitive host variables, which read as empty.
  std::optional<std::map<std::string, std::string>> env;
  bool insecure = false;        // plaintext allowed (--insecure)
  DialFunc dial;                // replaces the network dial when set
  std::vector<std::string> exclude_patterns;
  bool wait_all_checks = false;

  std::ostream& Out() const { return *out; }
  std::ostream& Err() const { return *err; }
  std::istream& In() const { return *in; }
  // A variable as the run sees it; empty when unset.
  std::string Getenv(std::string_view name) const;
  // Every variable as the run sees it, as NAME=value: the process's with the
  // overrides put over them, and without the sensitive host variables that
  // read as empty.
  std::vector<std::string> Environ() const;
  // False for --no-color, a non-empty NO_COLOR or TERM=dumb; otherwise
  // whether standard output is a terminal.
  bool ColorEnabled(const clibase::Options& opts) const;
  // addr parsed under the run's environment.
  clibase::DialTarget ParseDialTarget(std::string_view addr,
                                      bool insecure_requested) const;
};

using InvocationPtr = std::shared_ptr<const Invocation>;

// A reader of the invocation's environment that keeps the invocation alive.
clibase::EnvReader EnvOf(InvocationPtr inv);

// Whether the calls on a connection will carry a sign-in token; asked only
// when a token sent to the address would travel in clear.
using TokenHeldFunc = std::function<bool()>;

// The run's dial seam. Every connection of a command is made here, and here
// the run warns once (kPlaintextTokenWarning) when the sign-in token would
// travel in clear to another machine.
//
// Dialing for a run: its dial override, else the standard blocking dial
// (insecure when the context carries the insecure marker).
Result<std::shared_ptr<rpc::Channel>> DialServer(const Invocation& inv,
                                                 const Context& ctx,
                                                 std::string_view addr,
                                                 const TokenHeldFunc& token);
// The dial override, else a connection made at its first call, in plaintext
// when the run or the context allows it.
Result<std::shared_ptr<rpc::Channel>> DialServerLazy(
    const Invocation& inv, const Context& ctx, std::string_view addr,
    const TokenHeldFunc& token);
// The two with the run's own sign-in token (VN_TOKEN or the saved one) as the
// token the calls carry.
Result<std::shared_ptr<rpc::Channel>> DialServer(const Invocation& inv,
                                                 const Context& ctx,
                                                 std::string_view addr);
Result<std::shared_ptr<rpc::Channel>> DialServerLazy(const Invocation& inv,
                                                     const Context& ctx,
                                                     std::string_view addr);

}  // namespace vn::cli

#endif  // VN_CLI_INVOCATION_H_
