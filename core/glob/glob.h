// Glob patterns over "/"-separated paths. The whole path must match:
//   *        any run of characters within one segment (several in a row count
//   as one) ?        one character other than "/" [a-z]    a character class
//   with ranges; [!...] or [^...] is its complement; a
//            class never matches "/"
//   {a,b}    brace alternatives, which may nest and may hold "/"
//   **       as a whole segment, zero or more whole segments ("a/**" matches
//   "a") \x       the character x itself
// Characters are UTF-8; a pattern is malformed when a class is empty or
// unclosed, braces do not balance, or it ends with a lone backslash.
#ifndef VN_CORE_GLOB_GLOB_H_
#define VN_CORE_GLOB_GLOB_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace vn::glob {

// The kind of the error for a malformed pattern; its text is "syntax error in
// pattern".
inline constexpr ErrorKind kErrBadPattern{"syntax error in pattern"};

// Brace alternatives beyond this many expanded forms make the pattern an error
// of kind kErrBadPattern, so a hostile pattern cannot make matching explode.
inline constexpr size_t kMaxAlternatives = 1024;
// Braces nested deeper than this make the pattern an error of kind
// kErrBadPattern, so that expanding them cannot exhaust the stack.
inline constexpr int kMaxBraceDepth = 64;

// A path split at "/" once, for matching against many patterns, also from a
// later segment on.
class SplitPath {
 public:
  explicit SplitPath(std::string_view path);
  size_t size() const { return segs_.size(); }

 private:
  friend class Pattern;
  std::vector<std::vector<char32_t>> segs_;
};

// A pattern checked and prepared once, for matching many paths.
class Pattern {
 public:
  static Result<Pattern> Compile(std::string_view pattern);

  bool Match(std::string_view path) const;
  // Whether the path made of the segments from `from` on matches.
  bool Match(const SplitPath& path, size_t from = 0) const;
  const std::string& text() const { return text_; }

  // A match read one path segment at a time, for a walk down a tree that
  // weighs every entry against the rules of the folders above it: the state
  // of a folder is carried to its entries, so that each rule reads each
  // segment once. It holds the positions every brace-free form of the
  // pattern can have reached; reading the segments of a path one by one from
  // Start() and asking Accepts() answers as Match does.
  using State = std::vector<uint8_t>;
  // Before any segment.
  State Start() const;
  // After one more segment: segment `seg` of path.
  State Step(const State& state, const SplitPath& path, size_t seg) const;
  // Whether the segments read match the whole pattern.
  bool Accepts(const State& state) const;
  // Accepts(Step(state, path, seg)) without making the state.
  bool AcceptsAfter(const State& state, const SplitPath& path,
                    size_t seg) const;
  // No further segments can make the pattern match.
  static bool Dead(const State& state);

  // One element of a segment.
  struct Token {
    // kGlobstar is a whole segment of two or more stars.
    enum Kind { kLiteral, kAny, kStar, kClass, kGlobstar } kind;
    char32_t rune = 0;                                  // kLiteral
    bool negate = false;                                // kClass
    std::vector<std::pair<char32_t, char32_t>> ranges;  // kClass
  };
  using Segment = std::vector<Token>;
  // One brace-free form of the pattern, split at "/".
  using Alternative = std::vector<Segment>;

 private:
  std::string text_;
  std::vector<Alternative> alternatives_;
  // Where each alternative's positions (its segment count + 1) start in a
  // State; the last entry is the State's size.
  std::vector<size_t> offsets_;
  // Per alternative and position: whether every segment from there on is a
  // "**" (so the end is reached without reading more).
  std::vector<std::vector<uint8_t>> rest_globstars_;
};

// Whether the whole path matches; an error of kind kErrBadPattern for a
// malformed pattern.
Result<bool> Match(std::string_view pattern, std::string_view path);

// Ok when the pattern is well formed, else an error of kind kErrBadPattern.
Status Validate(std::string_view pattern);
bool ValidPattern(std::string_view pattern);

// Whether the pattern holds any of the characters * ? [ { (a pattern without
// them names one path).
bool HasMeta(std::string_view pattern);

}  // namespace vn::glob

#endif  // VN_CORE_GLOB_GLOB_H_
