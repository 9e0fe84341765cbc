// Flags of the command-line framework: typed values bound to variables, the
// flag records and the per-command sets that hold them.
//
// A flag is defined once on a FlagSet and bound to a variable of the caller:
//
//   std::string format;
//   cmd.PersistentFlags().String(&format, "format", "text", "output format");
//   cmd.Flags().Bool(&force, "force", false, "overwrite").Shorthand = "f";
//
// The definer returns the Flag record so that shorthand, hidden, deprecation,
// the value used without "=value" (NoOptDefVal) and a completion function can
// be set on it.
#ifndef VN_CLI_COMMAND_FLAG_H_
#define VN_CLI_COMMAND_FLAG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::command {

class Command;

// What a completion answer tells the shell, as bits of the final ":<n>" line.
enum CompDirective : unsigned {
  kCompDefault = 0,        // shell may fall back to file names
  kCompError = 1,          // completion failed: offer nothing
  kCompNoSpace = 2,        // no space after the completed word
  kCompNoFileComp = 4,     // never fall back to file names
  kCompFilterFileExt = 8,  // the candidates are file extensions to filter by
  kCompFilterDirs = 16,    // complete directories (in the one candidate)
  kCompKeepOrder = 32,     // keep the candidates in the order given
};

// Candidates for one word: each is the value, optionally followed by a tab and
// a description; and the directive for the shell.
struct Completion {
  std::vector<std::string> candidates;
  unsigned directive = kCompDefault;
};

// Completes the word being typed (to_complete) given the command found and the
// positional arguments already on the line.
using CompletionFunc =
    std::function<Completion(Command&, const std::vector<std::string>& args,
                             std::string_view to_complete)>;

// The value behind a flag. Set parses text into the bound variable; its error
// message is only the reason ("not a whole number"), the parser adds the
// value and the flag's name.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  virtual Status Set(std::string_view text) = 0;
  // The current value as text (a list as "[a,b]").
  virtual std::string String() const = 0;
  // The type word: "string", "bool", "int", "int64", "uint64", "duration",
  // "stringArray" or "stringSlice" (or a custom value's own).
  virtual std::string Type() const = 0;
};

struct Flag {
  std::string Name;
  std::string Shorthand;  // one character or empty
  std::string Usage;
  std::string DefValue;  // the default as text, shown in help
  // The value taken when the flag is given without "=value" ("true" for
  // switches). A flag with one never takes the next argument as its value.
  std::string NoOptDefVal;
  bool Changed = false;  // given on the command line (or set through Set)
  bool Hidden = false;   // accepted, never shown in help or completion
  // Non-empty: accepted, hidden from help, and using it prints
  // "Flag --<name> has been deprecated, <Deprecated>" on the error stream.
  std::string Deprecated;
  // Non-empty: the shorthand still works but is not shown, and using it
  // prints a notice.
  std::string ShorthandDeprecated;
  std::map<std::string, std::string> Annotations;
  // Completes this flag's value; without one the shell completes file names.
  CompletionFunc Completion;
  std::unique_ptr<FlagValue> Value;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Definers. A null target makes the value keep its own storage. Defining a
  // name twice replaces the earlier flag.
  Flag& String(std::string* target, std::string name, std::string def,
               std::string usage);
  Flag& Bool(bool* target, std::string name, bool def, std::string usage);
  Flag& Int(int* target, std::string name, int def, std::string usage);
  Flag& Int64(int64_t* target, std::string name, int64_t def,
              std::string usage);
  Flag& Uint64(uint64_t* target, std::string name, uint64_t def,
               std::string usage);
  // Durations in unit notation ("300ms", "1h30m").
  Flag& Duration(std::chrono::nanoseconds* target, std::string name,
                 std::chrono::nanoseconds def, std::string usage);
  // Repeatable; every use adds one value as given.
  Flag& StringArray(std::vector<std::string>* target, std::string name,
                    std::vector<std::string> def, std::string usage);
  // Repeatable; every use adds its comma-separated values.
  Flag& StringSlice(std::vector<std::string>* target, std::string name,
                    std::vector<std::string> def, std::string usage);
  // Any other value type.
  Flag& Var(std::unique_ptr<FlagValue> value, std::string name,
            std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;
  bool Changed(std::string_view name) const;
  // Sets a flag as the parser would (marks it changed).
  Status Set(std::string_view name, std::string_view value);

  // The flags in the order they were defined, or sorted by name.
  std::vector<Flag*> InOrder() const;
  std::vector<Flag*> Sorted() const;
  bool empty() const { return flags_.empty(); }

 private:
  Flag& Add(std::unique_ptr<FlagValue> value, std::string name,
            std::string usage);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Help lines for flags: "  -C, --directory string   text (default "x")",
// with the usage texts aligned in one column and, for a width, wrapped to it
// under that column (0: not wrapped). Hidden and deprecated flags are left
// out.
std::string FlagUsages(const std::vector<Flag*>& flags, size_t width = 0);

// Whether the flag's default is its type's zero value (and so not printed).
bool DefaultIsZero(const Flag& flag);

// Parsing helpers with the error words of the value types above, usable by
// commands that parse such texts from arguments.
Result<int64_t> ParseInt(std::string_view text, int bits = 64);
Result<uint64_t> ParseUint(std::string_view text, int bits = 64);
Result<bool> ParseBool(std::string_view text);
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// A duration the way it is printed: "1h30m0s", "1.5s", "300ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);
// Text in double quotes with special characters escaped as in a
// double-quoted string literal.
std::string Quote(std::string_view text);

}  // namespace vn::command

#endif  // VN_CLI_COMMAND_FLAG_H_
