#include "contracts/merge/common/enclosing.h"

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vn::merge {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// One version's lines (without their line ends), each with the index of the
// line that opens its block, and how often each line stands.
struct Lines {
  std::vector<std::string_view> text;
  std::vector<size_t> opener;
  std::unordered_map<std::string_view, int> count;
  std::unordered_map<std::string_view, size_t> at;  // a line's last place
};

size_t Indent(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

// A line that reads as a comment in the usual languages: it opens no block,
// and it may stand at any indentation (fixed-form Fortran writes its comments
// in the first column, beside code in the seventh).
bool CommentLike(std::string_view line) {
  if (!line.empty() && (line[0] == 'c' || line[0] == 'C') &&
      (line.size() == 1 || line[1] == ' ' || line[1] == '\t')) {
    return true;
  }
  const std::string_view s = line.substr(Indent(line));
  for (std::string_view lead :
       {"#", "//", "/*", "*", "--", ";", "%", "!", "<!--"}) {
    if (s.starts_with(lead)) return true;
  }
  return false;
}

Lines Read(std::string_view s) {
  Lines out;
  for (size_t pos = 0; pos < s.size();) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) nl = s.size();
    std::string_view line = s.substr(pos, nl - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.text.push_back(line);
    pos = nl + 1;
  }
  out.opener.assign(out.text.size(), kNone);
  // The openers in one pass: a stack of the lines above (blank and comment
  // lines left out), each indented more than the one below it in the stack.
  std::vector<std::pair<size_t, size_t>> open;  // indent, line
  for (size_t i = 0; i < out.text.size(); ++i) {
    const std::string_view line = out.text[i];
    ++out.count[line];
    out.at[line] = i;
    const size_t indent = Indent(line);
    if (indent == line.size() || CommentLike(line)) continue;
    while (!open.empty() && open.back().first >= indent) open.pop_back();
    if (!open.empty()) out.opener[i] = open.back().second;
    open.emplace_back(indent, i);
  }
  return out;
}

int CountOf(const Lines& v, std::string_view line) {
  auto it = v.count.find(line);
  return it == v.count.end() ? 0 : it->second;
}

std::optional<std::string> SideFault(const Lines& base, const Lines& side,
                                     const Lines& merged) {
  for (size_t i = 0; i < side.text.size(); ++i) {
    const std::string_view line = side.text[i];
    if (side.opener[i] == kNone || CountOf(base, line) != 0 ||
        CountOf(side, line) != 1 || CountOf(merged, line) != 1) {
      continue;
    }
    const std::string_view opener = side.text[side.opener[i]];
    if (CountOf(side, opener) != 1 || CountOf(merged, opener) != 1) continue;
    const size_t m = merged.at.at(line);
    if (merged.opener[m] != kNone && merged.text[merged.opener[m]] == opener) {
      continue;
    }
    return "merge: " + std::string(line);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EnclosingFault(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs,
                                          std::string_view merged) {
  const Lines b = Read(base), m = Read(merged);
  if (auto fault = SideFault(b, Read(ours), m)) return fault;
  return SideFault(b, Read(theirs), m);
}

}  // namespace vn::merge
