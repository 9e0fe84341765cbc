// Local command aliases: finding the command word of a raw command line and
// replacing an alias standing there by the words of its expansion, before the
// command line is parsed.
#ifndef VN_CLI_INTERNAL_ALIAS_ALIAS_H_
#define VN_CLI_INTERNAL_ALIAS_ALIAS_H_

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vn::alias {

// The saved aliases (name to expansion text) of the user configuration; a
// missing configuration reads as none.
using AliasReader = std::function<Result<std::map<std::string, std::string>>()>;

// The built-in command words an alias may never shadow.
const std::vector<std::string_view>& ReservedCommandWords();
// ReservedCommandWords as a set, plus the given extra names (the names and
// aliases of a built tree's top-level commands), each trimmed, empty ones
// skipped.
std::set<std::string, std::less<>> ReservedNames(
    std::span<const std::string> extra = {});

// The position of the command word in args, or -1. Global flags before it are
// stepped over; the scan stops at the first other flag.
int ExpansionIndex(std::span<const std::string> args);

// The words of an expansion text, split like a shell line: blanks separate,
// quotes group, a backslash makes the next character literal. An unclosed
// quote fails with invalid_alias.
Result<std::vector<std::string>> SplitExpansion(std::string_view text);

// Checks an alias name: letters, digits, "-" and "_", not starting with "-".
Status ValidateName(std::string_view name);

// The arguments with an alias at the command word replaced by its expansion.
// A reserved command word is returned unchanged without reading the aliases.
// A null reserved set means ReservedNames().
Result<std::vector<std::string>> ExpandArgsWithReserved(
    const AliasReader& read, std::vector<std::string> args,
    const std::set<std::string, std::less<>>* reserved);
Result<std::vector<std::string>> ExpandArgs(const AliasReader& read,
                                            std::vector<std::string> args);

}  // namespace vn::alias

#endif  // VN_CLI_INTERNAL_ALIAS_ALIAS_H_
