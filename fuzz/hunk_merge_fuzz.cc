// The three-way line merge that writes conflict blocks and reports them as
// hunks. Base, ours and theirs are separated by NUL bytes. Every hunk must
// point at its own markers in the merged text, and the text between them must
// be the two sides it reports; a clean result must keep both sides
// (line_merge_oracle.h, which also compares it with git merge-file).
#include <string>
#include <string_view>
#include <vector>

#include "core/diffutil/diff.h"
#include "core/diffutil/merge3.h"
#include "fuzz/fuzz.h"
#include "fuzz/line_merge_oracle.h"

namespace {

std::vector<std::string_view> MergedLines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    size_t n = nl == std::string_view::npos ? s.size() : nl + 1;
    out.push_back(s.substr(0, n));
    s.remove_prefix(n);
  }
  return out;
}

// A side as the block shows it: a missing final line feed is added.
std::string Shown(std::string_view side) {
  std::string out(side);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = vn::fuzz::Parts(vn::fuzz::Bytes(data, size), 3);
  auto r = vn::diffutil::Merge3WithHunks(p[0], p[1], p[2], "ours", "theirs");
  // The clean check diffs with a quadratic table: only texts it can hold.
  const size_t b = vn::diffutil::SplitLines(p[0]).size() + 1,
               o = vn::diffutil::SplitLines(p[1]).size() + 1,
               t = vn::diffutil::SplitLines(p[2]).size() + 1;
  if (r.hunks.empty() && b * o <= 250000 && b * t <= 250000) {
    vn::fuzz::JudgeCleanLineMerge("Merge3WithHunks", p[0], p[1], p[2],
                                  r.merged);
  }
  const auto lines = MergedLines(r.merged);
  int after = 0;
  for (const auto& h : r.hunks) {
    if (h.start_line <= after || h.end_line <= h.start_line ||
        static_cast<size_t>(h.end_line) > lines.size() ||
        h.base_start_line < 1 || h.base_end_line < h.base_start_line)
      __builtin_trap();
    if (lines[h.start_line - 1] != "<<<<<<< ours\n" ||
        lines[h.end_line - 1] != ">>>>>>> theirs\n")
      __builtin_trap();
    std::string inside;
    for (int i = h.start_line; i < h.end_line - 1; ++i) inside += lines[i];
    if (inside != Shown(h.ours) + "=======\n" + Shown(h.theirs))
      __builtin_trap();
    after = h.end_line;
  }
  return 0;
}
