// The answer of the code intelligence service where no index was uploaded:
// the identifier under the cursor, its occurrences in the same file as
// references, and those that follow a declaring word as definitions
// (precision "heuristic").
#include <fmt/format.h>

#include "testing/fakeserver/code_intel.h"

namespace vn::fakeserver {
namespace {

// Accepts ASCII only, so a byte of a multi-byte UTF-8 character ends an identifier.
bool IdentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Tells whether the text before a name ends in a declaring word, after dropping trailing spaces.
// "func " does; "mydef " does not, because the byte before "def" belongs to the same identifier.
// "const int " does not either, since the word must directly precede the name.
bool Declares(std::string_view before) {
  while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
  for (std::string_view word : {"func", "def", "class", "type", "struct",
                                "interface", "fn", "const", "var", "let"}) {
    if (before.ends_with(word) &&
        (before.size() == word.size() ||
         !IdentByte(before[before.size() - word.size() - 1]))) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<pb::ResolveSymbolResponse> HeuristicSymbolAt(
    Model& m, const pb::ResolveSymbolRequest& req) {
  const std::string commit =
      req.commit_id().empty() ? m.HeadCommitId() : req.commit_id();
  const pb::Commit* c = m.FindCommit(commit);
  if (c == nullptr) {
    return StatusFail(rpc::Code::kNotFound,
                      fmt::format("commit {} not found", commit));
  }
  auto item = m.Lookup(c->root_tree_id(), req.path());
  const Blob* blob = item ? m.FindBlobByHash(item->content_hash) : nullptr;
  if (blob == nullptr) {
    return StatusFail(rpc::Code::kNotFound,
                      fmt::format("{} not found", req.path()));
  }
  std::vector<std::string_view> lines;
  std::string_view text = *blob->data;
  // Adds at least one line even for an empty text, and an empty last line after a final newline.
  // The entries are views into the blob, so nothing may replace it while they are in use.
  for (size_t start = 0;;) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos
                                           ? std::string_view::npos
                                           : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (req.line() < 1 || static_cast<size_t>(req.line()) > lines.size()) {
    return StatusFail(rpc::Code::kNotFound, "no symbol at this position");
  }
  std::string_view line = lines[req.line() - 1];
  // Columns count bytes from 1; zero or less is treated as 1.
  size_t at = static_cast<size_t>(std::max(req.col(), 1) - 1);
  // Guarantees that name below has at least one byte, without which the search loop would not
  // advance.
  if (at >= line.size() || !IdentByte(line[at])) {
    return StatusFail(rpc::Code::kNotFound, "no symbol at this position");
  }
  // Widens to the half-open range [b, e). In "x := count" column 7 is index 6, and the range grows
  // to [5, 10), "count".
  size_t b = at, e = at;
  while (b > 0 && IdentByte(line[b - 1])) --b;
  while (e < line.size() && IdentByte(line[e])) ++e;
  const std::string name(line.substr(b, e - b));

  pb::ResolveSymbolResponse out;
  out.set_precision("heuristic");
  out.set_symbol(name);
  out.set_display_name(name);
  // Applies to the references only; total and the definitions are not cut.
  const int limit = req.reference_limit() <= 0 ? 100 : req.reference_limit();
  int32_t total = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    for (size_t p = l.find(name); p != std::string_view::npos;
         p = l.find(name, p + name.size())) {
      // Only whole identifiers count. For "id" in "idx id" the hit at 0 is followed by x and
      // dropped, while the one at 4 becomes columns 5 to 7, end exclusive. Jumping on by the
      // name's length can't miss one, because a rejected hit lies inside a longer identifier.
      if ((p > 0 && IdentByte(l[p - 1])) ||
          (p + name.size() < l.size() && IdentByte(l[p + name.size()]))) {
        continue;
      }
      pb::CodeIntelLocation loc;
      loc.set_path(req.path());
      loc.set_start_line(static_cast<int32_t>(i + 1));
      loc.set_start_col(static_cast<int32_t>(p + 1));
      loc.set_end_line(static_cast<int32_t>(i + 1));
      loc.set_end_col(static_cast<int32_t>(p + name.size() + 1));
      loc.set_line_preview(std::string(l));
      loc.set_commit_id(commit);
      if (Declares(l.substr(0, p))) *out.add_definitions() = loc;
      ++total;
      if (out.references_size() < limit) *out.add_references() = std::move(loc);
    }
  }
  out.set_total_references(total);
  return out;
}

}  // namespace vn::fakeserver
