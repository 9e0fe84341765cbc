// The C and C++ file split: an include guard peeled off, then a header, an
// include region and a body of keyed declarations, with the flags of every
// preprocessor situation that makes restructuring unsafe; and the merge of
// the include regions.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/c_java_csharp/c_family.h"
#include "contracts/merge/kinds/c_java_csharp/cpp.h"
#include "core/strings/strings.h"

namespace vn::merge::cpp {
namespace {

bool IsSimpleIdent(std::string_view s) {
  if (s.empty()) return false;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (c >= '0' && c <= '9');
  };
  if (s[0] >= '0' && s[0] <= '9') return false;
  return std::all_of(s.begin(), s.end(), word);
}

// A directive's text before its first comment.
std::string_view StripLineComment(std::string_view s) {
  // The two cuts in turn leave the text before whichever marker comes first, even for a "//"
  // inside a block comment.
  size_t c = s.find("//");
  if (c != std::string_view::npos) s = s.substr(0, c);
  c = s.find("/*");
  if (c != std::string_view::npos) s = s.substr(0, c);
  return s;
}

// The directive's text without its comments, "#" and name: "A_H" of
// "#ifndef A_H // guard".
std::string_view DirectiveRest(const Token& t, std::string_view word) {
  std::string_view s = strings::TrimASCIISpace(StripLineComment(t.text));
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  s = strings::TrimASCIISpace(s);
  // This is only a prefix test, so callers check the directive's name with Dir first. An empty
  // result means either that the word is absent or that nothing follows it.
  if (!s.starts_with(word)) return {};
  return strings::TrimASCIISpace(s.substr(word.size()));
}

// Gives the macro name of "#ifndef A_H", "#if !defined(A_H)" or "#if !defined A_H", and an empty
// view for anything else.
std::string_view IfndefGuardName(const Token& t) {
  if (t.Dir("ifndef")) {
    std::string_view n = DirectiveRest(t, "ifndef");
    return IsSimpleIdent(n) ? n : std::string_view();
  }
  if (t.Dir("if")) {
    std::string_view n = DirectiveRest(t, "if");
    if (!n.starts_with("!defined")) return {};
    n = strings::TrimASCIISpace(n.substr(8));
    if (n.starts_with("(") && n.ends_with(")")) {
      n = strings::TrimASCIISpace(n.substr(1, n.size() - 2));
    }
    // "#if !defined(A) && !defined(B)" also starts and ends with parentheses, but what is left,
    // "A) && !defined(B", is no identifier, so a compound condition is refused here.
    return IsSimpleIdent(n) ? n : std::string_view();
  }
  return {};
}

// Accepts "#define A_H" and "#define A_H 1" for the name A_H. Any other value makes it an ordinary
// macro rather than a guard.
bool DefinesGuard(const Token& t, std::string_view name) {
  if (!t.Dir("define")) return false;
  std::string_view s = DirectiveRest(t, "define");
  // Takes the first blank-separated word off s and returns it, so each call changes what the next
  // one and s.empty() see.
  auto field = [&s]() {
    size_t i = 0;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    std::string_view f = s.substr(0, i);
    s = strings::TrimASCIISpace(s.substr(i));
    return f;
  };
  if (field() != name) return false;
  if (s.empty()) return true;
  return field() == "1" && s.empty();
}

bool IsPragmaOnce(const Token& t) {
  return t.Dir("pragma") && DirectiveRest(t, "pragma") == "once";
}

// Takes the end of one token and the start of the next. Line comments and directives end before
// their line feed, so neighbouring lines have one in the gap and a blank line makes it two.
bool BlankBetween(std::string_view src, int a, int b) {
  std::string_view gap = src.substr(a, static_cast<size_t>(b - a));
  return std::count(gap.begin(), gap.end(), '\n') >= 2;
}

std::optional<IncludeSpec> ParseIncludeLine(const Token& t) {
  std::string_view s = DirectiveRest(t, "include");
  // Works on the text with its comments kept, because the trailing comment is stored in the spec
  // and a target such as "a//b.h" must not be cut at the slashes.
  std::string_view raw = strings::TrimASCIISpace(t.text);
  if (!raw.empty() && raw[0] == '#') raw.remove_prefix(1);
  raw = strings::TrimASCIISpace(raw);
  if (!raw.starts_with("include")) return std::nullopt;
  s = strings::TrimASCIISpace(raw.substr(7));
  // The shortest form is a delimiter, one character and a delimiter. An include through a macro
  // has no delimiter and gives nullopt.
  if (s.size() < 3 || (s[0] != '<' && s[0] != '"')) return std::nullopt;
  IncludeSpec spec;
  spec.is_system = s[0] == '<';
  size_t close = s.find(spec.is_system ? '>' : '"', 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  spec.target = s.substr(1, close - 1);
  std::string_view rest = strings::TrimASCIISpace(s.substr(close + 1));
  if (!rest.empty() && !rest.starts_with("//") && !rest.starts_with("/*")) {
    return std::nullopt;
  }
  spec.comment = rest;
  return spec;
}

// Directives that carry state or conditions. ParseFile will not take the includes apart when one
// of these stands before the last of them.
bool IsSetDirective(const Token& t) {
  static constexpr std::string_view kSet[] = {
      "if",     "ifdef", "ifndef", "elif",  "else",  "endif",
      "define", "undef", "line",   "error", "pragma"};
  for (std::string_view n : kSet) {
    if (t.Dir(n)) return true;
  }
  return false;
}

}  // namespace

// The delimiters are part of the key, so <a.h> and "a.h" count as two different includes.
std::string IncludeSpec::Key() const {
  std::string k(is_system ? "<" : "\"");
  k.append(target);
  k.push_back(is_system ? '>' : '"');
  return k;
}

// Returns nullopt only when the source does not lex or its conditionals do not balance. A file
// without a recognised guard still succeeds, with all of src as inner.
std::optional<Guard> UnwrapGuard(std::string_view src) {
  std::optional<Tokens> lexed = Lex(src);
  if (!lexed) return std::nullopt;
  Tokens& toks = *lexed;
  Guard g;
  g.inner = src;
  // Moves both the tokens and g away, so it may only be called as part of a return.
  auto no_guard = [&]() {
    g.inner_toks = std::move(toks);
    return std::optional<Guard>(std::move(g));
  };
  size_t n = toks.size();
  size_t open = 0;
  while (open < n && toks[open].Comment()) ++open;
  if (open >= n) return no_guard();
  std::string_view name = IfndefGuardName(toks[open]);
  if (name.empty()) return no_guard();
  size_t def = open + 1;
  while (def < n && toks[def].Comment()) ++def;
  if (def >= n || !DefinesGuard(toks[def], name)) return no_guard();
  size_t close = n - 1;
  while (close > def && toks[close].Comment()) --close;
  if (close <= def || !toks[close].Dir("endif")) return no_guard();
  int depth = 1;
  for (size_t k = open + 1; k <= close; ++k) {
    const Token& t = toks[k];
    if (t.kind != Tok::kDirective) continue;
    if (t.Dir("if") || t.Dir("ifdef") || t.Dir("ifndef")) {
      ++depth;
    } else if ((t.Dir("elif") || t.Dir("else")) && depth == 1) {
      // An alternative branch at the guard's own level means the condition chooses between two
      // contents, so it is not a plain include guard.
      return no_guard();
    } else if (t.Dir("endif")) {
      // The opening conditional closed before the last "#endif", so it covers only part of the
      // file and cannot be peeled off.
      if (depth == 1 && k != close) return no_guard();
      --depth;
    }
  }
  // With "#ifndef A", "#define A", "#if X" and one "#endif", depth goes 1, 2, 1 and ends at 1: a
  // conditional is left open, and the whole file is refused.
  if (depth != 0) return std::nullopt;
  Region whole{src, 0, static_cast<int>(src.size())};
  int prefix_end = whole.LineEnd(toks[def].end);
  int suffix_start = toks[close].start;
  while (suffix_start > 0 && src[suffix_start - 1] != '\n') --suffix_start;
  // Keeps the length of inner from going below zero. Prefix, inner and suffix always join up to
  // src again.
  suffix_start = std::max(suffix_start, prefix_end);
  g.found = true;
  g.name = name;
  g.prefix = src.substr(0, prefix_end);
  g.inner = src.substr(prefix_end, suffix_start - prefix_end);
  g.suffix = src.substr(suffix_start);
  for (size_t k = def + 1; k < close; ++k) {
    Token t = toks[k];
    if (t.start < prefix_end || t.end > suffix_start) continue;
    // Offsets become relative to inner: with prefix_end 30, a token at 50 moves to 20. This lets
    // the tokens be used with inner without lexing it again.
    t.start -= prefix_end;
    t.end -= prefix_end;
    g.inner_toks.push_back(t);
  }
  return g;
}

std::optional<ParsedFile> ParseFile(std::string_view src) {
  std::optional<Tokens> toks = Lex(src);
  if (!toks) return std::nullopt;
  return ParseFile(src, std::move(*toks));
}

// The tokens' offsets must refer to src, which f keeps as a view. A nullopt means the layout is
// refused; lesser problems are reported through flags on a file that is otherwise filled in.
std::optional<ParsedFile> ParseFile(std::string_view src, Tokens toks) {
  ParsedFile f;
  f.src = src;
  f.toks = std::move(toks);
  const Tokens& t = f.toks;
  const size_t n = t.size();
  Region whole{src, 0, static_cast<int>(src.size())};
  int header_end = 0;
  size_t i = 0;
  while (i < n) {
    if (IsPragmaOnce(t[i])) {
      header_end = whole.LineEnd(t[i].end);
      ++i;
      continue;
    }
    if (!t[i].Comment()) break;
    // Comments with no blank line between them are taken as one block, which goes to the header as
    // a whole or not at all.
    size_t last = i;
    while (last + 1 < n && t[last + 1].Comment() &&
           !BlankBetween(src, t[last].end, t[last + 1].start)) {
      ++last;
    }
    bool joins = last + 1 >= n || IsPragmaOnce(t[last + 1]) ||
                 BlankBetween(src, t[last].end, t[last + 1].start);
    // A block directly above something else documents it. Leaving i at its first comment lets the
    // include loop or ParseDecls pick it up.
    if (!joins) break;
    header_end = whole.LineEnd(t[last].end);
    i = last + 1;
  }
  const size_t after_header = i;
  // The directives before the first code token.
  std::optional<size_t> first_inc, last_inc, first_set;
  size_t code = after_header;
  for (; code < n; ++code) {
    const Token& x = t[code];
    if (x.Comment()) continue;
    if (x.kind != Tok::kDirective) break;
    if (x.Dir("include")) {
      if (!first_inc) first_inc = code;
      last_inc = code;
    } else if (!first_set && IsSetDirective(x)) {
      first_set = code;
    }
  }
  size_t body_tok = after_header;
  f.include_start = f.include_end = f.body_offset = header_end;
  for (size_t k = code; k < n; ++k) {
    // An include after the first code token belongs to no single include region, so the file is
    // refused.
    if (t[k].Dir("include")) return std::nullopt;
  }
  // A "#define" after the last include does no harm here; one before it could affect what the
  // includes mean, and sends the file to the other branch.
  if (last_inc && (!first_set || *first_set > *last_inc)) {
    size_t cursor = after_header;
    bool recorded = false;
    while (cursor <= *last_inc) {
      size_t k = cursor;
      while (k < n && t[k].Comment()) ++k;
      // Reached when a directive that is neither an include nor in IsSetDirective's list stands
      // among the includes.
      if (k >= n || !t[k].Dir("include")) return std::nullopt;
      size_t a = k;
      // Walks back over the comments attached to this include, stopping at a blank line or at the
      // previous include.
      while (a > cursor && t[a - 1].Comment() &&
             !BlankBetween(src, t[a - 1].end, t[a].start)) {
        --a;
      }
      // A comment set apart by a blank line belongs to no include and would be lost if the region
      // were rebuilt. Before the first include this is no problem, because such comments fall into
      // the header.
      if (recorded && a > cursor) f.unsafe_includes = true;
      std::optional<IncludeSpec> spec = ParseIncludeLine(t[k]);
      cursor = k + 1;
      if (!spec) {
        f.unsafe_includes = true;
        continue;
      }
      if (a < k) {
        spec->doc = strings::TrimASCIISpace(
            src.substr(t[a].start, t[k - 1].end - t[a].start));
      }
      if (!recorded) {
        recorded = true;
        f.has_includes = true;
        f.include_start = t[a].start;
        f.system_first = spec->is_system;
        header_end = f.include_start;
      }
      f.include_end = whole.LineEnd(t[k].end);
      f.includes.push_back(*spec);
    }
    if (recorded) {
      f.include_raw =
          src.substr(f.include_start, f.include_end - f.include_start);
      f.body_offset = f.include_end;
    }
    body_tok = *last_inc + 1;
  } else if (last_inc) {
    size_t last_in = *last_inc;
    // Takes in the "#endif" lines that close conditionals around the includes. For "#ifdef X",
    // "#include <a>", "#endif" the last include is token 1, last_in becomes 2, and the region
    // covers all three lines.
    for (size_t k = last_in + 1; k < n; ++k) {
      if (t[k].Comment()) continue;
      if (!t[k].Dir("endif")) break;
      last_in = k;
    }
    // The region is kept as raw text only and includes stays empty, so MergeIncludes must treat it
    // as a block.
    f.unsafe_includes = true;
    f.has_includes = true;
    f.include_start = t[std::min(*first_inc, *first_set)].start;
    f.include_end = whole.LineEnd(t[last_in].end);
    f.include_raw =
        src.substr(f.include_start, f.include_end - f.include_start);
    f.body_offset = f.include_end;
    header_end = f.include_start;
    body_tok = last_in + 1;
  }
  for (size_t k = body_tok; k < n && !f.body_preproc; ++k) {
    f.body_preproc = t[k].kind == Tok::kDirective;
  }
  f.header = src.substr(0, header_end);
  if (!f.has_includes) {
    f.include_start = f.include_end = header_end;
    if (!last_inc) f.body_offset = header_end;
  }
  // No declarations are parsed when the body holds a directive, so an empty decls means an empty
  // body only if body_preproc and decls_failed are both false.
  if (f.body_preproc) return f;
  Region body{src, f.body_offset, static_cast<int>(src.size())};
  std::optional<DeclList> decls = ParseDecls(body, t, body_tok, n);
  if (!decls) {
    f.decls_failed = true;
    return f;
  }
  f.decls = std::move(decls->decls);
  f.post_include = decls->leading;
  f.unattached = decls->unattached;
  f.dup_keys = decls->dup_keys;
  return f;
}

namespace {

using IncludeMap = cfamily::DirectiveMap<IncludeSpec>;

// Writes the include in one fixed layout: its doc on the lines above, then the directive, then the
// trailing comment after one space.
void WriteInclude(std::string& out, const IncludeSpec& s) {
  if (!s.doc.empty()) {
    out.append(s.doc);
    out.push_back('\n');
  }
  out.append("#include ");
  out.append(s.Key());
  if (!s.comment.empty()) {
    out.push_back(' ');
    out.append(s.comment);
  }
  out.push_back('\n');
}

// The merged includes of one group (system or local) in order: sorted when
// base kept the group sorted, else base's order with each side's additions
// after the include they followed on that side; nullopt when that order is
// ambiguous (both sides add at one place, or a side reorders base's).
std::optional<std::vector<const IncludeSpec*>> OrderGroup(
    bool system, const ParsedFile& b, const ParsedFile& o, const ParsedFile& t,
    const IncludeMap& chosen) {
  // These point into b.includes, and the results point to what chosen refers to, so both must
  // outlive the returned vector.
  std::vector<const IncludeSpec*> base;
  for (const IncludeSpec& s : b.includes) {
    if (s.is_system == system) base.push_back(&s);
  }
  std::vector<const IncludeSpec*> out;
  // A group with no include or just one in base counts as sorted, so a group that is new on the
  // sides comes out sorted by target.
  bool sorted = std::is_sorted(base.begin(), base.end(),
                               [](const IncludeSpec* x, const IncludeSpec* y) {
                                 return x->target < y->target;
                               });
  if (sorted) {
    for (const auto& [key, spec] : chosen) {
      if (spec->is_system == system) out.push_back(spec);
    }
    std::sort(out.begin(), out.end(),
              [](const IncludeSpec* x, const IncludeSpec* y) {
                return x->target < y->target;
              });
    return out;
  }
  std::unordered_map<std::string, size_t> base_pos;
  for (size_t i = 0; i < base.size(); ++i) base_pos.emplace(base[i]->Key(), i);
  using Gaps = std::vector<std::vector<std::string>>;
  // Slot g of the result holds what a side added before base[g], and the last slot what follows
  // them all. With base z, a and a side z, m, a, last is 0 at m, so m goes into slot 1.
  auto gaps_of = [&](const ParsedFile& side) -> std::optional<Gaps> {
    Gaps gaps(base.size() + 1);
    long last = -1;
    for (const IncludeSpec& s : side.includes) {
      if (s.is_system != system) continue;
      std::string key = s.Key();
      auto it = base_pos.find(key);
      if (it != base_pos.end()) {
        // The side has put base's includes in another order, so positions relative to base no
        // longer mean anything.
        if (static_cast<long>(it->second) < last) return std::nullopt;
        last = static_cast<long>(it->second);
      } else if (chosen.contains(key)) {
        gaps[last + 1].push_back(std::move(key));
      }
    }
    return gaps;
  };
  std::optional<Gaps> og = gaps_of(o);
  std::optional<Gaps> tg = gaps_of(t);
  if (!og || !tg) return std::nullopt;
  std::unordered_map<std::string, size_t> placed;
  for (size_t g = 0; g <= base.size(); ++g) {
    const std::vector<std::string>& mine = (*og)[g];
    const std::vector<std::string>& other = (*tg)[g];
    // Two different sets of additions in one slot have no defined order between them. Equal lists
    // are fine and are written once.
    if (!mine.empty() && !other.empty() && mine != other) return std::nullopt;
    for (const std::string& k : mine.empty() ? other : mine) {
      // Fails when a key already has a slot, for instance when one side added m in slot 1 and the
      // other in slot 2.
      if (!placed.emplace(k, g).second) return std::nullopt;
      out.push_back(chosen.at(k));
    }
    if (g == base.size()) break;
    // An include of base that the merge removed is left out, while the additions around it keep
    // their place.
    auto it = chosen.find(base[g]->Key());
    if (it != chosen.end()) out.push_back(it->second);
  }
  // An addition both sides made at different places has no one place.
  for (const Gaps* gaps : {&*og, &*tg}) {
    for (size_t g = 0; g < gaps->size(); ++g) {
      for (const std::string& k : (*gaps)[g]) {
        if (placed.at(k) != g) return std::nullopt;
      }
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> MergeIncludes(const ParsedFile& b,
                                         const ParsedFile& o,
                                         const ParsedFile& t) {
  // If any version cannot be taken apart, the three regions are only compared as text.
  if (b.unsafe_includes || o.unsafe_includes || t.unsafe_includes) {
    return ChooseByNormalForm(b.include_raw, o.include_raw, t.include_raw);
  }
  // When both sides agree, or only the first side changed, its own text is returned as it stands
  // and keeps its layout. The next test does the same for t.
  if (cfamily::SameDirectives(o.includes, t.includes) ||
      cfamily::SameDirectives(b.includes, t.includes)) {
    return std::string(o.include_raw);
  }
  if (cfamily::SameDirectives(b.includes, o.includes)) {
    return std::string(t.include_raw);
  }
  std::optional<IncludeMap> bm = cfamily::IndexDirectives(b.includes);
  std::optional<IncludeMap> om = cfamily::IndexDirectives(o.includes);
  std::optional<IncludeMap> tm = cfamily::IndexDirectives(t.includes);
  if (!bm || !om || !tm) return std::nullopt;
  std::optional<IncludeMap> chosen = cfamily::ChooseDirectives(
      b.includes, o.includes, t.includes, *bm, *om, *tm);
  if (!chosen) return std::nullopt;
  // A line merge is tried before rebuilding because it keeps blank lines and spacing, which
  // WriteInclude does not.
  if (std::optional<std::string> lines = cfamily::LineMergedDirectives(
          b.include_raw, o.include_raw, t.include_raw, *chosen,
          [](std::string_view text) -> std::optional<std::vector<IncludeSpec>> {
            std::optional<ParsedFile> f = ParseFile(text);
            // The text must parse as an include region and nothing else; comparing include_raw
            // with it ensures that no byte falls outside the region.
            if (!f || f->unsafe_includes || !f->header.empty() ||
                !f->decls.empty() || f->include_raw != text) {
              return std::nullopt;
            }
            return std::move(f->includes);
          })) {
    return lines;
  }
  std::optional<std::vector<const IncludeSpec*>> sys =
      OrderGroup(true, b, o, t, *chosen);
  std::optional<std::vector<const IncludeSpec*>> local =
      OrderGroup(false, b, o, t, *chosen);
  // If either group's order is ambiguous the whole merge is refused, rather than writing just the
  // other group.
  if (!sys || !local) return std::nullopt;
  // Base decides which group comes first; when it has no includes, the first include of o does.
  bool system_first = !b.includes.empty()
                          ? b.system_first
                          : (!o.includes.empty() && o.includes[0].is_system);
  const std::vector<const IncludeSpec*>& first = system_first ? *sys : *local;
  const std::vector<const IncludeSpec*>& second = system_first ? *local : *sys;
  std::string out;
  for (const IncludeSpec* s : first) WriteInclude(out, *s);
  if (!first.empty() && !second.empty()) out.push_back('\n');
  for (const IncludeSpec* s : second) WriteInclude(out, *s);
  return out;
}

systemsDecl ToSystemsDecl(const ParsedFile& side, const Decl& d) {
  systemsDecl s =
      cfamily::KeyedDecl(side.src, d.key, d.symbols, d.start, d.end);
  // The reference holds plain pointers to side and to the container inside d, so both must outlive
  // the result and stay where they are.
  if (d.container) s.meta = ContainerRef{&side, &*d.container};
  return s;
}

}  // namespace vn::merge::cpp
