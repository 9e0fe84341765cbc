/*
 * Matches "/"-separated names against glob patterns in two stages. The syntax is checked while
 * braces are expanded into plain alternatives, and this finishes before matching starts, so a
 * malformed pattern fails whatever the name is. Each alternative is then split at "/" and walked
 * beside the name's segments, and the first one that matches ends the search. Nothing is kept
 * between calls.
 */
#include "contracts/vornwellcfg/glob.h"

#include <string>
#include <vector>

namespace vn::vornwellcfg {
namespace {

constexpr char kBadPattern[] = "syntax error in pattern";
// Brace alternatives multiply; a pattern that expands further is refused rather
// than matched slowly.
constexpr size_t kMaxAlternatives = 1024;

// The end of a class starting at p[i] == '[' (index of ']'), or npos.
size_t ClassEnd(std::string_view p, size_t i) {
  size_t j = i + 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) j++;
  // Marks the first member, after a leading "!" or "^". A "]" in that place makes the class empty,
  // so "[]" and "[!]" are refused; a literal "]" has to be written "\]".
  size_t first = j;
  while (j < p.size()) {
    if (p[j] == '\\') {
      j += 2;
      continue;
    }
    if (p[j] == ']' && j > first) return j;
    if (p[j] == ']') return std::string_view::npos;  // empty class
    j++;
  }
  return std::string_view::npos;
}

// Checks the pattern and expands its braces into plain alternatives.
bool Expand(std::string_view p, std::vector<std::string>& out) {
  // Find the first top-level brace group.
  size_t open = std::string_view::npos;
  for (size_t i = 0; i < p.size(); i++) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      i++;
    } else if (c == '[') {
      size_t end = ClassEnd(p, i);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '}') {
      return false;
    } else if (c == '{') {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) {
    out.emplace_back(p);
    // The limit counts finished alternatives over the whole recursion: ten groups of two make
    // 1,024 and pass, while an eleventh group stops at the 1,025th, which GlobMatch reports as a
    // syntax error.
    return out.size() <= kMaxAlternatives;
  }
  std::vector<std::string_view> alts;
  int depth = 0;
  size_t start = open + 1;
  size_t close = std::string_view::npos;
  for (size_t i = open + 1; i < p.size() && close == std::string_view::npos;
       i++) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      i++;
    } else if (c == '[') {
      // A class is skipped whole, so its commas do not split: "{[a,b],c}" has the two alternatives
      // "[a,b]" and "c".
      size_t end = ClassEnd(p, i);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '{') {
      depth++;
    } else if (c == '}') {
      if (depth == 0) {
        alts.push_back(p.substr(start, i - start));
        close = i;
      } else {
        depth--;
      }
    } else if (c == ',' && depth == 0) {
      alts.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  if (close == std::string_view::npos) return false;
  std::string_view prefix = p.substr(0, open);
  std::string_view suffix = p.substr(close + 1);
  for (std::string_view alt : alts) {
    // Nested and later groups are still plain text here and are expanded by the recursion:
    // "x{a,{b,c}}" joins to "xa" and "x{b,c}", and the second becomes "xb" and "xc".
    std::string joined =
        std::string(prefix) + std::string(alt) + std::string(suffix);
    if (!Expand(joined, out)) return false;
  }
  return true;
}

// Matches one character c against the class p[i..end].
bool MatchClass(std::string_view p, size_t i, size_t end, char c) {
  size_t j = i + 1;
  bool negate = false;
  if (p[j] == '!' || p[j] == '^') {
    negate = true;
    j++;
  }
  bool hit = false;
  while (j < end) {
    char lo = p[j];
    if (lo == '\\') lo = p[++j];
    j++;
    char hi = lo;
    // A "-" makes a range only when another member follows it, so in "[a-]" it is a literal. An
    // escaped upper end takes one more step: in "[A-\]]" hi becomes "]".
    if (j + 1 < end && p[j] == '-') {
      hi = p[j + 1];
      if (hi == '\\') hi = p[j + 2], j++;
      j += 2;
    }
    if (c >= lo && c <= hi) hit = true;
  }
  return hit != negate;
}

// One segment (no "/" in name) against one pattern segment without braces.
bool MatchSegment(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char c = p[pi];
      if (c == '*') {
        // Records where to resume. The star first takes nothing, and each later mismatch lets the
        // latest star take one more character. For "*ab" and "aab", "b" fails at the second "a",
        // so the star takes the first "a" and the retry matches.
        star_p = ++pi;
        star_s = si;
        continue;
      }
      if (c == '?') {
        pi++;
        si++;
        continue;
      }
      if (c == '[') {
        size_t end = ClassEnd(p, pi);
        if (MatchClass(p, pi, end, s[si])) {
          pi = end + 1;
          si++;
          continue;
        }
      } else {
        char lit = c;
        size_t step = 1;
        if (c == '\\') {
          lit = p[pi + 1];
          step = 2;
        }
        if (lit == s[si]) {
          pi += step;
          si++;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

bool MatchSegments(const std::vector<std::string>& p, size_t pi,
                   const std::vector<std::string>& s, size_t si) {
  while (pi < p.size()) {
    if (p[pi] == "**") {
      while (pi + 1 < p.size() && p[pi + 1] == "**") pi++;
      if (pi + 1 == p.size()) return true;
      for (size_t k = si; k <= s.size(); k++) {
        if (MatchSegments(p, pi + 1, s, k)) return true;
      }
      return false;
    }
    if (si >= s.size() || !MatchSegment(p[pi], s[si])) return false;
    pi++;
    si++;
  }
  return si == s.size();
}

// Keeps empty segments: "/a" gives "" and "a", so the pattern "/a" does not match the name "a".
// Empty text gives one empty segment, not none.
std::vector<std::string> Segments(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) {
      out.emplace_back(s.substr(i));
      return out;
    }
    out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace

Result<bool> GlobMatch(std::string_view pattern, std::string_view name) {
  std::vector<std::string> alts;
  if (!Expand(pattern, alts)) return Fail(kBadPattern);
  std::vector<std::string> names = Segments(name);
  // Braces are gone before the split at "/", so an alternative may span segments: "{a,b/c}"
  // matches "b/c".
  for (const std::string& alt : alts) {
    if (MatchSegments(Segments(alt), 0, names, 0)) return true;
  }
  return false;
}

bool ValidGlob(std::string_view pattern) {
  std::vector<std::string> alts;
  return Expand(pattern, alts);
}

}  // namespace vn::vornwellcfg
