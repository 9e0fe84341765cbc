/*
 * Checks intent patterns and durations, and finds where a change collides with other people's
 * active intents and open changesets. NormalizePattern gives a pattern its canonical form; the
 * matching code then treats a pattern without glob characters as a path that covers everything
 * below it, and one with them as a glob. FindPathOverlaps starts from changed paths and
 * FindPatternOverlaps from a pattern, and both skip the caller's own work through SkipIntent and
 * Excluded. Their OverlapWarning records go to FormatWarningLine, which picks its wording by which
 * fields were filled. Two patterns are compared by PatternsOverlap without listing any files.
 */
#include "contracts/intents/intents.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/glob/glob.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::intents {

namespace {

using encoding::Quote;
using std::chrono::nanoseconds;

// Only opening characters count, so a lone "]" or "}" leaves a pattern plain.
constexpr std::string_view kGlobChars = "*?[{";

bool HasGlob(std::string_view s) {
  return s.find_first_of(kGlobChars) != std::string_view::npos;
}

// The search resumes after the inserted text, so one call turns "////" into "//" and not "/";
// NormalizePattern therefore repeats it. from must not be empty, or the loop would not end.
std::string ReplaceAll(std::string s, std::string_view from,
                       std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Keeps empty pieces: "a,,b" gives three, and an empty string gives one empty piece, so the result
// is never empty.
std::vector<std::string> SplitAt(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    out.emplace_back(s.substr(start, i - start));
    if (i == std::string_view::npos) break;
    start = i + 1;
  }
  return out;
}

// Catches the ASCII controls, DEL and the range 0x80 to 0x9F. It compares decoded runes and not
// bytes, because bytes of that range also occur inside ordinary UTF-8 characters.
bool HasControl(std::string_view s) {
  while (!s.empty()) {
    encoding::DecodedRune r = encoding::DecodeRune(s);
    if (r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F)) return true;
    s.remove_prefix(static_cast<size_t>(r.size));
  }
  return false;
}

bool IsPlain(std::string_view pattern) { return !HasGlob(pattern); }

// std::unique drops only neighbouring equals, so the sort has to come first.
std::vector<std::string> DedupSorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// ---- the overlap test ----

// The innermost brace pair of s: the first "}" after some "{" closes the
// last "{" before it.
struct BracePair {
  size_t open;
  size_t close;
};
std::optional<BracePair> FindInnermostBrace(std::string_view s) {
  std::optional<size_t> last_open;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '{') {
      last_open = i;
    } else if (s[i] == '}' && last_open) {
      return BracePair{*last_open, i};
    }
  }
  return std::nullopt;
}

// One nesting level per pass; stops as soon as the output holds the limit.
std::vector<std::string> ExpandBraces(std::string_view p, size_t limit) {
  std::vector<std::string> work{std::string(p)};
  for (;;) {
    std::vector<std::string> out;
    bool any_pair = false;
    for (const std::string& item : work) {
      std::optional<BracePair> pair = FindInnermostBrace(item);
      if (!pair) {
        out.push_back(item);
        continue;
      }
      any_pair = true;
      std::string_view sv(item);
      std::string_view prefix = sv.substr(0, pair->open);
      std::string_view suffix = sv.substr(pair->close + 1);
      for (const std::string& alt : SplitAt(
               sv.substr(pair->open + 1, pair->close - pair->open - 1), ',')) {
        out.push_back(std::string(prefix) + alt + std::string(suffix));
        if (out.size() >= limit) return out;
      }
    }
    if (!any_pair || out.size() >= limit) return out;
    work = std::move(out);
  }
}

// Returns no segments for "" or "/", where SplitAt alone would give one empty segment.
std::vector<std::string> SplitSegs(std::string_view p) {
  if (p.starts_with('/')) p.remove_prefix(1);
  if (p.empty()) return {};
  return SplitAt(p, '/');
}

std::vector<std::vector<std::string>> PatternVariants(std::string_view p) {
  std::vector<std::vector<std::string>> out;
  // Braces are expanded before the split into segments because an alternative may itself contain a
  // slash, as in /a/{b/c,d}.
  for (const std::string& text : ExpandBraces(p, kBraceVariantLimit)) {
    std::vector<std::string> segs = SplitSegs(text);
    if (!HasGlob(text)) {
      std::vector<std::string> below = segs;
      below.push_back("**");
      out.push_back(std::move(segs));
      out.push_back(std::move(below));
    } else {
      out.push_back(std::move(segs));
    }
  }
  return out;
}

// The recursion f(i, j) over two sequences in which "wild" elements stand for
// any run of the other side's elements, evaluated bottom-up (two rows) so that
// long inputs cannot exhaust the stack. f(n, m) is true; at the end of one
// side only wild elements of the other may remain.
template <typename WildA, typename WildB, typename Pair>
bool SequencesOverlap(size_t n, size_t m, WildA wild_a, WildB wild_b,
                      Pair pair) {
  std::vector<char> next(m + 1), cur(m + 1);
  // Counts down from n to 0 inclusive; the decrement sits in the condition because an unsigned
  // index can't go below zero. Row n must come first, since each row reads the one after it.
  for (size_t ii = n + 1; ii-- > 0;) {
    for (size_t jj = m + 1; jj-- > 0;) {
      bool v;
      if (ii == n && jj == m) {
        v = true;
      } else if (ii < n && jj == m && wild_a(ii)) {
        v = next[jj];
      } else if (jj < m && ii == n && wild_b(jj)) {
        v = cur[jj + 1];
      } else if (ii == n || jj == m) {
        v = false;
      } else if (wild_a(ii) || wild_b(jj)) {
        // A wild element either ends its run, which steps past it, or absorbs one element of the
        // other side, which steps past that one. The two terms cover both choices whichever side
        // is wild.
        v = next[jj] || cur[jj + 1];
      } else {
        v = next[jj + 1] && pair(ii, jj);
      }
      cur[jj] = v;
    }
    // After the swap, next holds the row just computed, so at the end next[0] is the answer for
    // both full sequences.
    std::swap(cur, next);
  }
  return next[0];
}

struct SegToken {
  char kind;  // 'c' literal, '?', '*', '[' class
  char ch = 0;
  std::optional<glob::Pattern> cls;  // the compiled class; none when invalid
};

std::vector<SegToken> TokenizeSingleSeg(std::string_view s) {
  std::vector<SegToken> out;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '*') {
      // A run of stars means the same as one star within a segment, so only the first is stored.
      if (out.empty() || out.back().kind != '*') out.push_back({'*'});
    } else if (c == '?') {
      out.push_back({'?'});
    } else if (c == '[') {
      // Skips a leading "!" or "^", then a "]" directly after it, which is a member and not the
      // end. In "[]a]" the class therefore closes at the last character.
      size_t start = i + 1;
      if (start < s.size() && (s[start] == '!' || s[start] == '^')) start++;
      size_t from = start < s.size() && s[start] == ']' ? start + 1 : start;
      size_t end = from < s.size() ? s.find(']', from) : std::string_view::npos;
      // Without a closing bracket the "[" is an ordinary character, and the scan goes on with the
      // character after it.
      if (end == std::string_view::npos) {
        out.push_back({'c', '['});
        continue;
      }
      SegToken t{'['};
      // The whole bracket text is compiled as a pattern of its own, so negation and ranges follow
      // the glob library's rules. If that fails, cls stays empty and ClassMatches is false for
      // every character.
      if (auto p = glob::Pattern::Compile(s.substr(i, end - i + 1))) {
        t.cls = std::move(*p);
      }
      out.push_back(std::move(t));
      i = end;
    } else {
      out.push_back({'c', c});
    }
  }
  return out;
}

bool ClassMatches(const SegToken& t, char32_t c) {
  return t.cls && t.cls->Match(encoding::EncodeRune(c));
}

// Asks whether some single character fits both tokens. Stars don't reach this point, because
// SequencesOverlap handles wild elements before it calls pair.
bool TokensOverlap(const SegToken& x, const SegToken& y) {
  if (x.kind == '?' || y.kind == '?') return true;
  if (x.kind == 'c' && y.kind == 'c') return x.ch == y.ch;
  if (x.kind == 'c' && y.kind == '[')
    return ClassMatches(y, static_cast<unsigned char>(x.ch));
  if (x.kind == '[' && y.kind == 'c')
    return ClassMatches(x, static_cast<unsigned char>(y.ch));
  if (x.kind == '[' && y.kind == '[') {
    // Tries the printable ASCII characters in turn, leaving out the slash because it separates
    // segments. [a-c] and [c-e] meet at c.
    for (char32_t c = 32; c <= 126; c++) {
      if (c != '/' && ClassMatches(x, c) && ClassMatches(y, c)) return true;
    }
  }
  return false;
}

bool SingleSegOverlap(std::string_view s, std::string_view t) {
  if (s == t) return true;
  std::vector<SegToken> a = TokenizeSingleSeg(s);
  std::vector<SegToken> b = TokenizeSingleSeg(t);
  return SequencesOverlap(
      a.size(), b.size(), [&](size_t i) { return a[i].kind == '*'; },
      [&](size_t j) { return b[j].kind == '*'; },
      [&](size_t i, size_t j) { return TokensOverlap(a[i], b[j]); });
}

// Same recursion one level up: here the elements are whole segments and "**" is the wild one.
// [src, **, *.go] overlaps [src, x, y.go] because "**" absorbs x and the last pair overlaps
// character by character.
bool SegListsOverlap(const std::vector<std::string>& a,
                     const std::vector<std::string>& b) {
  return SequencesOverlap(
      a.size(), b.size(), [&](size_t i) { return a[i] == "**"; },
      [&](size_t j) { return b[j] == "**"; },
      [&](size_t i, size_t j) { return SingleSegOverlap(a[i], b[j]); });
}

// ---- warnings ----

using strings::Blank;

bool Excluded(std::string_view changeset_id, const OverlapOptions& opts) {
  // An intent without a changeset has an empty id. Without this test it would equal an unset
  // opts.changeset_id and be skipped.
  if (changeset_id.empty()) return false;
  if (changeset_id == opts.changeset_id) return true;
  return std::find(opts.exclude_changeset_ids.begin(),
                   opts.exclude_changeset_ids.end(),
                   changeset_id) != opts.exclude_changeset_ids.end();
}

// Expired, the caller's own, or attached to one of the caller's changesets.
bool SkipIntent(const ActiveIntent& in, const OverlapOptions& opts) {
  // An intent that expires exactly at now counts as expired. A zero now or a zero expiry turns the
  // check off.
  if (!opts.now.IsZero() && !in.expires_at.IsZero() &&
      !(in.expires_at > opts.now))
    return true;
  if (!opts.subject_id.empty() && opts.subject_id == in.creator_subject_id)
    return true;
  return Excluded(in.changeset_id, opts);
}

OverlapWarning IntentWarning(const ActiveIntent& in) {
  OverlapWarning w;
  w.kind = "intent";
  w.id = in.id;
  w.owner = Blank(in.creator_name) ? in.creator_subject_id : in.creator_name;
  w.pattern = in.pattern;
  w.message = in.message;
  w.expires_at = in.expires_at;
  return w;
}

OverlapWarning ChangesetWarning(const OpenChangeset& cs) {
  OverlapWarning w;
  w.kind = "changeset";
  w.id = cs.id;
  w.owner = cs.author;
  w.message = cs.title;
  return w;
}

// Three or more paths are cut to two and a count: a, b, c becomes "a, b, +1 more".
std::string SummarizePaths(const std::vector<std::string>& p) {
  if (p.size() <= 2) {
    std::string out;
    for (size_t i = 0; i < p.size(); i++) {
      if (i > 0) out += ", ";
      out += p[i];
    }
    return out;
  }
  return fmt::format("{}, {}, +{} more", p[0], p[1], p.size() - 2);
}

}  // namespace

Result<std::string> NormalizePattern(std::string_view pattern) {
  std::string p(encoding::TrimSpace(pattern));
  if (p.empty()) return Fail("intent pattern cannot be empty");
  if (!encoding::ValidUTF8(p))
    return Fail("intent pattern must be valid UTF-8");
  if (HasControl(p))
    return Fail("intent pattern cannot contain control characters");
  if (p.find('\\') != std::string::npos)
    return Fail("intent pattern cannot contain backslashes");
  if (p.starts_with('!'))
    return Fail("intent pattern negation ('!') is not supported");
  if (!p.starts_with('/'))
    return Fail(fmt::format("intent pattern {} must start with '/'", Quote(p)));
  const bool trailing = p.ends_with('/');
  while (p.find("//") != std::string::npos) p = ReplaceAll(p, "//", "/");
  while (p.ends_with('/')) p.pop_back();
  if (p.empty()) return Fail("intent pattern cannot target root '/'");
  std::vector<std::string> segs = SplitAt(std::string_view(p).substr(1), '/');
  for (const std::string& s : segs) {
    // Only whole segments count; a name such as "..b" is allowed.
    if (s == "." || s == "..") {
      return Fail(fmt::format(
          "intent pattern {} cannot contain '.' or '..' traversal segments",
          Quote(pattern)));
    }
  }
  if (trailing && segs.back() != "**") p += "/**";
  if (!glob::ValidPattern(p)) {
    return Fail(fmt::format("invalid glob syntax in intent pattern {}",
                            Quote(pattern)));
  }
  return p;
}

std::string StaticPrefix(std::string_view pattern) {
  if (pattern.starts_with('/')) pattern.remove_prefix(1);
  if (pattern.empty()) return "";
  std::string out;
  for (const std::string& seg : SplitAt(pattern, '/')) {
    if (HasGlob(seg)) break;
    out += "/";
    out += seg;
  }
  return out;
}

Result<std::string> ValidateSlicePattern(
    std::string_view pattern, const std::vector<std::string>& included_paths) {
  VN_TRY(normalized, NormalizePattern(pattern));
  std::string prefix = StaticPrefix(normalized);
  if (prefix.empty()) {
    return Fail(fmt::format(
        "intent pattern {} must have a non-glob path prefix within the slice",
        Quote(pattern)));
  }
  if (!included_paths.empty()) {
    for (const std::string& inc : included_paths) {
      auto canon = paths::Canonicalize(inc);
      // An included path that can't be canonicalized is passed over, and one containing path is
      // enough.
      if (canon && paths::Contains(canon->path, prefix)) return normalized;
    }
    return Fail(
        fmt::format("intent pattern {} prefix {} is outside slice included "
                    "paths",
                    Quote(pattern), Quote(prefix)));
  }
  // With no included paths given, the prefix only has to be a valid canonical path.
  if (auto c = paths::Canonical(prefix); !c) {
    return Fail(c.error().Wrap(
        fmt::format("intent pattern {} prefix {} is outside slice bounds",
                    Quote(pattern), Quote(prefix))));
  }
  return normalized;
}

// Accepts the library's duration syntax plus a leading count of days: "1d12h" is read as 24h plus
// 12h. The days must be a positive whole number, and the part after them may be missing but not
// negative.
Result<nanoseconds> ParseDuration(std::string_view text) {
  std::string_view t = encoding::TrimSpace(text);
  if (t.empty()) return Fail("duration cannot be empty");
  const std::string quoted = Quote(text);
  nanoseconds total{0};
  size_t d = t.find('d');
  if (d == std::string_view::npos) {
    auto parsed = encoding::ParseDuration(t);
    if (!parsed) {
      return Fail(fmt::format("invalid duration {}: {}", quoted,
                              parsed.error().Text()));
    }
    total = *parsed;
  } else {
    std::string_view digits = t.substr(0, d);
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (negative || digits.empty() ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return Fail(fmt::format("invalid duration {}", quoted));
    }
    // Past this many days the count of nanoseconds overflows; the digits
    // are not read further.
    constexpr int64_t kMaxDays =
        std::numeric_limits<int64_t>::max() / (86400LL * 1000000000LL);
    int64_t days = 0;
    for (char c : digits) {
      days = days * 10 + (c - '0');
      // Tested after every digit, so days stays small enough that the next multiplication by ten
      // can't overflow. The limit works out at 106751 days; 200000d is refused on its last digit.
      if (days > kMaxDays)
        return Fail(fmt::format("duration {} overflows", quoted));
    }
    if (days <= 0) return Fail(fmt::format("invalid duration {}", quoted));
    total = std::chrono::hours(24 * days);
    std::string_view rest = t.substr(d + 1);
    if (!rest.empty()) {
      auto extra = encoding::ParseDuration(rest);
      if (!extra || extra->count() < 0)
        return Fail(fmt::format("invalid duration {}", quoted));
      // Compares with the room that is left instead of adding first, since signed overflow is
      // undefined.
      if (extra->count() > std::numeric_limits<int64_t>::max() - total.count())
        return Fail(fmt::format("duration {} overflows", quoted));
      total += *extra;
    }
  }
  // Reached by input without days, such as 0s or -5s; the days branch has already ensured a
  // positive total.
  if (total.count() <= 0)
    return Fail(fmt::format("intent duration {} must be positive", quoted));
  if (total > kMaxDuration)
    return Fail(fmt::format("intent duration {} exceeds maximum 7d", quoted));
  return total;
}

std::string FormatRemaining(nanoseconds d) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  if (d.count() <= 0) return "expired";
  // Rounding to the nearest unit, halves away from zero.
  auto round_to = [](nanoseconds v, nanoseconds unit) {
    // Adding half a unit before the integer division does the rounding: 90s in minutes is (90 +
    // 30) / 60 = 2, and 89s gives 1.
    return (v.count() + unit.count() / 2) / unit.count();
  };
  if (d < minutes(1)) {
    int64_t s = round_to(d, seconds(1));
    // A positive remainder under half a second rounds to 0 but is shown as 1s, because time is
    // still left.
    return fmt::format("{}s", std::max<int64_t>(s, 1));
  }
  int64_t m = round_to(d, minutes(1));
  // Splits whole minutes into at most two shown units. 1500 minutes give 1 day and 1 hour, "1d1h";
  // once there are days, the minutes are left out.
  int64_t days = m / 1440, hours = (m % 1440) / 60, mins = m % 60;
  if (days > 0)
    return hours > 0 ? fmt::format("{}d{}h", days, hours)
                     : fmt::format("{}d", days);
  if (hours > 0)
    return mins > 0 ? fmt::format("{}h{}m", hours, mins)
                    : fmt::format("{}h", hours);
  return fmt::format("{}m", mins);
}

// A plain pattern matches the path itself and what lies below it. A glob that doesn't compile
// matches nothing and raises no error.
bool MatchesPath(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || path.empty()) return false;
  if (IsPlain(pattern)) return paths::Contains(pattern, path);
  auto hit = glob::Match(pattern, path);
  return hit && *hit;
}

// Same rule as MatchesPath, but the glob is compiled once for the whole list. The result is sorted
// and free of repeats.
std::vector<std::string> OverlappingPaths(
    std::string_view pattern, const std::vector<std::string>& paths) {
  if (pattern.empty() || paths.empty()) return {};
  std::optional<glob::Pattern> compiled;
  const bool plain = IsPlain(pattern);
  if (!plain) {
    auto c = glob::Pattern::Compile(pattern);
    if (!c) return {};
    compiled = std::move(*c);
  }
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    if (plain ? paths::Contains(pattern, p) : compiled->Match(p))
      out.push_back(p);
  }
  return DedupSorted(std::move(out));
}

bool PatternsOverlap(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (IsPlain(a) && IsPlain(b))
    return paths::Contains(a, b) || paths::Contains(b, a);
  std::string pa = StaticPrefix(a), pb = StaticPrefix(b);
  if (!pa.empty() && !pb.empty() && !paths::Contains(pa, pb) &&
      !paths::Contains(pb, pa))
    return false;
  auto va = PatternVariants(a);
  auto vb = PatternVariants(b);
  // One overlapping pair of variants is enough, since each variant is an alternative reading of
  // its pattern.
  for (const auto& x : va) {
    for (const auto& y : vb) {
      if (SegListsOverlap(x, y)) return true;
    }
  }
  return false;
}

// Warnings for intents come first, then those for changesets, each group in input order. Without
// changed paths there is nothing to report.
std::vector<OverlapWarning> FindPathOverlaps(
    const std::vector<std::string>& changed_paths,
    const std::vector<ActiveIntent>& intents,
    const std::vector<OpenChangeset>& changesets, const OverlapOptions& opts) {
  std::vector<OverlapWarning> out;
  if (changed_paths.empty()) return out;
  std::vector<std::string> paths = DedupSorted(changed_paths);
  for (const ActiveIntent& in : intents) {
    if (SkipIntent(in, opts)) continue;
    std::vector<std::string> matched = OverlappingPaths(in.pattern, paths);
    if (matched.empty()) continue;
    OverlapWarning w = IntentWarning(in);
    w.matched_paths = std::move(matched);
    out.push_back(std::move(w));
  }
  // Changesets are compared by exact path, unlike intents, whose patterns may cover a whole
  // folder; hence a set lookup.
  const std::set<std::string> changed(paths.begin(), paths.end());
  for (const OpenChangeset& cs : changesets) {
    if (Excluded(cs.id, opts)) continue;
    std::vector<std::string> matched;
    for (const std::string& p : cs.affected_paths) {
      if (changed.contains(p)) matched.push_back(p);
    }
    matched = DedupSorted(std::move(matched));
    if (matched.empty()) continue;
    OverlapWarning w = ChangesetWarning(cs);
    w.matched_paths = std::move(matched);
    out.push_back(std::move(w));
  }
  return out;
}

// Fails only when the pattern itself can't be normalized. Intents are compared pattern against
// pattern, so their warnings have no matched_paths; changesets list real paths and are matched as
// in OverlappingPaths.
Result<std::vector<OverlapWarning>> FindPatternOverlaps(
    std::string_view pattern, const std::vector<ActiveIntent>& intents,
    const std::vector<OpenChangeset>& changesets, const OverlapOptions& opts) {
  VN_TRY(normalized, NormalizePattern(pattern));
  std::vector<OverlapWarning> out;
  for (const ActiveIntent& in : intents) {
    if (SkipIntent(in, opts)) continue;
    if (!PatternsOverlap(normalized, in.pattern)) continue;
    OverlapWarning w = IntentWarning(in);
    // Gives FormatWarningLine something to name as its subject, as there are no matched paths
    // here.
    w.conflict_pattern = normalized;
    out.push_back(std::move(w));
  }
  for (const OpenChangeset& cs : changesets) {
    if (Excluded(cs.id, opts)) continue;
    std::vector<std::string> matched =
        OverlappingPaths(normalized, cs.affected_paths);
    if (matched.empty()) continue;
    OverlapWarning w = ChangesetWarning(cs);
    w.matched_paths = std::move(matched);
    w.conflict_pattern = normalized;
    out.push_back(std::move(w));
  }
  return out;
}

std::string FormatWarningLine(const OverlapWarning& w,
                              const encoding::Time& now) {
  std::string subject;
  // Matched paths take precedence over the pattern: a changeset warning from FindPatternOverlaps
  // has both and shows the paths.
  if (!w.matched_paths.empty()) {
    subject = fmt::format("{} {} ({})", w.matched_paths.size(),
                          w.matched_paths.size() == 1 ? "path" : "paths",
                          SummarizePaths(w.matched_paths));
  } else if (!w.conflict_pattern.empty()) {
    subject = "pattern " + w.conflict_pattern;
  } else {
    subject = "paths";
  }
  std::string owner(encoding::TrimSpace(w.owner));
  if (owner.empty()) owner = "unknown";
  // Any kind other than "changeset" is worded as an intent below.
  if (w.kind == "changeset") {
    std::string line = fmt::format(
        "warning: {} overlap open changeset {} by {}", subject, w.id, owner);
    if (!Blank(w.message)) line += ": " + Quote(w.message);
    return line;
  }
  std::vector<std::string> details;
  if (!w.expires_at.IsZero() && !now.IsZero())
    details.push_back(FormatRemaining(w.expires_at.Sub(now)) + " left");
  if (!w.pattern.empty()) details.push_back(w.pattern);
  std::string suffix;
  if (!details.empty()) {
    suffix = " (" + details[0];
    for (size_t i = 1; i < details.size(); i++) suffix += ", " + details[i];
    suffix += ")";
  }
  std::string line = fmt::format("warning: {} overlap active intent {} by {}{}",
                                 subject, w.id, owner, suffix);
  if (!Blank(w.message)) line += ": " + Quote(w.message);
  return line;
}

}  // namespace vn::intents
