/*
 * Matches paths against patterns segment by segment. Compile checks and stores the pattern's
 * segments, MatchFrom walks them alongside the path's and lets "**" span several, and MatchSegment
 * handles wildcards, classes and escapes within one segment.
 */
#include "cli/internal/workspace/glob.h"

#include "core/encoding/utf8.h"
#include "core/paths/paths.h"

namespace vn::workspace::internal {
namespace {

// Never returns 0, so loops that advance by it always make progress.
size_t RuneLen(std::string_view s, size_t i) {
  auto d = encoding::DecodeRune(s.substr(i));
  return d.size > 0 ? static_cast<size_t>(d.size) : 1;
}

char32_t RuneAt(std::string_view s, size_t i) {
  return encoding::DecodeRune(s.substr(i)).rune;
}

// Matches the class starting at pat[p] ('[') against rune r; *end receives the
// index after the closing ']'. False for a malformed class.
bool ClassMatch(std::string_view pat, size_t p, char32_t r, size_t* end,
                bool* matched) {
  size_t i = p + 1;
  bool negate = false;
  if (i < pat.size() && (pat[i] == '^' || pat[i] == '!')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  for (;;) {
    if (i >= pat.size()) return false;
    // A ']' in first position is a literal member: "[]a]" takes ']' or 'a', and "[]" is malformed
    // because it never closes.
    if (pat[i] == ']' && !first) break;
    first = false;
    auto lit = [&](char32_t* c) -> bool {
      if (pat[i] == '\\') {
        ++i;
        if (i >= pat.size()) return false;
      }
      *c = RuneAt(pat, i);
      i += RuneLen(pat, i);
      return true;
    };
    char32_t lo, hi;
    if (!lit(&lo)) return false;
    hi = lo;
    // A '-' right before the closing ']' is literal, so "[a-]" takes 'a' or '-', while "[a-c]" is
    // a range.
    if (i + 1 < pat.size() && pat[i] == '-' && pat[i + 1] != ']') {
      ++i;
      if (!lit(&hi)) return false;
    }
    if (lo <= r && r <= hi) hit = true;
  }
  *end = i + 1;
  *matched = hit != negate;
  return true;
}

// One segment against one name, with backtracking over the last "*".
bool MatchSegment(std::string_view pat, std::string_view s) {
  size_t p = 0, i = 0;
  // star_p is the pattern index after the last star, star_i the name index where its remainder is
  // tried. For "*ab" on "aab", 'b' fails against the second 'a', star_i moves to 1 and the retry
  // matches.
  size_t star_p = std::string_view::npos, star_i = 0;
  while (i < s.size() || p < pat.size()) {
    if (p < pat.size()) {
      char c = pat[p];
      if (c == '*') {
        while (p < pat.size() && pat[p] == '*') ++p;
        star_p = p;
        star_i = i;
        continue;
      }
      if (i < s.size()) {
        if (c == '?') {
          ++p;
          i += RuneLen(s, i);
          continue;
        }
        if (c == '[') {
          size_t end;
          bool m;
          if (ClassMatch(pat, p, RuneAt(s, i), &end, &m) && m) {
            p = end;
            i += RuneLen(s, i);
            continue;
          }
        } else {
          // An escaped byte is compared literally, so "\*" takes only a star.
          size_t q = c == '\\' ? p + 1 : p;
          if (q < pat.size() && pat[q] == s[i]) {
            p = q + 1;
            ++i;
            continue;
          }
        }
      }
    }
    if (star_p == std::string_view::npos || star_i >= s.size()) return false;
    star_i += RuneLen(s, star_i);
    p = star_p;
    i = star_i;
  }
  return true;
}

bool MatchFrom(const std::vector<std::string>& pat, size_t pi,
               const std::vector<std::string_view>& name, size_t ni) {
  while (pi < pat.size()) {
    if (pat[pi] == "**") {
      while (pi < pat.size() && pat[pi] == "**") ++pi;
      if (pi == pat.size()) return true;
      for (size_t k = ni; k <= name.size(); ++k) {
        if (MatchFrom(pat, pi, name, k)) return true;
      }
      return false;
    }
    if (ni == name.size() || !MatchSegment(pat[pi], name[ni])) return false;
    ++pi;
    ++ni;
  }
  return ni == name.size();
}

bool ValidSegment(std::string_view seg) {
  for (size_t i = 0; i < seg.size(); ++i) {
    if (seg[i] == '\\') {
      if (++i >= seg.size()) return false;
    } else if (seg[i] == '[') {
      size_t end;
      bool m;
      // Only well-formedness matters here, so the rune is a dummy and the match result is ignored.
      if (!ClassMatch(seg, i, 0, &end, &m)) return false;
      i = end - 1;
    }
  }
  return true;
}

}  // namespace

bool Glob::Compile(std::string_view pattern, Glob* out) {
  out->segs_.clear();
  for (auto seg : paths::Segments(pattern)) {
    // After a failure, out holds just the segments before the malformed one, so callers must check
    // the result.
    if (!ValidSegment(seg)) return false;
    out->segs_.emplace_back(seg);
  }
  return true;
}

bool Glob::Match(std::string_view path) const {
  return MatchFrom(segs_, 0, paths::Segments(path), 0);
}

// from must not exceed segs.size(), since MatchFrom detects the end by equality before indexing.
bool Glob::MatchSegments(const std::vector<std::string_view>& segs,
                         size_t from) const {
  return MatchFrom(segs_, 0, segs, from);
}

}  // namespace vn::workspace::internal
