// Devicetree declarations of the brace-language engine: the root node, nodes
// reached through a label or path reference and every named node are
// containers (closed by "};"), so node bodies merge property by property and
// child by child; properties and the delete directives are leaves. A node's
// unit address is part of its name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

// Text put together from several tokens, with next as the index of the first token after it, so
// the caller can go on scanning from there.
struct Scanned {
  std::string name;
  int next = 0;
};

// A "/name/" directive at the "/" toks[k], all on one line.
std::optional<Scanned> SlashDirective(const Tokens& t, int k) {
  const int n = static_cast<int>(t.size());
  if (k >= n || !t[k].IsPunct("/")) return std::nullopt;
  Scanned s;
  for (int j = k + 1; j < n; ++j) {
    // A line break before the closing "/" ends the attempt, so a lone slash can't pair with one on
    // a later line.
    if (t[j].line != t[k].line) return std::nullopt;
    if (t[j].IsPunct("/")) {
      s.next = j + 1;
      return s;
    }
    // Joining the token texts gives "delete-node" whether the lexer yields one token or splits at
    // the hyphen.
    s.name += t[j].text;
  }
  return std::nullopt;
}

// Tells whether a token can be part of a name. "@" is in the set, so "serial@4000" is one name;
// ":" is not, so a label stays apart from the name after it.
bool NameToken(const Token& tok) {
  if (tok.kind == kIdent || tok.kind == kNumber) return true;
  if (tok.kind != kPunct || tok.text.size() != 1) return false;
  return std::string_view("#+,-.?@").find(tok.text[0]) !=
         std::string_view::npos;
}

// A node or property name: adjacent name tokens from k on.
std::optional<Scanned> Name(std::string_view src, const Tokens& t, int k) {
  const int n = static_cast<int>(t.size());
  if (k >= n || !NameToken(t[k])) return std::nullopt;
  int j = k + 1;
  while (j < n && NameToken(t[j]) && t[j].start == t[j - 1].end) ++j;
  Scanned s;
  // The name is cut from the source, from the start of its first token to the end of its last. For
  // "serial @4000" the blank stops the run at "serial", and Named then refuses because "@" is none
  // of "{", "=" or ";".
  s.name = std::string(
      src.substr(t[k].start, static_cast<size_t>(t[j - 1].end - t[k].start)));
  s.next = j;
  return s;
}

// The node body whose "{" is toks[open], closed by "};": the index of the
// ";", or -1.
int NodeEnd(const Tokens& t, int open) {
  int after = SkipBalanced(t, open);
  if (after < 0) return -1;
  int semi = SkipComments(t, after);
  if (semi >= static_cast<int>(t.size()) || !t[semi].IsPunct(";")) return -1;
  return semi;
}

// Builds the container for a body opening at toks[open]. The caller chooses key, kind and name, so
// root, reference and named nodes share the same closing rule.
std::optional<Recognised> Node(std::string_view src, const Tokens& t,
                               int first, int declStart, int open,
                               std::string key, std::string kind,
                               std::string name) {
  int semi = NodeEnd(t, open);
  if (semi < 0) return std::nullopt;
  // NodeEnd has already balanced this same brace, so the result can't be negative here; stepping
  // back by one gives the "}" itself.
  int close = SkipBalanced(t, open) - 1;
  Recognised r;
  r.decl = KeyedDecl(std::move(key), declStart);
  ContainerMeta m =
      MakeContainerMeta(src, t, first, declStart, open, close, Lang::kDTS,
                        std::move(kind), std::move(name));
  m.closeDelim = "};";
  r.decl.meta = m;
  // The declaration ends at the ";" and not at the "}", or the next scan would begin on a stray
  // ";".
  r.last = semi;
  return r;
}

std::optional<Recognised> Leaf(std::string key, int declStart, int last) {
  Recognised r;
  r.decl = KeyedDecl(std::move(key), declStart);
  r.last = last;
  return r;
}

// Labels, then a node or (in a body) a property, from token k.
std::optional<Recognised> Named(std::string_view src, const Tokens& t,
                                int first, int k, int declStart, bool in) {
  const int n = static_cast<int>(t.size());
  std::vector<std::string> labels;
  // A node may carry several labels, as in "a: b: node { };". They are gathered first because the
  // name comes only after the last colon.
  while (k + 1 < n && t[k].kind == kIdent && t[k + 1].IsPunct(":")) {
    labels.emplace_back(t[k].text);
    k = SkipComments(t, k + 2);
  }
  std::optional<Scanned> name = Name(src, t, k);
  if (!name || name->name.empty()) return std::nullopt;
  int p = SkipComments(t, name->next);
  if (p >= n) return std::nullopt;
  if (t[p].IsPunct("{")) {
    std::optional<Recognised> r = Node(src, t, first, declStart, p,
                                       "node:" + name->name, "dts_node",
                                       name->name);
    if (r) {
      // Labels go in as symbols and stay out of the key: "uart0: serial@4000" is keyed
      // "node:serial@4000" and binds "label:uart0". A label used on two differently named nodes
      // can thus be found as a duplicate.
      for (const std::string& l : labels) r->decl.symbols.push_back("label:" + l);
    }
    return r;
  }
  if (!in) return std::nullopt;
  if (t[p].IsPunct("=")) {
    int semi = FindSemiAtDepth0(t, p + 1);
    if (semi < 0) return std::nullopt;
    return Leaf("prop:" + name->name, declStart, semi);
  }
  // A property without a value, such as "gpio-controller;", ends at the ";" right after its name.
  if (t[p].IsPunct(";")) return Leaf("prop:" + name->name, declStart, p);
  return std::nullopt;
}

// Picks the form by the first token after comments and by whether we are inside a node: the root
// and references are taken only outside, properties only inside, delete directives in both.
// Anything else gives nullopt.
std::optional<Recognised> RecogniseDTS(std::string_view src, const Tokens& t,
                                       int i, int declStart,
                                       const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  const bool in = ctx.inContainer;
  const int first = SkipComments(t, i);
  if (first >= n) return std::nullopt;
  int k = first;
  if (t[k].IsPunct("/")) {
    int next = SkipComments(t, k + 1);
    // The root is tried before SlashDirective, which would read the same "/" as the start of a
    // directive name and find no match.
    if (!in && next < n && t[next].IsPunct("{")) {
      return Node(src, t, first, declStart, next, "node:/", "dts_root", "/");
    }
    std::optional<Scanned> d = SlashDirective(t, k);
    if (!d) return std::nullopt;
    if (d->name == "delete-node" || d->name == "delete-property") {
      int semi = FindSemiAtDepth0(t, d->next);
      if (semi < 0) return std::nullopt;
      // The target is part of the key, so "/delete-node/ &led0;" becomes "delete-node:&led0" and
      // deletions of different targets stay distinct.
      return Leaf(d->name + ":" + NormalizeTokens(t, d->next, semi),
                  declStart, semi);
    }
    // This directive is a prefix of the declaration that follows, so k moves past it while first
    // stays on its "/". Other directives, "/dts-v1/" among them, are not declarations here.
    if (d->name != "omit-if-no-ref") return std::nullopt;
    k = SkipComments(t, d->next);
    if (k >= n) return std::nullopt;
  }
  if (!in && t[k].IsPunct("&")) {
    int p = SkipComments(t, k + 1);
    if (p >= n) return std::nullopt;
    std::string ref;
    int after = 0;
    if (t[p].IsPunct("{")) {
      after = SkipBalanced(t, p);
      if (after < 0) return std::nullopt;
      // The path is rebuilt from tokens, so its spacing can differ from the source:
      // "&{/soc/i2c@1000}" is keyed with "i2c @1000".
      ref = "&" + NormalizeTokens(t, p, after);
    } else if (t[p].kind == kIdent) {
      ref = "&" + std::string(t[p].text);
      after = p + 1;
    } else {
      return std::nullopt;
    }
    int open = SkipComments(t, after);
    if (open >= n || !t[open].IsPunct("{")) return std::nullopt;
    return Node(src, t, first, declStart, open, "ref:" + ref, "dts_ref", ref);
  }
  return Named(src, t, first, k, declStart, in);
}

// Devicetree keys carry no signature.
std::string NoSignature(std::string_view /*key*/) { return ""; }

}  // namespace

const LangRules kDTSRules = {Lang::kDTS, RecogniseDTS, true, NoSignature};

}  // namespace vn::merge::brace
