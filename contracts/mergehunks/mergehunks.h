// Conflict hunk enrichment: what stays conflicted after a merge becomes at
// most 32 records within a byte budget, each side cut on a character
// boundary and each record naming the function, method or type it sits in;
// a clean merge that validation rejected becomes one whole-file record
// whose symbol carries the reason.
#ifndef VN_CONTRACTS_MERGEHUNKS_MERGEHUNKS_H_
#define VN_CONTRACTS_MERGEHUNKS_MERGEHUNKS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vn::mergehunks {

// One conflict of the three-way line merge: the lines of its markers in the
// merged text (1-based, "<<<<<<<" to ">>>>>>>"), the base lines it covers
// (both the line before which the sides inserted when it replaces none; 0
// when absent) and the region's text on each side.
struct ConflictHunk {
  int start_line = 0;
  int end_line = 0;
  int base_start_line = 0;
  int base_end_line = 0;
  std::string base;
  std::string ours;
  std::string theirs;
};

struct EnrichedConflictHunk {
  int start_line = 0;
  int end_line = 0;
  std::string base;
  std::string ours;
  std::string theirs;
  std::string symbol;

  bool operator==(const EnrichedConflictHunk&) const = default;
};

inline constexpr int kMaxHunks = 32;
inline constexpr int kPayloadBudget = 32768;
inline constexpr int kSideCap = 4096;
inline constexpr std::string_view kTruncationMarker = "\n...[truncated]";

std::vector<EnrichedConflictHunk> BuildEnrichedConflictHunks(
    std::string_view path, std::string_view base, std::string_view ours,
    std::string_view theirs, const std::vector<ConflictHunk>& hunks);
EnrichedConflictHunk BuildSemanticEnrichedHunk(std::string_view base,
                                               std::string_view ours,
                                               std::string_view theirs,
                                               std::string_view reason);

// 0 for empty content, else the line feeds plus one for an unterminated
// last line.
int countTextLines(std::string_view content);
// The text (invalid UTF-8 replaced) cut to at most limit bytes on a
// character boundary, with the truncation marker when cut above 15 bytes;
// and the bytes it takes.
std::pair<std::string, int> capUTF8Payload(std::string_view text, int limit);

// The spans of the symbols of one file, outer spans first.
struct symbolSpan {
  std::string name;
  int startLine = 0;
  int endLine = 0;  // 0 when unknown
};
class enclosingSymbolResolver {
 public:
  enclosingSymbolResolver() = default;
  explicit enclosingSymbolResolver(std::vector<symbolSpan> spans);
  // The symbol a conflict over the lines start..end sits in.
  std::string symbolAt(int start, int end) const;
  const std::vector<symbolSpan>& spans() const { return spans_; }

 private:
  std::vector<symbolSpan> spans_;
};
enclosingSymbolResolver newEnclosingSymbolResolver(std::string_view path,
                                                   std::string_view base,
                                                   std::string_view ours,
                                                   std::string_view theirs);
// The last line of each top-level declaration of a Go file under its first
// line (and for var and const under each name's line); nullopt when the
// source does not parse.
std::optional<std::map<int, int>> goDeclEndLines(std::string_view path,
                                                 std::string_view source);

}  // namespace vn::mergehunks

#endif  // VN_CONTRACTS_MERGEHUNKS_MERGEHUNKS_H_
