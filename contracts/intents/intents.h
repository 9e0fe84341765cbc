// Path intents: advisory reservations of account-rooted glob patterns on a
// slice. The pattern language and its normal form, the check of a pattern
// against a slice's included paths, the lifetime parser and remaining-time
// text, the tests of a pattern against paths and against another pattern, and
// the finders that turn other people's active intents and open changesets into
// overlap warnings. Pure functions: no input, output or state between calls.
//
// Pattern language: "/"-separated segments; within a segment "*" (any run),
// "?" (one character), "[...]" classes ("!" or "^" inverts), "{a,b}"
// alternatives (nesting allowed), and a whole segment "**" for any number of
// segments. A pattern without any of "*", "?", "[" and "{" is plain: it names
// one path and everything below it.
#ifndef VN_CONTRACTS_INTENTS_INTENTS_H_
#define VN_CONTRACTS_INTENTS_INTENTS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/encoding/time.h"

namespace vn::intents {

// The longest lifetime an intent may be given.
inline constexpr std::chrono::hours kMaxDuration{7 * 24};
// Brace expansion of the overlap test stops at this many variants.
inline constexpr size_t kBraceVariantLimit = 32;

// A server path intent as the overlap checker sees it.
struct ActiveIntent {
  std::string id;
  std::string slice_id;
  std::string pattern;  // normalised, as the server stores it
  std::string message;
  std::string creator_subject_id;
  std::string creator_name;   // the label shown for the creator
  std::string changeset_id;   // the attached changeset, empty when none
  encoding::Time expires_at;  // zero: never expires
};

// An open draft changeset.
struct OpenChangeset {
  std::string id;
  std::string title;
  std::string author;
  std::vector<std::string> affected_paths;  // account-rooted
};

struct OverlapWarning {
  std::string kind;  // "intent" or "changeset"
  std::string id;
  std::string owner;
  std::string pattern;
  std::string message;
  encoding::Time expires_at;               // zero for changesets
  std::vector<std::string> matched_paths;  // sorted
  std::string conflict_pattern;  // the tested pattern (FindPatternOverlaps)
};

// What counts as the caller's own and when "now" is.
struct OverlapOptions {
  std::string subject_id;
  std::string changeset_id;
  std::vector<std::string> exclude_changeset_ids;
  encoding::Time now;  // zero disables the expiry test
};

// The normal form of a typed pattern: trimmed, doubled "/" folded, trailing
// "/" removed (a pattern that ended with "/" gets "/**" unless it already ends
// with "**"), with the failures "intent pattern cannot be empty", "... must
// start with '/'", "... cannot target root '/'" and the others.
Result<std::string> NormalizePattern(std::string_view pattern);

// The leading glob-free segments with a leading "/", or "" when the first
// segment already holds a glob character.
std::string StaticPrefix(std::string_view pattern);

// The normal form, provided its static prefix lies inside one of the included
// paths (or, without included paths, names at least an account and a slice).
Result<std::string> ValidateSlicePattern(
    std::string_view pattern, const std::vector<std::string>& included_paths);

// A lifetime: the standard duration syntax, or whole days "<n>d" followed by
// an optional duration ("1d12h"); positive and at most seven days.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// "expired", "42s", "5m", "1h30m", "2d", "1d3h".
std::string FormatRemaining(std::chrono::nanoseconds d);

bool MatchesPath(std::string_view pattern, std::string_view path);
// The distinct paths the pattern matches, in ascending byte order.
std::vector<std::string> OverlappingPaths(
    std::string_view pattern, const std::vector<std::string>& paths);
// Whether some path can match both patterns.
bool PatternsOverlap(std::string_view a, std::string_view b);

// Warnings for changed paths: other people's unexpired intents whose pattern
// matches a changed path, then open changesets whose affected paths include
// one exactly.
std::vector<OverlapWarning> FindPathOverlaps(
    const std::vector<std::string>& changed_paths,
    const std::vector<ActiveIntent>& intents,
    const std::vector<OpenChangeset>& changesets, const OverlapOptions& opts);

// Warnings for a pattern about to be declared; fails when it does not
// normalise.
Result<std::vector<OverlapWarning>> FindPatternOverlaps(
    std::string_view pattern, const std::vector<ActiveIntent>& intents,
    const std::vector<OpenChangeset>& changesets, const OverlapOptions& opts);

// The one-line summary, e.g.
//   warning: 2 paths (/a/x, /a/y) overlap active intent I1 by user1 (1h30m
//   left, /a/**)
std::string FormatWarningLine(const OverlapWarning& w,
                              const encoding::Time& now);

}  // namespace vn::intents

#endif  // VN_CONTRACTS_INTENTS_INTENTS_H_
