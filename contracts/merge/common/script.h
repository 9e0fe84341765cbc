// The language-neutral pieces of the script and functional language
// mergers: text preparation, line tables, comment attachment, directive
// blocks and the assembly of merged sections.
#ifndef VN_CONTRACTS_MERGE_COMMON_SCRIPT_H_
#define VN_CONTRACTS_MERGE_COMMON_SCRIPT_H_

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"

namespace vn::merge {

struct scriptLineSpan {
  int start = 0;     // offset of the line
  int end = 0;       // offset just past its line feed (or the text's length)
  std::string_view text;  // without the line feed: a view into the text

  bool operator==(const scriptLineSpan&) const = default;
};

// No NUL byte and valid UTF-8.
bool tsPyIsValidTextSource(std::string_view data);
// CRLF pairs folded to LF; nullopt for a carriage return not followed by a
// line feed.
std::optional<std::string> tsPyNormalizeLineEndings(std::string_view data);

struct ScriptTexts {
  std::string base;
  std::string ours;
  std::string theirs;
  bool baseHadCRLF = false;
};
std::optional<ScriptTexts> scriptPrep3Way(std::string_view base,
                                          std::string_view ours,
                                          std::string_view theirs);
std::optional<std::string> scriptNormSingle(std::string_view data);
std::vector<scriptLineSpan> scriptSplitLines(std::string_view text);
// Runs of white space folded to one blank, ends trimmed.
std::string scriptNormSpaces(std::string_view text);

struct AttachedStart {
  int start = 0;
  bool stray = false;
};
// Moves start up over the comment lines directly above it (not past floor)
// and tells whether other text stands between floor and the new start.
AttachedStart scriptAttachLeadingComments(
    const std::vector<scriptLineSpan>& lines, int start, int floor,
    const std::function<bool(std::string_view)>& isComment);
std::optional<std::string> scriptMergeDirectiveItems(
    std::string_view baseRaw, std::string_view oursRaw,
    std::string_view theirsRaw, const std::vector<systemsDecl>& base,
    const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs, std::string_view separator);
std::string scriptJoinDecls(const std::vector<systemsDecl>& decls,
                            std::string_view separator);
// "\n" when the base's first two declarations stand at most one blank line
// apart, else "\n\n".
std::string scriptDetectDeclSep(std::string_view baseText,
                                const std::vector<systemsDecl>& baseDecls);
// The merged text from its sections, each without the white space around
// it (the first keeps its indentation): between two that hold text, the
// white space base or a side set between them (gaps: the versions' own, as
// GapsBetween reads them), else one empty line. nullopt where both sides
// changed a gap apart; with gaps null, one empty line between any two.
std::optional<std::string> scriptAssembleSections(
    const std::vector<std::string>& sections,
    const PartGaps* const gaps[3] = nullptr);

// The length of the first of ops that text starts with, or 0 (an operator
// of a lexer's table: each is tried only when its first character matches).
inline size_t scriptOpLength(std::string_view text,
                             std::span<const std::string_view> ops) {
  if (text.empty()) return 0;
  for (std::string_view op : ops) {
    if (op[0] == text[0] && text.starts_with(op)) return op.size();
  }
  return 0;
}

// The offset just past the numeral that starts at start (a digit): a based
// prefix and its digits, or digits, a fraction, an exponent and a "j".
size_t scanPyNumber(std::string_view text, size_t start);

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_SCRIPT_H_
