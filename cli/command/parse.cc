// Reading a command line's flags: long and short forms, values given with
// "=", in the next argument or by the flag's default for no value, and the
// parse errors that name the command.
#include <string>
#include <vector>

#include "cli/command/command.h"
#include "core/strings/strings.h"

namespace vn::command {

namespace {

// A single byte in single quotes, escaped like a character literal.
std::string QuoteChar(char c) {
  // Quote does the escaping, and its double quotes are then cut off and replaced by single ones.
  // The two quote characters are handled apart because which of them needs a backslash depends on
  // the quotes around it.
  std::string q = Quote(std::string_view(&c, 1));
  if (c == '"') return "'\"'";
  if (c == '\'') return "'\\''";
  return "'" + q.substr(1, q.size() - 2) + "'";
}

}  // namespace

// The ParseError attached to the error lets a caller read the command path and the refused flag
// without taking the message apart. refused carries no leading dashes added by this function; for
// a shorthand it is the single letter.
Error Command::MakeParseError(const ErrorKind& kind, std::string message,
                              std::string refused, bool shorthand) const {
  Error e(&kind, std::move(message));
  auto d = std::make_shared<ParseError>();
  d->command_path = CommandPath();
  d->refused = std::move(refused);
  d->shorthand = shorthand;
  e.With(std::move(d));
  return e;
}

// Changed is set only once the value was accepted. A refused value is reported under the long
// name, even if the flag was given by its letter. Deprecation only warns; the value still counts.
Status Command::SetFlag(Flag& flag, std::string_view value) {
  Status s = flag.Value->Set(value);
  if (!s) {
    return Fail(MakeParseError(kErrInvalidFlagValue,
                               "invalid value " + Quote(value) + " for --" +
                                   flag.Name + ": " + s.error().Text(),
                               flag.Name, false));
  }
  flag.Changed = true;
  if (!flag.Deprecated.empty()) {
    ErrOut() << "Flag --" << flag.Name << " has been deprecated, "
             << flag.Deprecated << "\n";
  }
  return Ok();
}

// next is the index of the first argument not yet read, and moves on only when that argument is
// taken as the value.
Status Command::ParseLong(std::string_view arg,
                          const std::vector<std::string>& args, size_t& next) {
  std::string_view name = arg.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail(MakeParseError(kErrBadFlagSyntax,
                               "bad flag syntax: " + std::string(arg),
                               std::string(name), false));
  }
  // The optional tells "--name=", an empty value, from "--name", no value at all. Only the first
  // "=" divides, so "--label=a=b" gives the value "a=b".
  std::optional<std::string_view> value;
  if (size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Flag* flag = LookupFlag(name);
  if (flag == nullptr) {
    return Fail(MakeParseError(kErrUnknownFlag,
                               "unknown flag: --" + std::string(name),
                               std::string(name), false));
  }
  if (!value) {
    // A flag with a default for no value never takes the next argument: in "--json x" the x stays
    // a plain argument. Other flags take it whatever it looks like, even with a leading dash.
    if (!flag->NoOptDefVal.empty()) {
      value = flag->NoOptDefVal;
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return Fail(MakeParseError(kErrFlagNeedsArgument,
                                 "flag needs an argument: " + std::string(arg),
                                 std::string(name), false));
    }
  }
  return SetFlag(*flag, *value);
}

Status Command::ParseShort(std::string_view arg,
                           const std::vector<std::string>& args, size_t& next) {
  std::string_view shorthands = arg.substr(1);
  // Each round reads one letter. A flag with a default for no value leaves the letters after it
  // for the next round; any other flag takes the rest as its value, so "-n5", "-n=5" and "-n 5"
  // all give "5".
  while (!shorthands.empty()) {
    char c = shorthands[0];
    std::string letter(1, c);
    Flag* flag = LookupShorthand(letter);
    if (flag == nullptr) {
      return Fail(MakeParseError(kErrUnknownShorthandFlag,
                                 "unknown shorthand flag: " + QuoteChar(c) +
                                     " in -" + std::string(shorthands),
                                 letter, true));
    }
    std::string_view rest = shorthands.substr(1);
    std::string_view value;
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      rest = {};
    } else if (!flag->NoOptDefVal.empty()) {
      value = flag->NoOptDefVal;
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);
      rest = {};
    } else if (next < args.size()) {
      value = args[next++];
    } else {
      return Fail(MakeParseError(kErrFlagNeedsArgument,
                                 "flag needs an argument: " + QuoteChar(c) +
                                     " in -" + std::string(shorthands),
                                 letter, true));
    }
    // Warned about before the value is set, so the notice appears even if the value is then
    // refused.
    if (!flag->ShorthandDeprecated.empty()) {
      ErrOut() << "Flag shorthand -" << letter << " has been deprecated, "
               << flag->ShorthandDeprecated << "\n";
    }
    VN_CHECK_OK(SetFlag(*flag, value));
    shorthands = rest;
  }
  return Ok();
}

// Clears the arguments of an earlier call but not the flags' values or their Changed marks. Flags
// and plain arguments may be mixed in any order.
Status Command::ParseFlags(const std::vector<std::string>& args) {
  parsed_args_.clear();
  // Stays -1 when there is no "--", which 0 could not express: that means "--" came before any
  // plain argument.
  args_len_at_dash_ = -1;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i++];
    // An empty string and a lone "-" are plain arguments.
    if (s.size() < 2 || s[0] != '-') {
      parsed_args_.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // Counts the plain arguments before "--", which is itself dropped: a, --, -b gives 1 and
        // the arguments a and -b.
        args_len_at_dash_ = int(parsed_args_.size());
        parsed_args_.insert(parsed_args_.end(),
                            args.begin() + std::ptrdiff_t(i), args.end());
        break;
      }
      VN_CHECK_OK(ParseLong(s, args, i));
    } else {
      VN_CHECK_OK(ParseShort(s, args, i));
    }
  }
  return Ok();
}

}  // namespace vn::command
