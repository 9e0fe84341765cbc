#include "contracts/merge/common/text_form.h"

#include "contracts/merge/common/source.h"

namespace vn::merge {
namespace {

// How a text ends its lines; a carriage return before anything but a line
// feed is no line end.
enum class Ends { kNone, kLF, kCRLF, kMixed };

Ends EndsOf(std::string_view s) {
  bool lf = false, crlf = false;
  for (size_t i = s.find('\n'); i != std::string_view::npos;
       i = s.find('\n', i + 1)) {
    (i > 0 && s[i - 1] == '\r' ? crlf : lf) = true;
  }
  if (lf && crlf) return Ends::kMixed;
  return crlf ? Ends::kCRLF : lf ? Ends::kLF : Ends::kNone;
}

// Every line end of a text that ends all its lines one way, the other way.
std::string TurnEnds(std::string_view s, Ends to) {
  std::string out;
  out.reserve(s.size() + (to == Ends::kCRLF ? s.size() / 16 : 0));
  for (char c : s) {
    if (c == '\r' && to == Ends::kLF) continue;
    if (c == '\n' && to == Ends::kCRLF) out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The line end that closes s ("" when its last line is open).
std::string_view FinalEnd(std::string_view s) {
  if (s.ends_with("\r\n")) return "\r\n";
  if (s.ends_with('\n')) return "\n";
  return "";
}

// The last line of s, without its line end.
std::string_view LastLine(std::string_view s) {
  s.remove_suffix(FinalEnd(s).size());
  size_t nl = s.rfind('\n');
  return nl == std::string_view::npos ? s : s.substr(nl + 1);
}

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

// Where a text's white space at one edge stands: before its first text
// (its blank lines and the first text line's indentation), or after its
// last (the empty lines it ends with, blanks after its last line) but for
// the line end of that line, which the final line end's choice decides;
// nullopt for a text of white space alone.
struct Span {
  size_t from, to;
};
std::optional<Span> EdgeOf(std::string_view s, bool leading) {
  size_t first = 0;
  while (first < s.size() && Space(s[first])) ++first;
  if (first == s.size()) return std::nullopt;
  if (leading) return Span{0, first};
  size_t last = s.size();
  while (Space(s[last - 1])) --last;
  return Span{last, s.size() - FinalEnd(s).size()};
}

// The white space of a span, carriage returns left out.
std::string EdgeText(std::string_view s, Span at) {
  std::string out;
  for (char c : s.substr(at.from, at.to - at.from)) {
    if (c != '\r') out.push_back(c);
  }
  return out;
}

// The three-way choice of one property of the form, or, with no base to
// tell who changed it (an empty base both sides fill), the sides' when they
// agree; nullopt when they do not.
template <class T>
std::optional<T> Settle(bool no_base, const T& base, const T& ours,
                        const T& theirs) {
  if (no_base) return ours == theirs ? std::optional<T>(ours) : std::nullopt;
  return ChooseThreeWay(base, ours, theirs);
}

}  // namespace

bool LayoutOnlyChange(std::string_view base, std::string_view side) {
  if (base == side) return false;
  size_t i = 0, j = 0;
  for (;;) {
    while (i < base.size() && Space(base[i])) ++i;
    while (j < side.size() && Space(side[j])) ++j;
    if (i == base.size() || j == side.size()) {
      return i == base.size() && j == side.size();
    }
    if (base[i++] != side[j++]) return false;
  }
}

std::optional<std::string> KeepTextForm(std::string_view base,
                                        std::string_view ours,
                                        std::string_view theirs,
                                        std::string merged) {
  // An empty text has no form to keep or to take a side with; an empty base
  // leaves the choice to the two sides.
  if (merged.empty()) return merged;
  const bool no_base = base.empty();
  if (no_base && (ours.empty() || theirs.empty())) return merged;
  std::string_view text[3] = {base, ours, theirs};
  // A side without text takes base's form; base is never empty here, but
  // may be a byte order mark alone, which leaves its text empty.
  bool bom[3] = {text[0].starts_with(kUTF8BOM), false, false};
  for (int i = 0; i < 3; ++i) {
    if (i > 0)
      bom[i] = text[i].empty() ? bom[0] : text[i].starts_with(kUTF8BOM);
    text[i] = WithoutBOM(text[i]);
  }
  const std::optional<bool> want_bom = Settle(no_base, bom[0], bom[1], bom[2]);
  if (!want_bom) return std::nullopt;
  std::string body = std::string(WithoutBOM(merged));

  // A side without line ends (or without text) takes no side in the choice.
  Ends ends[3];
  for (int i = 0; i < 3; ++i) ends[i] = EndsOf(text[i]);
  if (ends[0] == Ends::kNone) ends[0] = Ends::kLF;
  for (int i = 1; i < 3; ++i) {
    if (ends[i] == Ends::kNone) ends[i] = ends[0];
  }
  if (no_base) ends[0] = ends[1];
  const std::optional<Ends> want = Settle(no_base, ends[0], ends[1], ends[2]);
  if (!want) return std::nullopt;
  const Ends has = EndsOf(body);
  if (*want == Ends::kMixed || has == Ends::kMixed) {
    // Mixed line ends cannot be turned: they stand as a side kept them, or
    // the merge is not taken.
    if (has != *want && has != Ends::kNone) return std::nullopt;
  } else if (has != Ends::kNone && has != *want) {
    body = TurnEnds(body, *want);
  }

  // The white space a file opens with (its blank lines, its first line's
  // indentation) and the white space after its last text (the empty lines
  // it ends with, blanks after its last line), as the sides settle them.
  for (bool leading : {true, false}) {
    if (*want == Ends::kMixed) break;
    std::optional<std::string> edge[3];
    for (int i = 0; i < 3; ++i) {
      const std::string_view v = text[i].empty() ? text[0] : text[i];
      if (std::optional<Span> at = EdgeOf(v, leading)) {
        edge[i] = EdgeText(v, *at);
      }
    }
    if (no_base || !edge[0] || !edge[1] || !edge[2]) continue;
    const std::optional<std::string> chosen =
        ChooseThreeWay(*edge[0], *edge[1], *edge[2]);
    // Both sides changed it apart: any answer undoes one side's change.
    if (!chosen) return std::nullopt;
    const std::optional<Span> at = EdgeOf(body, leading);
    if (at && EdgeText(body, *at) != *chosen) {
      body.replace(at->from, at->to - at->from,
                   *want == Ends::kCRLF ? TurnEnds(*chosen, Ends::kCRLF)
                                        : *chosen);
    }
  }

  bool ended[3] = {!FinalEnd(text[0]).empty(), false, false};
  for (int i = 1; i < 3; ++i) {
    ended[i] = text[i].empty() ? ended[0] : !FinalEnd(text[i]).empty();
  }
  const std::optional<bool> settled =
      Settle(no_base, ended[0], ended[1], ended[2]);
  if (!settled) return std::nullopt;
  const bool want_ended = *settled;
  if (!FinalEnd(body).empty() != want_ended) {
    // The side that decided, and its last line: the merge's last line must
    // be that one for its end to follow that side's (with no base, either
    // side's, as both decided).
    std::string_view core = body;
    core.remove_suffix(FinalEnd(core).size());
    auto ends_with_last_of = [&](int i) {
      const std::string_view last = LastLine(text[i]);
      return core.ends_with(last) &&
             (core.size() == last.size() ||
              core[core.size() - last.size() - 1] == '\n');
    };
    int side = ended[1] != ended[0] ? 1 : ended[2] != ended[0] ? 2 : 1;
    if (no_base && !ends_with_last_of(side)) side = 2;
    if (!ends_with_last_of(side)) return std::nullopt;
    if (want_ended) {
      // In the line ends chosen: the deciding side's own may be the others.
      body.append(*want == Ends::kCRLF ? "\r\n"
                  : *want == Ends::kLF ? "\n"
                                       : FinalEnd(text[side]));
    } else {
      body.resize(core.size());
    }
  }
  if (*want_bom) body.insert(0, kUTF8BOM);
  return body;
}

}  // namespace vn::merge
