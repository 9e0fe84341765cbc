/*
 * Merging and validating both get base through one lookup, so whichever runs first parses it and a
 * shared scratch lets the other reuse that parse. The remaining functions fill or read a
 * ScriptParsed: the prefix reader takes the leading lines and tells its caller where the body
 * starts, the footer reader keeps what is left at the end, and two small helpers count function
 * names and strip quotes.
 */
#include "contracts/merge/kinds/script/script_kind.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

// Base as the frame reads it: kept in the merge's scratch the first time.
// It is read in place rather than handed over by value, since its parse may
// point into its text.
std::shared_ptr<const ScriptBase> BaseOf(const ScriptLang& lang,
                                         const MergeInput& in) {
  // The scratch is optional: without one, each call parses base anew and the returned pointer is
  // the sole owner of the result.
  if (in.scratch != nullptr) {
    if (std::shared_ptr<const ScriptBase> kept =
            in.scratch->Find<ScriptBase>(in.base)) {
      return kept;
    }
  }
  auto read = std::make_shared<ScriptBase>();
  ScriptReadBase(lang, in.path, in.base, *read);
  if (in.scratch != nullptr) {
    in.scratch->Keep<ScriptBase>(in.base, read);
  }
  return read;
}

}  // namespace

std::optional<std::string> MergeScriptKind(const ScriptLang& lang,
                                           const MergeInput& in) {
  // The temporary pointer from BaseOf lives until the end of the full expression, so the parse
  // stays valid throughout ScriptMerge even when no scratch holds it.
  return ScriptMerge(lang, in.path, *BaseOf(lang, in), in.base, in.ours,
                     in.theirs);
}

Verdict ValidateScriptKind(const ScriptLang& lang, const MergeInput& in,
                           std::string_view merged) {
  std::string why = ScriptValidate(lang, in.path, *BaseOf(lang, in), in.ours,
                                   in.theirs, merged);
  return why.empty() ? Verdict::Valid() : Verdict::Invalid(std::move(why));
}

int ScriptReadPrefix(std::string_view text, const ruby::LineTokens& r,
                     bool (*comment_line)(std::string_view),
                     const ScriptDirectiveFunc& directive, ScriptParsed& out,
                     bool* floating) {
  // Both slots exist before the early return, so empty text still yields a header and a block. The
  // references taken below rely on the vector not being resized afterwards.
  out.prefix.assign(2, {});
  out.prefix[1].block = true;
  const int n = r.Size();
  if (n == 0) return 0;
  ScriptPrefix& header = out.prefix[0];
  ScriptPrefix& block = out.prefix[1];
  int first = 0;
  if (r.lines[0].text.starts_with("#!")) {
    header.text = std::string(text.substr(0, r.lines[0].end));
    first = 1;
  }
  std::unordered_set<std::string> keys;
  int last_dir = -1, first_dir = -1;
  for (int i = first; i < n; ++i) {
    // A line without tokens does not end the block; the first line that has tokens but is no
    // directive does.
    if (r.Count(i) == 0) continue;
    std::optional<std::pair<std::string, std::string>> d = directive(i);
    if (!d) break;
    // The search for comments goes back no further than the line after the previous directive, so
    // no comment is attached to two items.
    AttachedStart at = scriptAttachLeadingComments(
        r.lines, i, last_dir < 0 ? first : last_dir + 1, comment_line);
    *floating |= at.stray;
    // A repeated key only marks the parse as refused; the item is still recorded and reading goes
    // on.
    out.refuse |= !keys.insert(d->first).second;
    if (first_dir < 0) first_dir = at.start;
    std::vector<std::string> symbols;
    if (!d->second.empty()) symbols.push_back(std::move(d->second));
    block.items.push_back(ScriptItem(text, r.lines, at.start, i,
                                     std::move(d->first), std::move(symbols)));
    last_dir = i;
  }
  if (last_dir >= 0) {
    int from = r.lines[first_dir].start;
    block.text = std::string(text.substr(from, r.lines[last_dir].end - from));
    int hs = r.lines[first].start;
    // Text between the "#!" line and the block would belong to neither part, so the header is
    // extended up to the block's first line.
    if (!encoding::TrimSpace(text.substr(hs, std::max(0, from - hs))).empty()) {
      header.text = std::string(text.substr(0, from));
      *floating = false;
    }
    out.bodyOffset = r.lines[last_dir].end;
  } else if (first == 1) {
    out.bodyOffset = r.lines[0].end;
  }
  return last_dir >= 0 ? last_dir + 1 : first;
}

void ScriptKeepFooter(std::string_view text, const ruby::LineTokens& r, int gap,
                      ScriptParsed& out) {
  if (gap >= r.Size()) return;
  std::string_view rest = text.substr(r.lines[gap].start);
  if (!encoding::TrimSpace(rest).empty()) out.footer = std::string(rest);
}

void ScriptCountFunctions(const ScriptParsed& p, std::string_view /*text*/,
                          std::vector<std::string>& names) {
  ScriptCountKeys(p.decls, "fn:", names);
}

// Strips each quote of either kind from both ends without matching pairs: "'a'" in double quotes
// gives a, and a text of quotes alone gives an empty string.
std::string ScriptUnquote(std::string_view v) {
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    v.remove_prefix(1);
  }
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) {
    v.remove_suffix(1);
  }
  return std::string(v);
}

}  // namespace vn::merge
