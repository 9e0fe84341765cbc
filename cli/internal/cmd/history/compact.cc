// Compaction of whole-file hunks into hunks with a few lines of context.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "cli/internal/cmd/history/history.h"

namespace vn::cmd::history {

namespace {

// Lines that keep their line ends; after the last line end comes one more,
// possibly empty, piece.
std::vector<std::string_view> SplitKeepEnds(std::string_view s) {
  // The pieces are views into s, which has to outlive them. "a\nb" gives "a\n" and "b"; "a\n"
  // gives "a\n" and an empty piece. Joining the pieces gives back s exactly.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl + 1 - start));
    start = nl + 1;
  }
}

// Takes the text only if all of it is one number: "12" and "+12" give 12, while "", "12x" and a
// value too large for int64_t give nullopt.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "a,b" or "a" (count 1).
bool ParseHunkRange(std::string_view text, int64_t* start, int64_t* count) {
  // Without a comma, find returns npos and substr takes the whole text. "12,0" gives 12 and 0,
  // "12" gives 12 and 1. The start may already be written when the count fails to parse, so the
  // outputs mean nothing after a false return.
  size_t comma = text.find(',');
  auto s = ParseDecimal(text.substr(0, comma));
  if (!s) return false;
  *start = *s;
  if (comma == std::string_view::npos) {
    *count = 1;
    return true;
  }
  auto c = ParseDecimal(text.substr(comma + 1));
  if (!c) return false;
  *count = *c;
  return true;
}

// A half-open range of body line indexes: from is included, to is not.
struct Span {
  size_t from, to;
};

// The replacement of one whole-file hunk, or nullopt when it is not one.
std::optional<std::string> CompactWholeFileHunk(
    std::string_view header, std::vector<std::string_view> body, int context) {
  auto h = ParseHunkHeader(header);
  if (!h || h->old_start != 1 || h->new_start != 1) return std::nullopt;
  while (!body.empty() && body.back().empty()) body.pop_back();
  const size_t m = body.size();
  std::string kinds(m, ' ');
  int64_t old_count = 0, new_count = 0;
  std::optional<size_t> first, last;
  for (size_t i = 0; i < m; i++) {
    if (body[i].empty()) return std::nullopt;
    char k = body[i].front();
    switch (k) {
      case ' ':
        old_count++;
        new_count++;
        break;
      case '-':
        old_count++;
        break;
      case '+':
        new_count++;
        break;
      default:
        return std::nullopt;
    }
    kinds[i] = k;
    if (k != ' ') {
      if (!first) first = i;
      last = i;
    }
  }
  // Counts that differ from the header mean the body is not exactly the hunk it announces, and
  // with no changed line there is nothing to build a span around.
  if (!first || old_count != h->old_count || new_count != h->new_count)
    return std::nullopt;

  // The context must not be negative, as the cast would make it huge; CompactUnifiedDiffParts
  // returns before this point in that case.
  const size_t ctx = static_cast<size_t>(context);
  std::vector<Span> spans;
  for (size_t k = *first; k <= *last; k++) {
    if (kinds[k] == ' ') continue;
    size_t from = k > ctx ? k - ctx : 0;
    size_t to = std::min(k + ctx + 1, m);
    // Spans that overlap or just touch become one. With context 3, changes at indexes 10 and 17
    // give [7,14) and [14,21), joined to [7,21); a change at 18 instead of 17 starts a new span at
    // 15.
    if (!spans.empty() && spans.back().to >= from) {
      spans.back().to = std::max(spans.back().to, to);
    } else {
      spans.push_back({from, to});
    }
  }

  std::string out;
  size_t pos = 0;
  int64_t old_before = 0, new_before = 0;
  for (const Span& s : spans) {
    // Counts the old and new lines ahead of the span. pos stays at the span's start afterwards, so
    // the span's own lines are counted on the way to the next one.
    for (; pos < s.from; pos++) {
      if (kinds[pos] != '+') old_before++;
      if (kinds[pos] != '-') new_before++;
    }
    int64_t span_old = 0, span_new = 0;
    for (size_t i = s.from; i < s.to; i++) {
      if (kinds[i] != '+') span_old++;
      if (kinds[i] != '-') span_new++;
    }
    out += fmt::format("@@ -{},{} +{},{} @@\n",
                       old_before + (span_old > 0 ? 1 : 0), span_old,
                       new_before + (span_new > 0 ? 1 : 0), span_new);
    for (size_t i = s.from; i < s.to; i++) {
      out += body[i];
      if (!body[i].ends_with('\n')) out += '\n';
    }
  }
  return out;
}

}  // namespace

// Reads "@@ -a,b +c,d @@" and ignores what follows the closing mark, such as a section name. A
// line of another shape gives nullopt.
std::optional<HunkHeader> ParseHunkHeader(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (!line.starts_with("@@ -")) return std::nullopt;
  line.remove_prefix(4);
  size_t plus = line.find(" +");
  if (plus == std::string_view::npos) return std::nullopt;
  std::string_view old_range = line.substr(0, plus);
  std::string_view rest = line.substr(plus + 2);
  size_t end = rest.find(" @@");
  if (end == std::string_view::npos) return std::nullopt;
  HunkHeader h;
  if (!ParseHunkRange(old_range, &h.old_start, &h.old_count) ||
      !ParseHunkRange(rest.substr(0, end), &h.new_start, &h.new_count)) {
    return std::nullopt;
  }
  return h;
}

namespace {

// One file's part of a diff: its "diff --git " line and what follows up to
// the next one (or the text before the first such line).
std::string CompactFilePart(std::string_view part, int context) {
  std::vector<std::string_view> lines = SplitKeepEnds(part);
  std::string out;
  out.reserve(part.size());
  for (size_t i = 0; i < lines.size();) {
    if (!lines[i].starts_with("@@ -")) {
      out += lines[i++];
      continue;
    }
    // The body runs to the end of the part, because a whole-file hunk is the only one its file
    // has. If it is declined, the header and all that follows are copied unchanged.
    std::vector<std::string_view> body(lines.begin() + i + 1, lines.end());
    if (auto compacted = CompactWholeFileHunk(lines[i], body, context)) {
      out += *compacted;
    } else {
      for (size_t k = i; k < lines.size(); k++) out += lines[k];
    }
    break;
  }
  return out;
}

}  // namespace

void CompactUnifiedDiffParts(
    std::string_view diff, int context,
    const std::function<void(std::string_view)>& part) {
  // A negative context turns compaction off: the diff is passed on whole in one call, and so is an
  // empty one.
  if (context < 0 || diff.empty()) {
    part(diff);
    return;
  }
  // A hunk ends where the next file's part starts, so the parts are
  // compacted one by one, none of them lined up with the others.
  constexpr std::string_view kFileLine = "diff --git ";
  size_t start = 0;
  while (start < diff.size()) {
    size_t next = start;
    do {
      // Starting one past the current position keeps the part's own first line from matching
      // again. A match inside a line is skipped, so file content that mentions "diff --git " does
      // not split a part.
      next = diff.find(kFileLine, next + 1);
    } while (next != std::string_view::npos && diff[next - 1] != '\n');
    const size_t end = next == std::string_view::npos ? diff.size() : next;
    // The view points into a temporary string that is gone after this call, so the callback must
    // copy what it wants to keep.
    part(CompactFilePart(diff.substr(start, end - start), context));
    start = end;
  }
}

std::string CompactUnifiedDiff(std::string_view diff, int context) {
  std::string out;
  out.reserve(diff.size());
  CompactUnifiedDiffParts(diff, context,
                          [&](std::string_view part) { out += part; });
  return out;
}

}  // namespace vn::cmd::history
