#include "core/diffutil/diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::diffutil {
namespace {

bool IsBinary(std::string_view data) {
  return data.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos;
}

// The common leading and trailing elements of a and b, the trailing run never
// overlapping the leading one.
template <typename T>
std::pair<size_t, size_t> CommonEnds(const std::vector<T>& a,
                                     const std::vector<T>& b) {
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  size_t s = 0;
  while (s < a.size() - p && s < b.size() - p &&
         a[a.size() - 1 - s] == b[b.size() - 1 - s]) {
    ++s;
  }
  return {p, s};
}

template <typename T>
std::vector<T> Middle(const std::vector<T>& v, size_t p, size_t s) {
  return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(p),
                        v.end() - static_cast<std::ptrdiff_t>(s));
}

// The greedy Myers search over diagonals k = x - y. With a trace, the frontier
// before each pass is kept (the diagonals -d-1 .. d+1 it reads), O(d^2) in
// all, for the backtracking walk. Gives the distance, or -1 beyond the bound.
template <typename T>
int MyersSearch(const std::vector<T>& a, const std::vector<T>& b, int bound,
                std::vector<std::vector<int>>* trace) {
  const int m = static_cast<int>(a.size()), n = static_cast<int>(b.size());
  if (m == 0 && n == 0) return 0;
  bound = std::min(bound, m + n);
  if (bound <= 0 || bound < std::abs(m - n)) return -1;
  const int offset = bound + 1;
  std::vector<int> v(static_cast<size_t>(2 * bound + 3), 0);
  for (int d = 0; d <= bound; ++d) {
    if (trace != nullptr) {
      trace->emplace_back(v.begin() + (offset - d - 1),
                          v.begin() + (offset + d + 2));
    }
    for (int k = -d; k <= d; k += 2) {
      int x;
      if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) {
        x = v[offset + k + 1];
      } else {
        x = v[offset + k - 1] + 1;
      }
      int y = x - k;
      while (x < m && y < n &&
             a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) {
        ++x;
        ++y;
      }
      v[offset + k] = x;
      if (x >= m && y >= n) return d;
    }
  }
  return -1;
}

// Walks the kept frontiers back from (m, n). common(x, y) is called for each
// matched pair and edit(insert, x, y) for each edit (the old index of a
// deletion, the new index of an insertion), from the end to the start.
template <typename Common, typename Edit>
void Backtrack(const std::vector<std::vector<int>>& trace, int m, int n,
               Common common, Edit edit) {
  int x = m, y = n;
  for (int d = static_cast<int>(trace.size()) - 1; d >= 0; --d) {
    const std::vector<int>& v = trace[static_cast<size_t>(d)];
    auto at = [&](int k) { return v[static_cast<size_t>(k + d + 1)]; };
    const int k = x - y;
    const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    const int prev_k = down ? k + 1 : k - 1;
    const int prev_x = at(prev_k);
    const int prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) {
      --x;
      --y;
      common(x, y);
    }
    if (d > 0) {
      if (down) {
        edit(true, prev_x, prev_y);
      } else {
        edit(false, prev_x, prev_y);
      }
    }
    x = prev_x;
    y = prev_y;
  }
}

// Numbers every distinct line, in first-seen order over a and then b.
void InternLines(const Lines& a, const Lines& b, std::vector<int>* x,
                 std::vector<int>* y) {
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(a.size() + b.size());
  for (const auto& [lines, out] : {std::pair{&a, x}, std::pair{&b, y}}) {
    out->reserve(lines->size());
    for (auto l : *lines) {
      out->push_back(
          ids.try_emplace(l, static_cast<int>(ids.size())).first->second);
    }
  }
}

void WriteDiffLine(std::string& out, char op, std::string_view line) {
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  out += op;
  out.append(line);
  out += '\n';
}

}  // namespace

Lines SplitLines(std::string_view data) {
  Lines lines;
  while (!data.empty()) {
    size_t nl = data.find('\n');
    size_t len = nl == std::string_view::npos ? data.size() : nl + 1;
    lines.push_back(data.substr(0, len));
    data.remove_prefix(len);
  }
  return lines;
}

Script LcsDiff(const Lines& a, const Lines& b) {
  // The table compares line numbers, not texts.
  std::vector<int> x, y;
  InternLines(a, b, &x, &y);
  const size_t m = a.size(), n = b.size(), w = n + 1;
  std::vector<uint32_t> cell((m + 1) * w, 0);
  for (size_t i = m; i-- > 0;) {
    for (size_t j = n; j-- > 0;) {
      cell[i * w + j] =
          x[i] == y[j] ? cell[(i + 1) * w + j + 1] + 1
                       : std::max(cell[(i + 1) * w + j], cell[i * w + j + 1]);
    }
  }
  Script out;
  out.reserve(std::max(m, n));
  size_t i = 0, j = 0;
  while (i < m && j < n) {
    if (x[i] == y[j]) {
      out.push_back({' ', a[i]});
      ++i;
      ++j;
    } else if (cell[i * w + j + 1] > cell[(i + 1) * w + j]) {
      out.push_back({'+', b[j++]});
    } else {
      out.push_back({'-', a[i++]});
    }
  }
  for (; i < m; ++i) out.push_back({'-', a[i]});
  for (; j < n; ++j) out.push_back({'+', b[j]});
  return out;
}

namespace internal {

bool MyersDiff(const Lines& a, const Lines& b, int bound, Script* out) {
  std::vector<std::vector<int>> trace;
  if (MyersSearch(a, b, bound, &trace) < 0) return false;
  Script rev;
  Backtrack(
      trace, static_cast<int>(a.size()), static_cast<int>(b.size()),
      [&](int x, int) {
        rev.push_back({' ', a[static_cast<size_t>(x)]});
      },
      [&](bool insert, int x, int y) {
        if (insert) {
          rev.push_back({'+', b[static_cast<size_t>(y)]});
        } else {
          rev.push_back({'-', a[static_cast<size_t>(x)]});
        }
      });
  out->assign(rev.rbegin(), rev.rend());
  return true;
}

int MyersEditDistance(const Lines& a, const Lines& b, int bound) {
  return MyersSearch(a, b, bound, nullptr);
}

int64_t CommonLineCount(const Lines& a, const Lines& b) {
  const size_t n = b.size();
  std::vector<int64_t> next(n + 1, 0), cur(n + 1, 0);
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = n; j-- > 0;) {
      cur[j] = a[i] == b[j] ? next[j + 1] + 1 : std::max(next[j], cur[j + 1]);
    }
    std::swap(cur, next);
  }
  return next[0];
}

bool MyersPairs(const std::vector<int>& a, const std::vector<int>& b, int bound,
                std::vector<std::pair<int, int>>* pairs) {
  if (a.empty() || b.empty()) return false;
  std::vector<std::vector<int>> trace;
  if (MyersSearch(a, b, bound, &trace) < 0) return false;
  Backtrack(
      trace, static_cast<int>(a.size()), static_cast<int>(b.size()),
      [&](int x, int y) { pairs->emplace_back(x, y); }, [](bool, int, int) {});
  return true;
}

}  // namespace internal

std::string UnifiedFileDiff(const File& old_file, const File& new_file) {
  auto mode = [](const File& f) -> uint32_t {
    if (f.mode == 0) return 0100644;
    if ((f.mode & 0170000) == 0120000) return 0120000;
    return (f.mode & 0111) != 0 ? 0100755 : 0100644;
  };
  const bool mode_changed =
      old_file.exists && new_file.exists && mode(old_file) != mode(new_file);
  if (old_file.exists && new_file.exists && old_file.data == new_file.data &&
      !mode_changed) {
    return "";
  }
  std::string_view path = new_file.path.empty() ? old_file.path : new_file.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  // A name from the server or the disk reaches a terminal with its control
  // characters escaped, never as the codes themselves.
  const std::string shown = encoding::EscapeControls(path);
  std::string_view name = shown;
  std::string out = fmt::format("diff --git a/{0} b/{0}\n", name);
  if (new_file.exists && !old_file.exists)
    out += fmt::format("new file mode {:o}\n", mode(new_file));
  if (old_file.exists && !new_file.exists)
    out += fmt::format("deleted file mode {:o}\n", mode(old_file));
  if (mode_changed) {
    out += fmt::format("old mode {:o}\nnew mode {:o}\n", mode(old_file),
                       mode(new_file));
    if (old_file.data == new_file.data) return out;
  }
  const std::string a_name =
      old_file.exists ? fmt::format("a/{}", name) : "/dev/null";
  const std::string b_name =
      new_file.exists ? fmt::format("b/{}", name) : "/dev/null";
  if ((old_file.exists && IsBinary(old_file.data)) ||
      (new_file.exists && IsBinary(new_file.data))) {
    out += fmt::format("Binary files {} and {} differ\n", a_name, b_name);
    return encoding::ToValidUTF8(out);
  }
  const Lines a = SplitLines(old_file.data), b = SplitLines(new_file.data);
  const auto [p, s] = CommonEnds(a, b);
  const Lines am = Middle(a, p, s), bm = Middle(b, p, s);
  Script script;
  if (am.empty() ||
      static_cast<int64_t>(am.size()) * static_cast<int64_t>(bm.size()) <=
          kMaxLCSCells) {
    script = LcsDiff(am, bm);
  } else if (!internal::MyersDiff(am, bm, kMyersDiffBound, &script)) {
    out += fmt::format(
        "Diff too large to render: a/{0} and b/{0} differ ({1} -> {2} lines)\n",
        name, a.size(), b.size());
    return encoding::ToValidUTF8(out);
  }
  out += old_file.exists ? fmt::format("--- a/{}\n", name) : "--- /dev/null\n";
  out += new_file.exists ? fmt::format("+++ b/{}\n", name) : "+++ /dev/null\n";
  out += fmt::format("@@ -1,{} +1,{} @@\n", a.size(), b.size());
  for (size_t i = 0; i < p; ++i) WriteDiffLine(out, ' ', a[i]);
  for (const auto& l : script) WriteDiffLine(out, l.op, l.line);
  for (size_t i = a.size() - s; i < a.size(); ++i)
    WriteDiffLine(out, ' ', a[i]);
  return encoding::ValidUTF8(out) ? out : encoding::ToValidUTF8(out);
}

std::pair<size_t, size_t> DeletionSlide(const Lines& base, size_t start,
                                        size_t end, size_t floor, size_t ceil) {
  size_t lo = start, last = end;
  while (lo > floor && base[lo - 1] == base[last - 1]) {
    --lo;
    --last;
  }
  size_t first = start, hi = end;
  while (hi < ceil && base[first] == base[hi]) {
    ++first;
    ++hi;
  }
  return {lo, hi};
}

// The bytes compared at once by memcmp before the first difference is
// looked for byte by byte.
constexpr size_t kCompareRun = 64;

size_t CommonPrefixBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i + kCompareRun <= n &&
         std::memcmp(a.data() + i, b.data() + i, kCompareRun) == 0) {
    i += kCompareRun;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

size_t CommonSuffixBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const char* const a_end = a.data() + a.size();
  const char* const b_end = b.data() + b.size();
  size_t i = 0;
  while (i + kCompareRun <= n &&
         std::memcmp(a_end - i - kCompareRun, b_end - i - kCompareRun,
                     kCompareRun) == 0) {
    i += kCompareRun;
  }
  while (i < n && *(a_end - i - 1) == *(b_end - i - 1)) ++i;
  return i;
}

namespace {

// Whether the last k bytes of x are whole lines: they start x, or follow a
// newline (no bytes at all are no lines).
bool TailStartsLine(std::string_view x, size_t k) {
  return k == 0 || k == x.size() || x[x.size() - k - 1] == '\n';
}

// The bytes of a and b between their common leading and trailing lines,
// the lines CommonEnds finds over SplitLines of each, found on the bytes
// themselves: a file with a few lines changed is compared, not split whole.
// The leading lines are those that end before the first byte that differs;
// the trailing ones, past them, the longest run of bytes both end with that
// starts a line in both (below the common run's start, a newline in one is
// one in the other).
std::pair<std::string_view, std::string_view> MiddleBytes(std::string_view a,
                                                          std::string_view b) {
  const size_t same = CommonPrefixBytes(a, b);
  const size_t nl = a.substr(0, same).rfind('\n');
  const size_t lead = nl == std::string_view::npos ? 0 : nl + 1;
  a.remove_prefix(lead);
  b.remove_prefix(lead);
  size_t tail = CommonSuffixBytes(a, b);
  if (!TailStartsLine(a, tail) || !TailStartsLine(b, tail)) {
    const size_t at = a.find('\n', a.size() - tail);
    tail = at == std::string_view::npos ? 0 : a.size() - 1 - at;
  }
  return {a.substr(0, a.size() - tail), b.substr(0, b.size() - tail)};
}

}  // namespace

LineStatsResult LineStats(std::string_view old_data,
                          std::string_view new_data) {
  if (IsBinary(old_data) || IsBinary(new_data)) return {0, 0, true};
  const auto [old_middle, new_middle] = MiddleBytes(old_data, new_data);
  const Lines am = SplitLines(old_middle), bm = SplitLines(new_middle);
  const int64_t m = static_cast<int64_t>(am.size());
  const int64_t n = static_cast<int64_t>(bm.size());
  if (m == 0 || n == 0) return {n, m, false};
  if (m * n <= kMaxLCSCells) {
    const int64_t c = internal::CommonLineCount(am, bm);
    return {n - c, m - c, false};
  }
  const int d = internal::MyersEditDistance(am, bm, kMyersDiffBound);
  if (d < 0) return {n, m, false};
  return {(d + n - m) / 2, (d + m - n) / 2, false};
}

std::vector<int> MatchLines(const Lines& a, const Lines& b, int edit_bound) {
  std::vector<int> x, y;
  InternLines(a, b, &x, &y);
  return MatchLineIds(x, y, edit_bound);
}

std::vector<int> MatchLineIds(const std::vector<int>& x,
                              const std::vector<int>& y, int edit_bound) {
  const int bound = edit_bound < 1 ? kDefaultMatchBound : edit_bound;

  std::vector<int> match(y.size(), -1);
  const auto [p, s] = CommonEnds(x, y);
  for (size_t i = 0; i < p; ++i) match[i] = static_cast<int>(i);
  for (size_t i = 0; i < s; ++i) {
    match[y.size() - 1 - i] = static_cast<int>(x.size() - 1 - i);
  }
  std::vector<std::pair<int, int>> pairs;
  if (internal::MyersPairs(Middle(x, p, s), Middle(y, p, s), bound, &pairs)) {
    for (auto [ia, ib] : pairs) {
      match[p + static_cast<size_t>(ib)] = static_cast<int>(p) + ia;
    }
  }
  return match;
}

}  // namespace vn::diffutil
