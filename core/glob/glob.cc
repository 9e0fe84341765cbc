/*
 * Compiles glob patterns and matches them against paths split at "/". Compile checks the syntax,
 * expands braces into plain alternatives and parses each into segments of tokens; the later stages
 * rely on CheckSyntax having passed. A compiled pattern is matched in two ways with the same
 * answer: Match takes a whole path, while Start, Step and Accepts carry a State through it segment
 * by segment, so that a caller can reuse the work done for a common prefix. Segments are compared
 * as decoded characters, not bytes.
 */
#include "core/glob/glob.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "core/encoding/utf8.h"

namespace vn::glob {

namespace {

using Token = Pattern::Token;
using Segment = Pattern::Segment;
using Alternative = Pattern::Alternative;

Error BadPattern() { return Error::Of(kErrBadPattern); }

// The length in bytes of the class starting at s[i] == '[', assuming it is
// valid.
size_t ClassEnd(std::string_view s, size_t i) {
  // In "[a\]b]c" the escaped bracket at 3 is stepped over and the answer is 6, one past the real
  // end. Callers skip the whole class this way, so braces, commas and slashes inside it are plain
  // members.
  size_t j = i + 1;
  if (j < s.size() && (s[j] == '!' || s[j] == '^')) ++j;
  for (; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == ']') {
      return j + 1;
    }
  }
  return s.size();
}

Status CheckSyntax(std::string_view s) {
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case '\\':
        if (++i >= s.size()) return std::unexpected(BadPattern());
        break;
      case '[': {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '!' || s[j] == '^')) ++j;
        // Refuses "[]" and "[!]", so a class has at least one member, and a "]" that is meant as a
        // member has to be escaped.
        if (j >= s.size() || s[j] == ']') return std::unexpected(BadPattern());
        bool closed = false;
        for (; j < s.size(); ++j) {
          if (s[j] == '\\') {
            ++j;
          } else if (s[j] == ']') {
            closed = true;
            break;
          }
        }
        if (!closed) return std::unexpected(BadPattern());
        i = j;
        break;
      }
      case '{':
        if (++depth > kMaxBraceDepth) {
          return std::unexpected(
              Error::New(kErrBadPattern,
                         "syntax error in pattern: braces nested deeper than " +
                             std::to_string(kMaxBraceDepth)));
        }
        break;
      case '}':
        if (depth == 0) return std::unexpected(BadPattern());
        --depth;
        break;
      default:
        break;
    }
  }
  if (depth != 0) return std::unexpected(BadPattern());
  return Ok();
}

// Expands brace alternatives of a valid pattern into plain glob texts.
class BraceExpander {
 public:
  explicit BraceExpander(std::string_view s) : s_(s) {}

  Result<std::vector<std::string>> Run() {
    size_t pos = 0;
    auto out = Sequence(pos, false);
    if (!out) return out;
    return out;
  }

 private:
  // Expands from pos until the end, or until a "," or "}" of the enclosing
  // group when nested.
  Result<std::vector<std::string>> Sequence(size_t& pos, bool nested) {
    // Holds the expansions of what has been read so far. Plain text is added to each of them, and
    // a group joins each of them to each of its options: "a{b,c{d,e}}f" gives abf, acdf and acef.
    // A "," outside braces is ordinary text.
    std::vector<std::string> acc{""};
    while (pos < s_.size()) {
      char c = s_[pos];
      if (nested && (c == ',' || c == '}')) break;
      if (c == '{') {
        ++pos;
        std::vector<std::string> options;
        while (true) {
          // The nested call shares pos and stops on the "," or "}" that ended its option.
          // CheckSyntax has bounded how deep this recursion goes.
          auto alt = Sequence(pos, true);
          if (!alt) return alt;
          for (auto& a : *alt) options.push_back(std::move(a));
          if (options.size() > kMaxAlternatives)
            return std::unexpected(BadPattern());
          if (pos < s_.size() && s_[pos] == ',') {
            ++pos;
            continue;
          }
          ++pos;  // the closing brace
          break;
        }
        // Checked before the product is built, since groups in a row multiply: ten groups of two
        // already give 1024 texts.
        if (acc.size() * options.size() > kMaxAlternatives)
          return std::unexpected(BadPattern());
        std::vector<std::string> next;
        next.reserve(acc.size() * options.size());
        for (const auto& a : acc) {
          for (const auto& o : options) next.push_back(a + o);
        }
        acc = std::move(next);
        continue;
      }
      size_t len = 1;
      if (c == '\\') {
        // The backslash is copied along with what it escapes, so that ParseSegment can still tell
        // "\*" from a star.
        len = 2;
      } else if (c == '[') {
        len = ClassEnd(s_, pos) - pos;
      }
      for (auto& a : acc) a.append(s_.substr(pos, len));
      pos += len;
    }
    return acc;
  }

  std::string_view s_;
};

char32_t NextRune(std::string_view s, size_t& i) {
  encoding::DecodedRune d = encoding::DecodeRune(s.substr(i));
  i += d.size;
  return d.rune;
}

Segment ParseSegment(std::string_view s) {
  Segment seg;
  // Only a whole segment of stars, "**", spans segments; a lone "*" stays
  // within one.
  if (s.size() >= 2 && s.find_first_not_of('*') == std::string_view::npos) {
    seg.push_back(Token{.kind = Token::kGlobstar});
    return seg;
  }
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    Token t{};
    if (c == '*') {
      while (i < s.size() && s[i] == '*') ++i;
      t.kind = Token::kStar;
    } else if (c == '?') {
      ++i;
      t.kind = Token::kAny;
    } else if (c == '[') {
      t.kind = Token::kClass;
      ++i;
      if (s[i] == '!' || s[i] == '^') {
        t.negate = true;
        ++i;
      }
      while (i < s.size() && s[i] != ']') {
        if (s[i] == '\\') ++i;
        char32_t lo = NextRune(s, i);
        char32_t hi = lo;
        // A "-" makes a range only when a member follows it: "[a-c]" gives the pair a and c, while
        // in "[a-]" the "-" is a member itself. A single member is a range with equal ends.
        if (i + 1 < s.size() && s[i] == '-' && s[i + 1] != ']') {
          ++i;
          if (s[i] == '\\') ++i;
          hi = NextRune(s, i);
        }
        t.ranges.emplace_back(lo, hi);
      }
      ++i;  // the closing bracket
    } else {
      if (c == '\\') ++i;
      t.kind = Token::kLiteral;
      t.rune = NextRune(s, i);
    }
    seg.push_back(std::move(t));
  }
  return seg;
}

// Splits a brace-free pattern at the "/" that are neither escaped nor in a
// class.
Alternative ParseAlternative(std::string_view s) {
  Alternative alt;
  size_t start = 0;
  // Going as far as s.size() closes the last segment too, even an empty one: "a/" has two
  // segments, just as SplitPath gives for that path. The step of two below cannot jump over the
  // end, since CheckSyntax refuses a trailing backslash.
  for (size_t i = 0; i <= s.size();) {
    if (i == s.size() || s[i] == '/') {
      alt.push_back(ParseSegment(s.substr(start, i - start)));
      start = ++i;
      continue;
    }
    if (s[i] == '\\') {
      i += 2;
    } else if (s[i] == '[') {
      i = ClassEnd(s, i);
    } else {
      ++i;
    }
  }
  return alt;
}

bool IsGlobstar(const Segment& seg) {
  return seg.size() == 1 && seg[0].kind == Token::kGlobstar;
}

bool TokenMatches(const Token& t, char32_t r) {
  switch (t.kind) {
    case Token::kLiteral:
      return t.rune == r;
    case Token::kAny:
      return true;
    case Token::kClass: {
      bool in = false;
      for (const auto& [lo, hi] : t.ranges) {
        if (r >= lo && r <= hi) {
          in = true;
          break;
        }
      }
      return in != t.negate;
    }
    case Token::kStar:
    case Token::kGlobstar:
      return false;
  }
  return false;
}

// One segment against one path segment: the usual linear scan that backtracks
// to the last star.
bool MatchSegment(const Segment& pat, const std::vector<char32_t>& name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p].kind == Token::kStar) {
      star_p = p++;
      star_n = n;
    } else if (p < pat.size() && TokenMatches(pat[p], name[n])) {
      ++p;
      ++n;
    } else if (star_p != std::string::npos) {
      // The last star takes one more character and what follows it is tried anew. "*ab" on "aab"
      // fails at the second a, moves star_n to 1 and then matches. Earlier stars need no second
      // try, as the last one can absorb whatever they could.
      p = star_p + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p].kind == Token::kStar) ++p;
  return p == pat.size();
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(NextRune(s, i));
  return out;
}

// Whole-path match over segments. Without "**" segments pair off one to one;
// otherwise a table over (pattern position, path position) is filled from the
// ends, one row at a time, so that neither the stack nor the memory grows with
// the product of the two lengths.
bool MatchSegments(const Alternative& pat,
                   std::span<const std::vector<char32_t>> path) {
  const size_t n = pat.size(), m = path.size();
  bool any_globstar = false;
  for (const Segment& seg : pat) any_globstar |= IsGlobstar(seg);
  if (!any_globstar) {
    if (n != m) return false;
    for (size_t i = 0; i < n; ++i) {
      if (!MatchSegment(pat[i], path[i])) return false;
    }
    return true;
  }
  // next[j]: whether pat[i + 1..] matches path[j..]; cur the same for i.
  std::vector<uint8_t> next(m + 1, 0), cur(m + 1, 0);
  next[m] = 1;  // the empty rest of the pattern matches only the empty path
  for (size_t i = n; i-- > 0;) {
    if (IsGlobstar(pat[i])) {
      cur[m] = next[m];
      // A "**" either takes nothing (next[j]) or takes path[j] and stays (cur[j + 1]), so j has to
      // run downwards.
      for (size_t j = m; j-- > 0;) cur[j] = next[j] || cur[j + 1];
    } else {
      cur[m] = 0;
      for (size_t j = m; j-- > 0;)
        cur[j] = next[j + 1] && MatchSegment(pat[i], path[j]);
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

}  // namespace

Result<Pattern> Pattern::Compile(std::string_view pattern) {
  VN_CHECK_OK(CheckSyntax(pattern));
  VN_TRY(texts, BraceExpander(pattern).Run());
  Pattern p;
  p.text_ = std::string(pattern);
  p.alternatives_.reserve(texts.size());
  for (const auto& t : texts) p.alternatives_.push_back(ParseAlternative(t));
  size_t at = 0;
  for (const Alternative& alt : p.alternatives_) {
    // Each alternative owns one slot per segment and one more for being matched to its end.
    // Alternatives of 2 and 3 segments get offsets 0 and 3, and the closing 7 is the size of a
    // State.
    p.offsets_.push_back(at);
    at += alt.size() + 1;
    std::vector<uint8_t> rest(alt.size() + 1, 1);
    for (size_t i = alt.size(); i-- > 0;) {
      rest[i] = rest[i + 1] && IsGlobstar(alt[i]);
    }
    p.rest_globstars_.push_back(std::move(rest));
  }
  p.offsets_.push_back(at);
  return p;
}

namespace {

// Adds the positions a "**" reaches without reading a segment (it matches
// zero segments too).
void SkipGlobstars(const Alternative& alt, uint8_t* pos) {
  // Going upwards lets a mark pass through several "**" in a row in a single sweep.
  for (size_t i = 0; i < alt.size(); ++i) {
    if (pos[i] && IsGlobstar(alt[i])) pos[i + 1] = 1;
  }
}

}  // namespace

Pattern::State Pattern::Start() const {
  // A set byte i of an alternative means that its first i segments can account for all the path
  // segments read so far.
  State s(offsets_.back(), 0);
  for (size_t k = 0; k < alternatives_.size(); ++k) {
    uint8_t* pos = s.data() + offsets_[k];
    pos[0] = 1;
    SkipGlobstars(alternatives_[k], pos);
  }
  return s;
}

Pattern::State Pattern::Step(const State& state, const SplitPath& path,
                             size_t seg) const {
  // Fills a new state and leaves the given one as it was, so one state can be stepped with
  // different segments. The state has to come from this pattern, as offsets_ index into it, and
  // seg must be below the path's number of segments.
  State out(state.size(), 0);
  const std::vector<char32_t>& name = path.segs_[seg];
  for (size_t k = 0; k < alternatives_.size(); ++k) {
    const Alternative& alt = alternatives_[k];
    const uint8_t* in = state.data() + offsets_[k];
    uint8_t* pos = out.data() + offsets_[k];
    for (size_t i = 0; i < alt.size(); ++i) {
      if (!in[i]) continue;
      if (IsGlobstar(alt[i])) {
        pos[i] = 1;  // it reads this segment and may read more
      } else if (MatchSegment(alt[i], name)) {
        pos[i + 1] = 1;
      }
    }
    SkipGlobstars(alt, pos);
  }
  return out;
}

bool Pattern::Accepts(const State& state) const {
  for (size_t k = 0; k < alternatives_.size(); ++k) {
    if (state[offsets_[k] + alternatives_[k].size()]) return true;
  }
  return false;
}

bool Pattern::AcceptsAfter(const State& state, const SplitPath& path,
                           size_t seg) const {
  // Gives what Accepts would say after Step, without building the state. From a "**" the end is
  // reached when everything from i on is "**", from another segment when everything after i is;
  // that look-up comes before the dearer MatchSegment.
  const std::vector<char32_t>& name = path.segs_[seg];
  for (size_t k = 0; k < alternatives_.size(); ++k) {
    const Alternative& alt = alternatives_[k];
    const std::vector<uint8_t>& rest = rest_globstars_[k];
    const uint8_t* in = state.data() + offsets_[k];
    for (size_t i = 0; i < alt.size(); ++i) {
      if (!in[i]) continue;
      if (IsGlobstar(alt[i]) ? rest[i]
                             : rest[i + 1] && MatchSegment(alt[i], name)) {
        return true;
      }
    }
  }
  return false;
}

bool Pattern::Dead(const State& state) {
  // With no position set, Step has nothing to move, so no longer path can match and a walk can
  // stop here.
  return std::find(state.begin(), state.end(), 1) == state.end();
}

SplitPath::SplitPath(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      // Characters are decoded once here, so many patterns can be tried on the path without doing
      // it again. A leading or trailing "/" gives an empty segment, and an empty path gives one
      // empty segment.
      segs_.push_back(Runes(path.substr(start, i - start)));
      start = i + 1;
    }
  }
}

bool Pattern::Match(std::string_view path) const {
  return Match(SplitPath(path));
}

bool Pattern::Match(const SplitPath& path, size_t from) const {
  // A from equal to the number of segments leaves an empty rest, which only alternatives made
  // wholly of "**" match.
  if (from > path.segs_.size()) return false;
  const std::span<const std::vector<char32_t>> rest(path.segs_.data() + from,
                                                    path.segs_.size() - from);
  for (const Alternative& alt : alternatives_) {
    if (MatchSegments(alt, rest)) return true;
  }
  return false;
}

Result<bool> Match(std::string_view pattern, std::string_view path) {
  VN_TRY(p, Pattern::Compile(pattern));
  return p.Match(path);
}

Status Validate(std::string_view pattern) {
  VN_CHECK_OK(CheckSyntax(pattern));
  // The expansion is run for its errors alone: too many alternatives show up only there.
  VN_TRY(texts, BraceExpander(pattern).Run());
  (void)texts;
  return Ok();
}

bool ValidPattern(std::string_view pattern) {
  return Validate(pattern).has_value();
}

bool HasMeta(std::string_view pattern) {
  return pattern.find_first_of("*?[{") != std::string_view::npos;
}

}  // namespace vn::glob
