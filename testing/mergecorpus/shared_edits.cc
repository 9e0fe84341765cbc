#include "testing/mergecorpus/shared_edits.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/fill_edits.h"
#include "testing/mergecorpus/form_edits.h"
#include "testing/mergecorpus/order_edits.h"
#include "testing/mergecorpus/script_edits.h"
#include "testing/mergecorpus/shared_texts.h"

namespace vn::mergecorpus {
namespace {

// A template with every "{}" replaced by value, each of its lines indented
// and ended by nl.
std::string Fill(std::string_view tmpl, std::string_view value,
                 std::string_view indent, std::string_view nl) {
  std::string s;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl.substr(i, 2) == "{}") {
      s += value;
      ++i;
    } else {
      s += tmpl[i];
    }
  }
  std::string out;
  for (size_t pos = 0; pos <= s.size();) {
    size_t e = s.find('\n', pos);
    if (e == std::string::npos) e = s.size();
    out += std::string(indent) + s.substr(pos, e - pos) + std::string(nl);
    pos = e + 1;
  }
  return out;
}

// One whole-line insertion into the base.
struct Insertion {
  size_t at = 0;
  std::string text;
};

// The insertion that makes side from base, at a line start, when side is
// base with whole lines inserted at one place.
std::optional<Insertion> InsertionOf(std::string_view base,
                                     std::string_view side) {
  if (side.size() <= base.size()) return std::nullopt;
  size_t p = 0;
  while (p < base.size() && base[p] == side[p]) ++p;
  const size_t n = side.size() - base.size();
  for (size_t at : {LineStart(base, p), LineEnd(base, p)}) {
    if (side.substr(0, at) == base.substr(0, at) &&
        side.substr(at + n) == base.substr(at)) {
      return Insertion{at, std::string(side.substr(at, n))};
    }
  }
  return std::nullopt;
}

const Triple* Find(const std::vector<Triple>& made, std::string_view scenario) {
  for (const Triple& t : made) {
    if (t.scenario == scenario) return &t;
  }
  return nullptr;
}

std::string_view IndentOf(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return line.substr(0, n);
}

// The indentation of the first non-blank line at or after offset.
std::string IndentAt(std::string_view text, size_t offset) {
  for (size_t pos = LineStart(text, offset); pos < text.size();) {
    size_t e = LineEnd(text, pos);
    std::string_view l = text.substr(pos, e - pos);
    if (!BlankLine(l)) return std::string(IndentOf(l));
    pos = e;
  }
  return "";
}

// A line that belongs to the declaration below it: a comment, a doc line,
// an annotation, attribute or spec.
bool Attached(std::string_view line) {
  line.remove_prefix(IndentOf(line).size());
  for (std::string_view p : {"//", "/*", "* ", "*/", "#", "--", ";", "%", "(*",
                             "{-", "@", "-spec", "[", "!"}) {
    if (line.starts_with(p)) return true;
  }
  return false;
}

// Attached, as the language reads it: under comments_only, a line that
// opens with the language's own comment.
bool AttachedIn(const Texts& lang, std::string_view line) {
  if (!lang.comments_only) return Attached(line);
  line.remove_prefix(IndentOf(line).size());
  std::string_view opener = lang.comment.substr(0, lang.comment.find("{}"));
  while (opener.ends_with(' ')) opener.remove_suffix(1);
  return !opener.empty() && line.starts_with(opener);
}

// The chunk of the declaration's name on its first line that is not
// attached: the first word followed by "(" or by a blank and then "(", "=",
// "{", ":" or "<", or else the last word before a "{" or ":".
std::optional<std::pair<size_t, size_t>> NameIn(std::string_view chunk) {
  for (size_t pos = 0; pos < chunk.size();) {
    size_t e = LineEnd(chunk, pos);
    std::string_view l = chunk.substr(pos, e - pos);
    if (BlankLine(l) || Attached(l)) {
      pos = e;
      continue;
    }
    auto word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             (c >= '0' && c <= '9') || c == '_';
    };
    for (size_t i = 0; i < l.size();) {
      if (!word(l[i]) || (i > 0 && word(l[i - 1]))) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < l.size() && word(l[j])) ++j;
      size_t k = j;
      while (k < l.size() && l[k] == ' ') ++k;
      const bool digit = l[i] >= '0' && l[i] <= '9';
      if (!digit && k < l.size() &&
          std::string_view("(={:<").find(l[k]) != std::string_view::npos) {
        return std::make_pair(pos + i, pos + j);
      }
      i = j;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The verbatim regions of text: from an opener to its closer on a later
// line, as whole lines [first line start, end of the closer's line).
struct Region {
  size_t start = 0, end = 0;  // the region's own bytes
  size_t line_start = 0, line_end = 0;
};
// The next opener of a verbatim string that its own closer ends (a Go raw
// string's or a JavaScript template's "`") at or after from, a position in
// code: one inside a quoted string, a character literal or a comment opens
// nothing ("`\n" is an interpreted string of Go).
size_t NextQuoteOpener(std::string_view text, size_t from, char quote) {
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == quote) return i;
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c && text[i] != '\n'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) return i;
      ++i;
    }
  }
  return std::string_view::npos;
}

std::vector<Region> Verbatim(std::string_view text, const Texts& t) {
  std::vector<Region> out;
  for (const auto& [open, close] : t.verbatim) {
    const bool quote = open.size() == 1 && open == close;
    auto next = [&](size_t from) {
      return quote ? NextQuoteOpener(text, from, open[0])
                   : text.find(open, from);
    };
    for (size_t at = next(0); at != std::string_view::npos; at = next(at + 1)) {
      size_t body = at + open.size();
      size_t end;
      if (close == "\n") {  // a heredoc: the word after the opener
        size_t w = body;
        while (w < text.size() && (text[w] == '\'' || text[w] == '"')) ++w;
        size_t we = w;
        while (we < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[we])) ||
                text[we] == '_')) {
          ++we;
        }
        if (we == w) continue;
        const std::string word(text.substr(w, we - w));
        end = std::string_view::npos;
        for (size_t pos = LineEnd(text, at); pos < text.size();) {
          size_t e = LineEnd(text, pos);
          std::string_view l = text.substr(pos, e - pos);
          while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
            l.remove_suffix(1);
          }
          l.remove_prefix(IndentOf(l).size());
          if (l == word) {
            end = pos + IndentOf(text.substr(pos)).size() + word.size();
            break;
          }
          pos = e;
        }
        if (end == std::string_view::npos) continue;
      } else {
        size_t c = text.find(close, body);
        if (c == std::string_view::npos) continue;
        end = c + close.size();
      }
      if (text.substr(at, end - at).find('\n') == std::string_view::npos) {
        // On one line: nothing to move around it. Its closer opens nothing
        // (a closer that reads like the opener, a Go raw string's "`").
        at = end - 1;
        continue;
      }
      out.push_back({at, end, LineStart(text, at), LineEnd(text, end)});
      at = end;
    }
  }
  return out;
}

// The declarations at one depth: runs of lines that begin with a line of
// exactly that indentation after a blank line (or the file's start) and end
// before the blank lines that precede the next such line, or before a line
// less indented (the end of their container). A line inside verbatim text
// (a raw string's, a heredoc's) is text, not code: it neither begins nor
// ends a declaration, as a blank line in it separates none.
std::vector<std::pair<size_t, size_t>> Chunks(
    std::string_view text, std::string_view indent,
    const std::vector<Region>& verbatim) {
  std::vector<std::pair<size_t, size_t>> out;
  const auto lines = LinesOf(text);
  auto line = [&](size_t i) {
    return text.substr(lines[i].first, lines[i].second - lines[i].first);
  };
  auto in_verbatim = [&](size_t at) {
    return std::any_of(verbatim.begin(), verbatim.end(), [&](const Region& r) {
      return r.start < at && at <= r.end;
    });
  };
  constexpr size_t kNone = std::string_view::npos;
  size_t start = kNone;
  size_t last = 0;  // the end of the chunk's last non-blank line
  bool after_blank = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = line(i);
    if (in_verbatim(lines[i].first)) {
      if (start != kNone) last = lines[i].second;
      continue;
    }
    if (BlankLine(l)) {
      after_blank = true;
      continue;
    }
    std::string_view ind = IndentOf(l);
    if (start != kNone && ind.size() < indent.size()) {
      out.emplace_back(start, last);
      start = kNone;
    }
    if (after_blank && ind == indent) {
      if (start != kNone) out.emplace_back(start, last);
      start = lines[i].first;
    }
    last = lines[i].second;
    after_blank = false;
  }
  if (start != kNone) out.emplace_back(start, last);
  return out;
}

// A declaration that ours deletes or re-indents, and a line theirs adds at
// its edge: a comment right above it, or a comment or a statement right
// below its last line, at that line's depth. What theirs added belongs to
// the declaration: beside a deletion, taken as lines, it would join the
// declaration above or the container around.
void EdgeTriples(std::string_view path, std::string_view text,
                 const Texts& lang,
                 const std::vector<std::pair<size_t, size_t>>& chunks, Rng& rng,
                 Markers& mk, std::vector<Triple>& out) {
  if (lang.comment.empty() || chunks.size() < 2) return;
  const std::string nl(Newline(text));
  const size_t k = rng.Below(chunks.size());
  const auto [s, e] = chunks[k];
  if (e == 0 || text[e - 1] != '\n') return;
  const size_t cut_end =
      k + 1 < chunks.size() ? LineStart(text, chunks[k + 1].first) : e;
  const std::string head(IndentOf(text.substr(s)));
  const std::string last(IndentOf(text.substr(LineStart(text, e - 1))));
  std::string deleted(text);
  deleted.erase(s, cut_end - s);
  const std::pair<const char*, size_t> edges[] = {
      {"delete-vs-insert-above", s}, {"delete-vs-insert-below", e}};
  for (const auto& [scenario, at] : edges) {
    Triple t = NewTriple(scenario, path, text);
    const std::string th = mk.Theirs();
    t.ours = {deleted, {}};
    t.theirs = {
        Insert(text, at, Fill(lang.comment, th, at == s ? head : last, nl)),
        {th}};
    t.lines_only = true;
    t.refuse_only = true;
    out.push_back(std::move(t));
  }
  if (lang.container.empty() || !lang.container_indents ||
      lang.statement.empty()) {
    return;
  }
  const std::string chunk(text.substr(s, e - s));
  std::string body;
  for (auto [ls, le] : LinesOf(chunk)) {
    std::string_view l = std::string_view(chunk).substr(ls, le - ls);
    body += (BlankLine(l) ? "" : "    ") + std::string(l);
  }
  const std::string o = mk.Ours(), th = mk.Theirs();
  std::string wrapped = Fill(lang.container, o, head, nl) + body;
  if (!lang.container_end.empty()) {
    wrapped += Fill(lang.container_end, o, head, nl);
  }
  std::string reindented(text);
  reindented.replace(s, e - s, wrapped);
  Triple t = NewTriple("reindent-vs-insert-below", path, text);
  t.ours = {reindented, {o}};
  t.theirs = {Insert(text, e, Fill(lang.statement, th, last, nl)), {th}};
  t.lines_only = true;
  out.push_back(std::move(t));
}

}  // namespace

std::vector<Triple> SharedTriples(std::string_view language,
                                  std::string_view path, std::string_view text,
                                  const std::vector<Triple>& made, Rng& rng,
                                  Markers& mk) {
  std::vector<Triple> out;
  const Texts* lang = TextsOf(language);
  if (lang == nullptr || text.empty() || text.back() != '\n') return out;
  const std::string nl(Newline(text));
  const Triple* decls = Find(made, "insert-decls");
  std::optional<Insertion> od, td;
  if (decls != nullptr) {
    od = InsertionOf(text, decls->ours.text);
    td = InsertionOf(text, decls->theirs.text);
  }
  // A profile's marker in its text, replaced by another.
  auto remark = [](std::string s, const std::string& from,
                   const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
    return s;
  };
  auto added_of = [](const Side& s) {
    return s.added.empty() ? std::string() : s.added.front();
  };

  // Both add one key where ours added its entry, spelt two ways: only one
  // may stand.
  auto spell = [&](const Insertion& o, const Insertion& th,
                   const std::string& om, const std::string& tm) {
    const std::string a = remark(o.text, om, std::string(lang->spelling_a));
    const std::string b = remark(th.text, tm, std::string(lang->spelling_b));
    auto entry = [&](std::string_view s) {
      while (s.starts_with(nl)) s.remove_prefix(nl.size());
      s = s.substr(0, s.find(nl));
      s.remove_prefix(IndentOf(s).size());
      return std::string(s);
    };
    Triple t = NewTriple("two-spellings", path, text);
    t.ours = {Insert(text, o.at, a), {}};
    t.theirs = {Insert(text, o.at, b), {}};
    t.exclusive = {entry(a), entry(b)};
    out.push_back(std::move(t));
  };
  if (od && td) {
    const std::string om = added_of(decls->ours), tm = added_of(decls->theirs);
    // Both sides insert their declaration at ours' place.
    {
      Triple t = NewTriple("insert-at-one-spot", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      t.ours = {Insert(text, od->at, remark(od->text, om, o)), {o}};
      t.theirs = {Insert(text, od->at, remark(td->text, tm, th)), {th}};
      out.push_back(std::move(t));
    }
    // Theirs holds ours' insertion and one of its own: theirs, as it stands,
    // is the merge.
    {
      Triple t = NewTriple("descendant", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      const std::string mine = remark(od->text, om, o);
      const std::string other = remark(td->text, tm, th);
      const std::string both =
          td->at >= od->at ? Insert(Insert(text, td->at, other), od->at, mine)
                           : Insert(Insert(text, od->at, mine), td->at, other);
      t.ours = {Insert(text, od->at, mine), {o}};
      t.theirs = {both, {o, th}};
      t.want = both;
      out.push_back(std::move(t));
    }
    // Both insert between an attached line and the declaration below it, at
    // the depth of ours' declaration.
    const std::string depth = IndentAt(od->text, 0);
    // The first character of ours' declaration, past blank lines.
    const std::string_view first = [&] {
      const size_t at = od->text.find_first_not_of(" \t\r\n");
      return std::string_view(od->text).substr(at == std::string::npos ? 0 : at,
                                               1);
    }();
    std::vector<size_t> spots;
    const auto lines = LinesOf(text);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      std::string_view a =
          text.substr(lines[i].first, lines[i].second - lines[i].first);
      std::string_view b = text.substr(
          lines[i + 1].first, lines[i + 1].second - lines[i + 1].first);
      if (AttachedIn(*lang, a) && !AttachedIn(*lang, b) && !BlankLine(b) &&
          IndentOf(a) == depth && IndentOf(b) == depth &&
          (!lang->comments_only || b.starts_with(first))) {
        spots.push_back(lines[i + 1].first);
      }
    }
    if (!spots.empty()) {
      const size_t at = spots[rng.Below(spots.size())];
      // The declaration without the blank lines before it, one after it.
      auto bare = [&](std::string s) {
        while (s.starts_with(nl)) s.erase(0, nl.size());
        return s + nl;
      };
      Triple t = NewTriple("insert-under-attached", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      t.ours = {Insert(text, at, bare(remark(od->text, om, o))), {o}};
      t.theirs = {Insert(text, at, bare(remark(td->text, tm, th))), {th}};
      out.push_back(std::move(t));
    }
    if (!lang->angle_decl.empty() &&
        (language != "tsjs" || path.ends_with(".ts"))) {
      Triple t = NewTriple("decl-ending-in-angle", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      t.ours = {Insert(text, od->at, nl + Fill(lang->angle_decl, o, depth, nl)),
                {o}};
      t.theirs = {Insert(text, od->at, remark(td->text, tm, th)), {th}};
      out.push_back(std::move(t));
    }
    if (!lang->statement.empty()) {
      Triple t = NewTriple("statement-among-decls", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      t.ours = {Insert(text, od->at, nl + Fill(lang->statement, o, depth, nl)),
                {o}};
      t.theirs = {Insert(text, od->at, remark(td->text, tm, th)), {th}};
      out.push_back(std::move(t));
    }
    if (!lang->spelling_a.empty() && !lang->spell_in_body) {
      spell(*od, *td, om, tm);
    }
    // The file written with CRLF line ends and a byte-order mark.
    if (nl == "\n") {
      auto crlf = [](std::string_view s) {
        std::string o = "\xEF\xBB\xBF";
        for (char c : s) {
          if (c == '\n') o += '\r';
          o += c;
        }
        return o;
      };
      Triple t = NewTriple("crlf-bom", path, crlf(text));
      t.ours = {crlf(decls->ours.text), decls->ours.added};
      t.theirs = {crlf(decls->theirs.text), decls->theirs.added};
      out.push_back(std::move(t));
    }
  }

  // The declarations at the depth of ours' inserted one (or the file's top).
  const std::string depth = od ? IndentAt(od->text, 0) : std::string();
  const auto chunks = Chunks(text, depth, Verbatim(text, *lang));
  const Triple* bodies = Find(made, "edit-bodies");
  std::optional<Insertion> stmt;
  if (bodies != nullptr) stmt = InsertionOf(text, bodies->ours.text);
  if (stmt && lang->spell_in_body) {
    if (auto tstmt = InsertionOf(text, bodies->theirs.text)) {
      spell(*stmt, *tstmt, added_of(bodies->ours), added_of(bodies->theirs));
    }
  }
  if (stmt && chunks.size() >= 2) {
    const std::string sm = added_of(bodies->ours);
    size_t k = chunks.size();
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (chunks[i].first < stmt->at && stmt->at < chunks[i].second) k = i;
    }
    if (k < chunks.size()) {
      const auto [s, e] = chunks[k];
      const std::string chunk(text.substr(s, e - s));
      // Theirs edits the declaration; ours swaps it with a neighbour, or
      // moves it to the end.
      const size_t n = k + 1 < chunks.size() ? k + 1 : k - 1;
      const auto [ns, ne] = chunks[n];
      const std::string neighbour(text.substr(ns, ne - ns));
      std::string swapped(text);
      if (n > k) {
        swapped.replace(ns, ne - ns, chunk);
        swapped.replace(s, e - s, neighbour);
      } else {
        swapped.replace(s, e - s, neighbour);
        swapped.replace(ns, ne - ns, chunk);
      }
      std::string th = mk.Theirs();
      Triple r = NewTriple("reorder-vs-edit", path, text);
      r.ours = {swapped, {}};
      r.theirs = {Insert(text, stmt->at, remark(stmt->text, sm, th)), {th}};
      out.push_back(std::move(r));

      if (k + 1 < chunks.size()) {
        std::string moved(text);
        moved.erase(s, LineStart(text, chunks[k + 1].first) - s);
        moved += nl + chunk + (chunk.ends_with('\n') ? "" : nl);
        std::string th2 = mk.Theirs();
        Triple m = NewTriple("move-vs-edit", path, text);
        m.ours = {moved, {}};
        m.theirs = {Insert(text, stmt->at, remark(stmt->text, sm, th2)), {th2}};
        out.push_back(std::move(m));
      }
    }
  }
  if (chunks.size() >= 2) {
    const size_t k = rng.Below(chunks.size());
    const auto [s, e] = chunks[k];
    const std::string chunk(text.substr(s, e - s));
    const size_t cut_end =
        k + 1 < chunks.size() ? LineStart(text, chunks[k + 1].first) : e;
    if (!lang->container.empty()) {
      // Each side moves the declaration into a new container of its own.
      auto wrap = [&](const std::string& m) {
        std::string body = chunk;
        if (lang->container_indents) {
          std::string in;
          for (auto [ls, le] : LinesOf(body)) {
            std::string_view l = std::string_view(body).substr(ls, le - ls);
            in += (BlankLine(l) ? "" : "    ") + std::string(l);
          }
          body = in;
        }
        std::string wrapped = Fill(lang->container, m, depth, nl) + body;
        if (!lang->container_end.empty()) {
          wrapped += Fill(lang->container_end, m, depth, nl);
        }
        std::string moved(text);
        moved.replace(s, e - s, wrapped);
        return moved;
      };
      Triple t = NewTriple("move-into-containers", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      t.ours = {wrap(o), {o}};
      t.theirs = {wrap(th), {th}};
      out.push_back(std::move(t));
    }
    if (auto name = NameIn(chunk)) {
      std::string renamed(text);
      std::string th = mk.Theirs();
      renamed.replace(s + name->first, name->second - name->first, th);
      std::string deleted(text);
      deleted.erase(s, cut_end - s);
      Triple t = NewTriple("delete-vs-rename", path, text);
      t.ours = {deleted, {}};
      t.theirs = {renamed, {th}};
      t.refuse_only = true;
      out.push_back(std::move(t));
    }
  }

  // Comment lines right before and right after verbatim text.
  if (!lang->comment.empty()) {
    const std::vector<Region> regions = Verbatim(text, *lang);
    if (!regions.empty()) {
      const Region& r = regions[rng.Below(regions.size())];
      Triple t = NewTriple("near-verbatim", path, text);
      std::string o = mk.Ours(), th = mk.Theirs();
      const std::string indent(IndentOf(text.substr(r.line_start)));
      t.ours = {Insert(text, r.line_start, Fill(lang->comment, o, indent, nl)),
                {o}};
      t.theirs = {Insert(text, r.line_end, Fill(lang->comment, th, indent, nl)),
                  {th}};
      t.kept = {std::string(text.substr(r.start, r.end - r.start))};
      out.push_back(std::move(t));
    }
  }

  // The kinds of form_edits.h come last, so that their choices leave those
  // of the kinds above as they were.
  if (od && td) {
    for (Triple& t : FormTriples(language, path, text, *decls, rng)) {
      out.push_back(std::move(t));
    }
    const std::string om = added_of(decls->ours), tm = added_of(decls->theirs);
    LiteralPlace place{chunks, depth};
    place.ours_marker = mk.Ours();
    place.ours_decl = remark(od->text, om, place.ours_marker);
    place.theirs_marker = mk.Theirs();
    place.theirs_decl = remark(td->text, tm, place.theirs_marker);
    place.body_decl = remark(od->text, om, mk.Ours());
    for (Triple& t : LiteralTriples(language, path, text, place, rng, mk)) {
      out.push_back(std::move(t));
    }
  }
  EdgeTriples(path, text, *lang, chunks, rng, mk, out);
  if (od && td) {
    const PlacedDecl o{od->at, od->text, added_of(decls->ours)};
    const PlacedDecl th{td->at, td->text, added_of(decls->theirs)};
    for (Triple& t : FillTriples(language, path, text, o, th, mk)) {
      out.push_back(std::move(t));
    }
    for (Triple& t : OrderTriples(language, path, text, o, mk)) {
      out.push_back(std::move(t));
    }
  }
  return out;
}

}  // namespace vn::mergecorpus
