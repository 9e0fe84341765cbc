/*
 * Turns bad command-line input into uniform user errors, each with a code, a message and usually a
 * hint. The count checks are closures: they take their limits and usage line when they are built,
 * and judge the real arguments only when called. The UTF-8 pass names positional arguments from
 * the command's use line, so both its messages and its exemptions depend on how that line is
 * spelled. The parsers trim one value, validate it, and return it typed or fail.
 */
#include "cli/clibase/args.h"

#include <charconv>

#include "cli/clibase/error.h"
#include "cli/command/command.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::clibase {

namespace {

// Shared body of the count checks. The returned closure owns both callbacks and the usage text, so
// it can outlive the call that built it; message runs only when ok has refused the count.
ArgsCheck CountCheck(std::function<bool(int)> ok,
                     std::function<std::string(int)> message,
                     std::string usage) {
  return [ok = std::move(ok), message = std::move(message),
          usage = std::move(usage)](
             const std::vector<std::string>& args) -> vn::Status {
    int n = static_cast<int>(args.size());
    if (ok(n)) return vn::Ok();
    return vn::Fail(UserError("invalid_args", message(n), "Usage: " + usage));
  };
}

std::string Count(int n) { return std::to_string(n); }

}  // namespace

vn::Status RequireUTF8(std::string_view what, std::string_view text,
                       std::string_view hint) {
  if (encoding::ValidUTF8(text)) return vn::Ok();
  return vn::Fail(UserError(
      "invalid_utf8", std::string(what) + " is not valid UTF-8",
      hint.empty() ? "Names and texts go to the server as UTF-8; give it in "
                     "UTF-8."
                   : std::string(hint)));
}

// Walks the use line word by word, carrying one bit from a flag to the word after it. For "push
// <path> --url <https-url> [--force]" the result is just "<path>": "--url" marks "<https-url>" as
// its value, while "[--force]" closes its bracket within the word and so expects none. Names keep
// their brackets.
std::vector<std::string> ArgumentNames(std::string_view use) {
  std::vector<std::string> out;
  bool flag_value = false;  // the word names the value of the flag before it
  for (const std::string& w : strings::Split(use, ' ')) {
    const bool value = flag_value;
    // An "=" means the flag already carries its value, as in "--format=json", so the next word is
    // judged on its own.
    flag_value = (w.starts_with("--") || w.starts_with("[--")) &&
                 !w.ends_with(']') && w.find('=') == std::string::npos;
    if (value || flag_value) continue;
    if (w.starts_with('<') || (w.starts_with('[') && !w.starts_with("[-"))) {
      out.push_back(w);
    }
  }
  return out;
}

vn::Status CheckUTF8Input(const command::Command& cmd,
                          const std::vector<std::string>& args,
                          const std::set<std::string, std::less<>>& local) {
  if (local.contains("*")) return vn::Ok();
  const std::vector<std::string> names = ArgumentNames(cmd.Use);
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments beyond the named ones take the last name, which suits a repeating final argument:
    // with "<slice>" and "<path>..." the fourth argument (i = 3) is reported as "<path>...".
    // Without names the 1-based position is used, and size() - 1 is never computed on an empty
    // list, where it would wrap.
    const std::string name = names.empty()
                                 ? std::to_string(i + 1)
                                 : names[std::min(i, names.size() - 1)];
    // The match is on the whole use-line word, brackets included, whereas the flag loop below
    // matches the bare flag name without dashes.
    if (local.contains(name)) continue;
    VN_CHECK_OK(RequireUTF8("argument " + name, args[i]));
  }
  for (const command::Flag* f : cmd.LocalFlags()) {
    // A flag left at its default is not checked.
    if (!f->Changed || local.contains(f->Name)) continue;
    const std::string type = f->Value->Type();
    if (type != "string" && type != "stringArray" && type != "stringSlice") {
      continue;
    }
    VN_CHECK_OK(RequireUTF8("--" + f->Name, f->Value->String()));
  }
  return vn::Ok();
}

// Has its own closure instead of using CountCheck because its message lists the unexpected
// arguments themselves, not their number.
ArgsCheck NoArgs(std::string usage) {
  return [usage = std::move(usage)](
             const std::vector<std::string>& args) -> vn::Status {
    if (args.empty()) return vn::Ok();
    return vn::Fail(UserError(
        "unexpected_args", "unexpected arguments: " + strings::Join(args, " "),
        "Usage: " + usage));
  };
}

ArgsCheck ExactArgs(int k, std::string usage) {
  return CountCheck([k](int n) { return n == k; },
                    [k](int n) {
                      return "expected " + Count(k) + " argument(s), got " +
                             Count(n);
                    },
                    std::move(usage));
}

ArgsCheck MinArgs(int k, std::string usage) {
  return CountCheck([k](int n) { return n >= k; },
                    [k](int n) {
                      return "expected at least " + Count(k) +
                             " argument(s), got " + Count(n);
                    },
                    std::move(usage));
}

ArgsCheck MaxArgs(int k, std::string usage) {
  return CountCheck([k](int n) { return n <= k; },
                    [k](int n) {
                      return "expected at most " + Count(k) +
                             " argument(s), got " + Count(n);
                    },
                    std::move(usage));
}

ArgsCheck RangeArgs(int a, int b, std::string usage) {
  return CountCheck([a, b](int n) { return a <= n && n <= b; },
                    [a, b](int n) {
                      return "expected " + Count(a) + " to " + Count(b) +
                             " argument(s), got " + Count(n);
                    },
                    std::move(usage));
}

vn::Status RequireSubcommand(std::string_view path,
                             const std::function<void()>& print_help) {
  // Calling an empty std::function throws, so this test lets a caller pass none and still get the
  // error.
  if (print_help) print_help();
  std::string p(path);
  return vn::Fail(
      UserError("missing_subcommand", "missing " + p + " subcommand",
                "Run vn " + p + " --help to list available subcommands."));
}

vn::Result<vn::encoding::Duration> ParsePositiveDurationFlag(
    std::string_view flag, std::string_view value) {
  auto d = vn::encoding::ParseDuration(vn::encoding::TrimSpace(value));
  // The count is read only after a successful parse. Zero and negative durations fail like
  // unparseable text, and the message shows the value as given, before trimming.
  if (!d || d->count() <= 0) {
    return vn::Fail(UserError(
        "invalid_duration",
        "invalid --" + std::string(flag) + " duration " + std::string(value),
        "Use a positive duration such as 10s, 2m, or 500ms."));
  }
  return *d;
}

vn::Result<int64_t> ParsePositiveIntArg(std::string_view name,
                                        std::string_view value) {
  std::string_view s = vn::encoding::TrimSpace(value);
  // from_chars does not accept '+', so one is dropped here: " +3 " is trimmed to "+3" and parsed
  // as 3, while "++3" still begins with '+' and fails.
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t n = 0;
  // Overflow is reported in ec, so 9223372036854775808 fails instead of wrapping; comparing end
  // with the end of the text refuses trailing characters, as in "12abc".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars takes a leading '-' but not "+-", matching a single sign.
  bool ok = !s.empty() && ec == std::errc() && end == s.data() + s.size() &&
            !(value.find('+') != std::string_view::npos && s.starts_with('-'));
  if (!ok || n <= 0) {
    return vn::Fail(
        UserError("invalid_args",
                  "invalid " + std::string(name) + " " + std::string(value),
                  "Use a positive integer."));
  }
  return n;
}

vn::Result<std::string> ReconcileTitleMessageFlags(const FlagValue& first,
                                                   const FlagValue& second) {
  // Equal values from both flags are accepted. When neither is set the first one's value is
  // returned, so a default held there comes through; a second flag set to an empty text still wins
  // over an unset first.
  if (first.set && second.set && first.value != second.value) {
    return vn::Fail(
        UserError("invalid_args", "pass --" + std::string(first.name) +
                                      " or --" + std::string(second.name) +
                                      ", not both with different values"));
  }
  if (second.set && !first.set) return std::string(second.value);
  return std::string(first.value);
}

void AddDiffContextFlag(command::Command& cmd, int* target) {
  cmd.Flags()
      .Int(target, std::string(kDiffContextFlag), kDefaultDiffContext,
           std::string(kDiffContextUsage))
      .Shorthand = std::string(kDiffContextShortFlag);
}

DiffContext DiffContextFromFlag(const command::Command& cmd, int value) {
  // Changed is passed along because the value alone cannot tell an explicit --unified 3 from the
  // untouched default of 3.
  return DiffContextFromFlag(cmd.Flags().Changed(kDiffContextFlag), value);
}

}  // namespace vn::clibase
