#include "testing/mergecorpus/fill_edits.h"

#include <algorithm>
#include <array>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

// text with every from replaced by to; only the first when first_only.
std::string Remark(std::string s, std::string_view from, std::string_view to,
                   bool first_only = false) {
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
    if (first_only) break;
  }
  return s;
}

std::string WithCRLF(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Languages whose declarations the profile adds are no bindings of a name
// (sections, elements, nodes that may repeat).
bool NamesRepeat(std::string_view language) {
  static constexpr std::array<std::string_view, 5> kRepeat = {
      "markdown", "html", "xml", "dts", "gosum"};
  return std::find(kRepeat.begin(), kRepeat.end(), language) != kRepeat.end();
}

void EmptyBase(std::string_view path, std::string_view text,
               const PlacedDecl& ours, const PlacedDecl& theirs, Markers& mk,
               std::vector<Triple>& out) {
  const std::string_view nl = Newline(text);
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  for (bool crlf : {false, true}) {
    if (crlf && nl != "\n") continue;
    Triple t =
        NewTriple(crlf ? "empty-base-fill-crlf" : "empty-base-fill", path, "");
    const std::string o = mk.Ours(), th = mk.Theirs();
    std::string os = Insert(text, ours.at, Remark(ours.text, ours.marker, o));
    std::string ts =
        Insert(text, theirs.at, Remark(theirs.text, theirs.marker, th));
    if (crlf) {
      os = WithCRLF(os);
      ts = WithCRLF(ts);
    }
    t.ours = {std::move(os), {o}};
    t.theirs = {std::move(ts), {th}};
    t.form = Triple::Form{crlf ? "\r\n" : std::string(nl), bom, true};
    t.common = crlf ? WithCRLF(text) : std::string(text);
    out.push_back(std::move(t));
  }
}

// The empty line goes between the two lines that hold text nearest above
// theirs' place (past the blank lines right above it), where they stand at
// one depth (two entries, not a block's last line and its closer).
void EmptyLine(std::string_view path, std::string_view text,
               const PlacedDecl& ours, const PlacedDecl& theirs, Markers& mk,
               std::vector<Triple>& out) {
  const std::string_view nl = Newline(text);
  auto line_at = [&](size_t start) {
    return text.substr(start, LineEnd(text, start) - start);
  };
  auto blank = [&](std::string_view l) {
    return BlankLine(l.substr(0, l.size() - std::min(l.size(), nl.size())));
  };
  size_t n_start = theirs.at;
  do {
    if (n_start == 0) return;
    n_start = LineStart(text, n_start - 1);
  } while (blank(line_at(n_start)));
  if (n_start == 0) return;
  const size_t p_start = LineStart(text, n_start - 1);
  if (p_start == 0) return;
  const std::string_view p = line_at(p_start);
  const std::string_view n = line_at(n_start);
  auto indent = [](std::string_view l) {
    return l.substr(0, l.find_first_not_of(" \t"));
  };
  if (blank(p) || indent(p) != indent(n)) return;
  Triple t = NewTriple("empty-line-vs-insert", path, text);
  const std::string o = mk.Ours(), th = mk.Theirs();
  std::string os = Insert(text, theirs.at, Remark(ours.text, ours.marker, o));
  os = Insert(os, n_start, nl);
  t.ours = {std::move(os), {o}};
  t.theirs = {Insert(text, theirs.at, Remark(theirs.text, theirs.marker, th)),
              {th}};
  t.layout = {"\n" + std::string(p) + std::string(nl) + std::string(n)};
  out.push_back(std::move(t));
}

// Theirs' declaration takes ours' name and keeps its own marker elsewhere
// (a body that returns it), so that the two differ.
void OneNameTwice(std::string_view language, std::string_view path,
                  std::string_view text, const PlacedDecl& ours,
                  const PlacedDecl& theirs, Markers& mk,
                  std::vector<Triple>& out) {
  // Only where both sides add a declaration of one form (not a require
  // beside an exclude of one module).
  if (NamesRepeat(language) || Remark(ours.text, ours.marker, "{}") !=
                                   Remark(theirs.text, theirs.marker, "{}")) {
    return;
  }
  const std::string o = mk.Ours(), th = mk.Theirs();
  const std::string mine = Remark(ours.text, ours.marker, o);
  const std::string other =
      Remark(Remark(theirs.text, theirs.marker, o, true), theirs.marker, th);
  if (other.find(th) == std::string::npos || mine == other) return;
  Triple t = NewTriple("one-name-twice", path, text);
  t.ours = {Insert(text, ours.at, mine), {o}};
  t.theirs = {Insert(text, ours.at, other), {th}};
  t.refuse_only = true;
  out.push_back(std::move(t));
}

}  // namespace

std::vector<Triple> FillTriples(std::string_view language,
                                std::string_view path, std::string_view text,
                                const PlacedDecl& ours,
                                const PlacedDecl& theirs, Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n' || ours.marker.empty() ||
      theirs.marker.empty()) {
    return out;
  }
  EmptyBase(path, text, ours, theirs, mk, out);
  EmptyLine(path, text, ours, theirs, mk, out);
  OneNameTwice(language, path, text, ours, theirs, mk, out);
  return out;
}

}  // namespace vn::mergecorpus
