// The C# file split: a header (banner comments, nullable and pragma lines),
// the using region, an optional file-scoped namespace and the body of keyed
// declarations, with the flags of every situation that makes restructuring
// unsafe; and the merge of the using regions.
#include <algorithm>
#include <unordered_map>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/c_java_csharp/csharp.h"

namespace vn::merge::csharp {
namespace {

using jc::Region;
using jc::Tok;
using jc::Token;
using jc::Tokens;

// Finds the first semicolon outside brackets and returns its token index. For `using X` followed
// by `class A {}` the braces open and close, no semicolon comes, and the nullopt makes the whole
// split fail.
std::optional<size_t> UsingEnd(const Tokens& t, size_t i, size_t n) {
  int depth = 0;
  for (size_t k = i; k < n; ++k) {
    const Token& x = t[k];
    if (x.kind != Tok::kPunct) continue;
    if (x.text == "(" || x.text == "[" || x.text == "{") {
      ++depth;
    } else if (x.text == ")" || x.text == "]" || x.text == "}") {
      --depth;
    } else if (depth == 0 && x.text == ";") {
      return k;
    }
  }
  return std::nullopt;
}

// Reads the directive whose first token is k; the tokens from a up to k are the comments above it
// and become its doc. The parts are taken in the order global, static, alias, target, and *semi is
// written on success alone.
std::optional<UsingSpec> ParseUsing(const Region& r, const Tokens& t, size_t k,
                                    size_t a, size_t n, size_t* semi) {
  std::optional<size_t> s = UsingEnd(t, k, n);
  if (!s) return std::nullopt;
  UsingSpec u;
  if (a < k) {
    u.doc = TrimSourceSpace(r.text.substr(
        t[a].start, static_cast<size_t>(t[k - 1].end - t[a].start)));
  }
  size_t i = k;
  if (t[i].Word("global")) {
    u.is_global = true;
    ++i;
  }
  if (i >= *s || !t[i].Word("using")) return std::nullopt;
  i = jc::SkipComments(t, i + 1, *s);
  if (i < *s && t[i].Word("static")) {
    u.is_static = true;
    i = jc::SkipComments(t, i + 1, *s);
  }
  if (i + 1 < *s && t[i].Ident() && t[i + 1].Punct("=")) {
    u.alias = std::string(t[i].text);
    i += 2;
  }
  u.target = jc::Normalize(t, i, *s, true);
  if (u.target.empty()) return std::nullopt;
  *semi = *s;
  return u;
}

// C# wants global using directives ahead of the others, hence the 10 added to a plain one: a
// global alias ranks 3, `using System;` 10, `using Zed;` 11 and a plain static 12.
int Rank(const UsingSpec& u) {
  int r;
  if (!u.alias.empty()) {
    r = 3;
  } else if (u.is_static) {
    r = 2;
  } else if (u.target == "System" || u.target.starts_with("System.")) {
    r = 0;
  } else {
    r = 1;
  }
  return u.is_global ? r : r + 10;
}

}  // namespace

std::string UsingSpec::Key() const {
  std::string k;
  if (is_global) k += "global:";
  if (is_static) k += "static:";
  if (!alias.empty()) k += alias + "=";
  return k + target;
}

// Tells a directive from a statement: `using (` and `using var` belong to code. A bare `using` as
// the last token counts as a start, so that ParseFile looks for its semicolon, finds none and
// fails.
bool IsUsingStart(const Tokens& t, size_t i, size_t n) {
  if (i >= n || !t[i].Ident()) return false;
  if (t[i].text == "global") return i + 1 < n && t[i + 1].Word("using");
  if (t[i].text != "using") return false;
  if (i + 1 >= n) return true;
  return !t[i + 1].Punct("(") && !t[i + 1].Word("var");
}

std::optional<ParsedFile> ParseFile(std::string_view src) {
  std::optional<Tokens> toks = jc::Lex(src, true);
  if (!toks) return std::nullopt;
  return ParseFile(src, std::move(*toks));
}

Reading ReadBase(std::string_view src) {
  return jc::ReadLexed<ParsedFile>(src, true, [](std::string_view s, Tokens t) {
    return ParseFile(s, std::move(t));
  });
}

// Fails in two degrees. nullopt means that the using region could not be taken apart; body_preproc
// means that it could, so header and usings stand, but the declarations could not and decls stays
// empty.
std::optional<ParsedFile> ParseFile(std::string_view src, Tokens toks) {
  ParsedFile f;
  f.src = src;
  f.toks = std::move(toks);
  // t has to name f.toks, as toks has been moved from.
  const Tokens& t = f.toks;
  const size_t n = t.size();
  Region r{src, 0, static_cast<int>(src.size())};
  int header_end = 0;
  size_t i = 0;
  while (i < n) {
    if (t[i].Dir("nullable") || t[i].Dir("pragma")) {
      header_end = r.LineEnd(t[i].end);
      ++i;
      continue;
    }
    if (!t[i].Comment()) break;
    // A run of comments joins the header when a blank line, a directive or the end of the file
    // follows it. `// note` right above `using A;` ends the header instead and is left for that
    // directive.
    size_t last = i;
    while (last + 1 < n && t[last + 1].Comment() &&
           !r.BlankBetween(t[last].end, t[last + 1].start)) {
      ++last;
    }
    bool joins = last + 1 >= n || t[last + 1].kind == Tok::kDirective ||
                 r.BlankBetween(t[last].end, t[last + 1].start);
    if (!joins) break;
    header_end = r.LineEnd(t[last].end);
    i = last + 1;
  }
  const size_t after_header = i;
  bool structural = false;
  std::optional<size_t> last_semi;
  // A first pass that parses nothing: it finds the semicolon of the last using and notes
  // structural directives up to the first other token, including those below the last using.
  for (size_t k = after_header; k < n;) {
    const Token& x = t[k];
    if (x.Comment()) {
      ++k;
      continue;
    }
    if (x.kind == Tok::kDirective) {
      structural = structural || IsStructural(x);
      ++k;
      continue;
    }
    if (!IsUsingStart(t, k, n)) break;
    std::optional<size_t> s = UsingEnd(t, k, n);
    if (!s) return std::nullopt;
    last_semi = s;
    k = *s + 1;
  }
  f.using_start = f.using_end = f.body_offset = header_end;
  size_t body_tok = after_header;
  // The region becomes one piece of text. Closing directives right after the last using are drawn
  // in, so that an `#endif` under the usings stays with the `#if` above them.
  if (last_semi && structural) {
    size_t last_in = *last_semi;
    for (size_t k = last_in + 1; k < n; ++k) {
      if (t[k].Comment()) continue;
      if (!t[k].Dir("endif") && !t[k].Dir("endregion")) break;
      last_in = k;
    }
    f.usings_as_text = f.has_usings = true;
    f.using_start = after_header < n ? t[after_header].start : header_end;
    f.using_end = r.LineEnd(t[last_in].end);
    f.body_offset = f.using_end;
    body_tok = last_in + 1;
  } else if (last_semi) {
    size_t cursor = after_header;
    while (cursor <= *last_semi) {
      size_t k = jc::SkipComments(t, cursor, n);
      if (k > *last_semi) break;
      size_t a = jc::AttachedStart(r, t, k, cursor);
      // A detached comment between two directives would belong to neither, so the split fails.
      // Ahead of the first directive it is allowed, since header_end then moves down to
      // using_start and takes it in.
      if (f.has_usings && a > cursor) return std::nullopt;
      if (!IsUsingStart(t, k, n)) return std::nullopt;
      size_t semi = 0;
      std::optional<UsingSpec> u = ParseUsing(r, t, k, a, n, &semi);
      if (!u) return std::nullopt;
      // A comment inside the directive could be lost if the line were written again from its
      // parts.
      for (size_t j = k; j < semi; ++j) {
        if (t[j].Comment()) f.usings_as_text = true;
      }
      int line_end = r.LineEnd(t[semi].end);
      cursor = semi + 1;
      if (cursor < n && t[cursor].Comment() && t[cursor].start < line_end) {
        u->comment = TrimSourceSpace(t[cursor].text);
        // A block comment that runs on stays whole with its directive.
        line_end = std::max(line_end, r.LineEnd(t[cursor].end));
        ++cursor;
      }
      // Code after a directive on its line would be cut off the body.
      if (cursor < n && t[cursor].start < line_end) return std::nullopt;
      if (!f.has_usings) {
        f.has_usings = true;
        f.using_start = t[a].start;
        header_end = f.using_start;
      }
      f.using_end = line_end;
      f.usings.push_back(std::move(*u));
    }
    f.body_offset = f.using_end;
    body_tok = cursor;
  }
  f.header = src.substr(0, header_end);
  if (f.has_usings) {
    f.using_raw = src.substr(f.using_start, f.using_end - f.using_start);
  }
  for (size_t k = body_tok; k < n; ++k) {
    if (IsStructural(t[k])) {
      f.body_preproc = true;
      return f;
    }
  }
  size_t first = jc::SkipComments(t, body_tok, n);
  if (first < n && t[first].Word("namespace")) {
    std::optional<NamespaceHeader> h = ProbeNamespaceHeader(t, first, n);
    // Just the semicolon form is taken off here, together with the comments above it, since the
    // raw text starts at body_tok. A namespace with braces stays for ParseDecls as a declaration.
    if (h && h->semicolon) {
      f.file_ns = h->name;
      int from = t[body_tok].start;
      int line_end = r.LineEnd(t[h->end].end);
      body_tok = h->end + 1;
      if (body_tok < n && t[body_tok].Comment() &&
          t[body_tok].start < line_end) {
        line_end = std::max(line_end, r.LineEnd(t[body_tok].end));
        ++body_tok;
      }
      if (body_tok < n && t[body_tok].start < line_end) {
        f.body_preproc = true;  // a declaration on the namespace's line
        return f;
      }
      f.file_ns_raw = src.substr(from, line_end - from);
    }
  }
  Region body{src, f.body_offset, static_cast<int>(src.size())};
  std::optional<DeclList> decls =
      ParseDecls(body, t, body_tok, n, !f.file_ns.empty());
  if (!decls) {
    f.body_preproc = true;
    return f;
  }
  f.decls = std::move(decls->decls);
  f.post_using = decls->leading;
  f.unattached = decls->unattached;
  f.dup_keys = decls->dup_keys;
  return f;
}

std::optional<std::string> MergeUsings(const ParsedFile& b, const ParsedFile& o,
                                       const ParsedFile& t) {
  if (b.usings_as_text || o.usings_as_text || t.usings_as_text) {
    return ChooseByNormalForm(b.using_raw, o.using_raw, t.using_raw);
  }
  // Ours is kept byte for byte when theirs changed nothing or when both sides made the same
  // change.
  if (cfamily::SameDirectives(o.usings, t.usings) ||
      cfamily::SameDirectives(b.usings, t.usings)) {
    return std::string(o.using_raw);
  }
  if (cfamily::SameDirectives(b.usings, o.usings)) {
    return std::string(t.using_raw);
  }
  using Map = cfamily::DirectiveMap<UsingSpec>;
  std::optional<Map> bm = cfamily::IndexDirectives(b.usings);
  std::optional<Map> om = cfamily::IndexDirectives(o.usings);
  std::optional<Map> tm = cfamily::IndexDirectives(t.usings);
  if (!bm || !om || !tm) return std::nullopt;
  std::optional<Map> chosen =
      cfamily::ChooseDirectives(b.usings, o.usings, t.usings, *bm, *om, *tm);
  if (!chosen) return std::nullopt;
  std::vector<const UsingSpec*> merged;
  std::unordered_map<std::string, std::string> alias_target, target_alias;
  for (const auto& [key, spec] : *chosen) {
    merged.push_back(spec);
    if (spec->alias.empty()) continue;
    // Two maps are needed: the first catches `C` bound to both System.Text and System.Collections,
    // the second catches one target under two aliases. Either refuses the merge.
    auto [a, fresh_a] = alias_target.emplace(spec->alias, spec->target);
    auto [b2, fresh_t] = target_alias.emplace(spec->target, spec->alias);
    if ((!fresh_a && a->second != spec->target) ||
        (!fresh_t && b2->second != spec->alias)) {
      return std::nullopt;
    }
  }
  // Text merged by lines is tried before the sorted list, as it can keep groups apart. The
  // callback reads a text back and accepts it only if the using region spans it to the last byte,
  // with no declaration or namespace.
  if (std::optional<std::string> lines = cfamily::LineMergedDirectives(
          b.using_raw, o.using_raw, t.using_raw, *chosen,
          [](std::string_view text) -> std::optional<std::vector<UsingSpec>> {
            std::optional<ParsedFile> f = ParseFile(text);
            if (!f || f->usings_as_text || !f->decls.empty() ||
                !f->file_ns.empty() || f->using_raw != text) {
              return std::nullopt;
            }
            return std::move(f->usings);
          })) {
    return lines;
  }
  // The fallback writes one sorted list, and blank lines between groups are not kept. System, Zed,
  // Alpha and System.IO come out as System, System.IO, Alpha, Zed.
  std::sort(merged.begin(), merged.end(),
            [](const UsingSpec* x, const UsingSpec* y) {
              int rx = Rank(*x), ry = Rank(*y);
              if (rx != ry) return rx < ry;
              if (x->alias != y->alias) return x->alias < y->alias;
              return x->target < y->target;
            });
  std::string out;
  for (const UsingSpec* s : merged) {
    if (!s->doc.empty()) {
      out.append(s->doc);
      out += '\n';
    }
    if (s->is_global) out += "global ";
    out += "using ";
    if (s->is_static) out += "static ";
    if (!s->alias.empty()) out += s->alias + " = ";
    out += s->target;
    out += ';';
    if (!s->comment.empty()) {
      out += ' ';
      out.append(s->comment);
    }
    out += '\n';
  }
  return out;
}

}  // namespace vn::merge::csharp
