// Ruby (.rb): a header of "#!" and magic comments, a block of require lines,
// and top-level methods, classes, modules and constants; a class or module
// changed on both sides is merged member by member.
#include "contracts/merge/kinds/script/ruby.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

using ruby::Token;

// Declared early because the types form a loop: a container points to its body, the body holds
// items, and an item may carry a container in its meta. A shared_ptr member can be declared while
// RubyBody is still incomplete.
struct RubyBody;

// What a class, module or singleton class item carries for its rebuild.
struct RubyContainer {
  std::string kind;
  // Without trailing blanks and without a newline; MergeContainer adds the newline when it
  // rebuilds the item.
  std::string headerLine;
  // The header with its spacing normalized, used only for comparison, so a change of spacing alone
  // is not a changed header.
  std::string headerNorm;
  std::string endLineText;
  // These three offsets count from the start of the item's own src, not of the file. With a 4-byte
  // comment above "class A\n" the header starts at 4 and the body at 12; a 10-byte body puts the
  // end line at 22.
  int relHeaderStart = 0;
  int relBodyStart = 0;
  int relEndStart = 0;
  // The body as the file's own tokens read it, when they read it as the
  // lexer would the body alone; null: lex it alone.
  std::shared_ptr<const RubyBody> body;
};

// A text cut for the item reader.
struct RubyLines : ruby::LineTokens {
  bool Read(std::string_view t) {
    std::vector<Token> all;
    if (!ruby::Lex(t, &all)) return false;
    Build(t, all);
    return true;
  }
};

bool IsCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return !t.empty() && t[0] == '#';
}

std::string_view TrimRightBlanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool Punct(const Token& t, std::string_view v) {
  return t.kind == ruby::kPunct && t.val == v;
}

bool Complete(const RubyLines& r, int l, int base) {
  return ruby::Balanced(r, l, base);
}

int FindStmtEnd(const RubyLines& r, int from, int to, int base) {
  return ruby::BalancedEnd(r, from, to, base);
}

// Nested blocks close at a greater blockDepth, so the first closer at base belongs to the item
// that starts on line from. For a container written on one line the result is from itself.
int FindEnd(const RubyLines& r, int from, int to, int base) {
  for (int l = from; l < to; ++l) {
    for (int k = 0; k < r.Count(l); ++k) {
      const Token& t = r.At(l, k);
      if (t.closesBlk && t.blockDepth == base) return l;
    }
  }
  return -1;
}

// Builds a method's key from the tokens after def. Returning nullopt makes ReadItems give up on
// the whole text, since a method without a key could not be matched between sides.
std::optional<std::string> DefKey(const RubyLines& r, int l) {
  int n = r.Count(l);
  if (n < 2) return std::nullopt;
  const Token& t1 = r.At(l, 1);
  // A receiver is part of the key, so def self.x becomes def:self.x and does not clash with def:x.
  if (n >= 4 && Punct(r.At(l, 2), ".")) {
    return "def:" + std::string(t1.val) + "." + std::string(r.At(l, 3).val);
  }
  if (t1.kind == ruby::kPunct) {
    if (t1.val == "[" && n >= 3 && r.At(l, 2).val == "]") {
      return n >= 4 && r.At(l, 3).val == "=" ? "def:[]=" : "def:[]";
    }
    return "def:" + std::string(t1.val);
  }
  if (t1.kind != ruby::kWord) return std::nullopt;
  // The "=" must touch the name to make a setter: def name=(v) gives def:name= while the one-line
  // form def name = 1 gives def:name. This keeps a reader and its setter from looking like
  // duplicates.
  if (n >= 3 && Punct(r.At(l, 2), "=") && r.At(l, 2).start == t1.end &&
      (n < 4 || r.At(l, 3).val != "=")) {
    return "def:" + std::string(t1.val) + "=";
  }
  return "def:" + std::string(t1.val);
}

// Returns the key and the kind. The superclass is left out of the key, so class A::B < C gives
// class:A::B and a side that changes C still matches the same item; the header comparison in
// MergeContainer deals with that change.
std::optional<std::pair<std::string, std::string>> ClassKey(const RubyLines& r,
                                                            int l) {
  int n = r.Count(l);
  if (n < 2) return std::nullopt;
  const Token& t0 = r.At(l, 0);
  const Token& t1 = r.At(l, 1);
  if (t0.val == "class" && Punct(t1, "<<")) {
    if (n < 3) return std::nullopt;
    return std::pair{"singleton_class:" + std::string(r.At(l, 2).val),
                     std::string("singleton_class")};
  }
  if (t1.kind != ruby::kWord) return std::nullopt;
  std::string name(t1.val);
  // Steps over pairs of "::" and a word and stops at the first token that does not fit, such as
  // "<".
  for (int k = 2; k + 1 < n; k += 2) {
    if (!Punct(r.At(l, k), "::") || r.At(l, k + 1).kind != ruby::kWord) break;
    name += "::" + std::string(r.At(l, k + 1).val);
  }
  return std::pair{std::string(t0.val) + ":" + name, std::string(t0.val)};
}

// The flags are gathered while reading and judged later: ParseRuby passes them on to the shared
// code, and MergeContainer refuses if any of them is set on any side.
struct RubyItems {
  std::vector<systemsDecl> items;
  std::string footer;
  bool imperative = false;
  bool unattached = false;
  bool dup = false;
};

// A container's body read alone: its text and, when it reads, its items.
struct RubyBody {
  // Kept so that BodyOf can check that the items were read from exactly the text it is asked
  // about.
  std::string text;
  bool reads = false;
  RubyItems items;
};

// Containers nest: past this many levels the merge refuses and the count
// stops looking deeper.
constexpr int kMaxRubyNesting = 64;

// A statement no item keys stops the structural merge, but the items after
// it are still read: the duplicate count must see them all.
// depth: how many containers hold the lines.
bool ReadItems(const RubyLines& r, int from, int to, bool in_container,
               RubyItems& out, int depth) {
  // The first line not yet owned by an item; comments above an item are claimed no further back
  // than this.
  int gap = from;
  int vis = 0;
  std::unordered_set<std::string> seen;
  // Past the statement at line a, or false when it does not end.
  auto statement = [&](int& a) {
    out.imperative = true;
    int e = FindStmtEnd(r, a, to, 0);
    if (e < 0) return false;
    a = gap = e + 1;
    return true;
  };
  for (int a = from; a < to;) {
    if (r.Count(a) == 0) {
      ++a;
      continue;
    }
    const Token& t0 = r.At(a, 0);
    // An item must begin outside all blocks and brackets; otherwise the text is reported as
    // unreadable.
    if (t0.blockDepth != 0 || t0.depth != 0) return false;
    // A word after a dot or used as a hash key is no keyword, even if it is spelled class or def,
    // so such a line is a plain statement.
    if (t0.kind != ruby::kWord || t0.afterDot || t0.isHashKey) {
      // A statement without an end stops the reading but does not make the function return false:
      // the items found so far are kept, and imperative is already set.
      if (!statement(a)) break;
      continue;
    }
    std::string_view w = t0.val;
    int last = -1;
    std::string key;
    std::vector<std::string> symbols;
    bool visibility = false;
    std::optional<RubyContainer> meta;
    if (w == "def") {
      // A def that opens no block has no matching end, so it finishes on its own line.
      last = t0.opensBlock ? FindEnd(r, a, to, 0) : a;
      if (last < 0) return false;
      auto k = DefKey(r, a);
      if (!k) return false;
      key = *k;
    } else if (w == "class" || w == "module") {
      last = FindEnd(r, a, to, 0);
      if (last < 0) return false;
      auto k = ClassKey(r, a);
      if (!k) return false;
      key = k->first;
      meta.emplace();
      meta->kind = k->second;
    } else if (in_container &&
               (w == "extend" || w == "include" || w == "prepend" ||
                w == "attr_reader" || w == "attr_writer" ||
                w == "attr_accessor") &&
               Complete(r, a, 0)) {
      last = a;
      // The whole normalized line is the key, so attr_reader :a and attr_reader :b are separate
      // items, and the same line twice is a duplicate.
      key = "macro:" + scriptNormSpaces(r.lines[a].text);
    } else if (in_container &&
               (w == "public" || w == "private" || w == "protected") &&
               r.Count(a) == 1) {
      // Only a bare marker gets here. With arguments, as in private :x, the line has more than one
      // token and is read as a statement.
      last = a;
      // One counter serves all markers, so public followed by private gives vis:public#1 and
      // vis:private#2.
      key = "vis:" + std::string(w) + "#" + std::to_string(++vis);
      visibility = true;
    }
    if (last < 0) {
      // A constant needs a capital first letter and a plain "=" as its second token; every other
      // unkeyed line falls through to statement.
      if (r.Count(a) >= 3 && w[0] >= 'A' && w[0] <= 'Z' &&
          Punct(r.At(a, 1), "=")) {
        last = FindStmtEnd(r, a, to, 0);
        if (last < 0) return false;
        key = "const:" + std::string(w);
      } else {
        if (!statement(a)) break;
        continue;
      }
    }
    if (key.starts_with("def:") || key.starts_with("const:") || meta) {
      symbols.push_back(key);
    }
    AttachedStart at =
        scriptAttachLeadingComments(r.lines, a, gap, IsCommentLine);
    out.unattached |= at.stray;
    // Must run before key is moved into the item below. Visibility markers may repeat, so they are
    // left out of the duplicate check.
    if (!visibility && !seen.insert(key).second) out.dup = true;
    systemsDecl d = ScriptItem(r.text, r.lines, at.start, last, std::move(key),
                               std::move(symbols));
    // A std::string in meta is what marks a visibility item; MergeContainer finds the markers by
    // that type, and containers by RubyContainer.
    if (visibility) d.meta = std::string("visibility");
    if (meta) {
      std::string_view hl = r.lines[a].text;
      meta->headerLine = std::string(TrimRightBlanks(hl));
      meta->headerNorm = scriptNormSpaces(hl);
      meta->endLineText = std::string(TrimRightBlanks(r.lines[last].text));
      meta->relHeaderStart = r.lines[a].start - d.start;
      meta->relBodyStart = r.lines[a].end - d.start;
      meta->relEndStart = r.lines[last].start - d.start;
      if (depth < kMaxRubyNesting) {
        RubyLines body;
        // Reuses the file's tokens for the body instead of lexing it again. If the slice fails, or
        // nesting has reached the limit, body stays null and BodyOf lexes the text when it is
        // needed.
        if (body.Slice(r, a + 1, last)) {
          auto read = std::make_shared<RubyBody>();
          read->text = std::string(body.text);
          read->reads =
              ReadItems(body, 0, body.Size(), true, read->items, depth + 1);
          meta->body = std::move(read);
        }
      }
      d.meta = std::move(*meta);
    }
    out.items.push_back(std::move(d));
    a = gap = last + 1;
  }
  // What follows the last item, such as closing comments, is kept as the footer only if it is more
  // than blank space.
  if (gap < to && !out.imperative) {
    int s = r.lines[gap].start;
    std::string_view rest = r.text.substr(s, r.lines[to - 1].end - s);
    if (!encoding::TrimSpace(rest).empty()) out.footer = std::string(rest);
  }
  return true;
}

bool MagicComment(std::string_view t) {
  if (t.empty() || t[0] != '#') return false;
  std::string low(t);
  for (char& c : low) c = static_cast<char>(std::tolower(c));
  return low.find("frozen_string_literal") != std::string::npos ||
         low.find("encoding:") != std::string::npos ||
         low.find("coding:") != std::string::npos ||
         low.find("-*-") != std::string::npos;
}

bool ParseRuby(std::string_view text, std::string_view /*path*/,
               ScriptParsed& out) {
  RubyLines r;
  if (!r.Read(text)) return false;
  // Two slots are always made, even for empty text: slot 0 is the header and slot 1 the require
  // block.
  out.prefix.assign(2, {});
  out.prefix[1].block = true;
  const int n = static_cast<int>(r.lines.size());
  if (n == 0) return true;
  ScriptPrefix& header = out.prefix[0];
  ScriptPrefix& block = out.prefix[1];
  int hend = 0;
  for (int i = 0; i < n; ++i) {
    std::string_view t = encoding::TrimSpace(r.lines[i].text);
    if ((i == 0 && t.starts_with("#!")) || MagicComment(t)) {
      hend = i + 1;
    } else if (t.empty() && hend > 0) {
      continue;
    } else {
      break;
    }
  }
  if (hend > 0)
    header.text = std::string(text.substr(0, r.lines[hend - 1].end));

  bool floating = false;
  std::unordered_set<std::string> keys;
  int last_req = -1, first_req = -1;
  for (int i = hend; i < n; ++i) {
    int c = r.Count(i);
    if (c == 0) continue;
    const Token& t0 = r.At(i, 0);
    if (t0.kind != ruby::kWord ||
        (t0.val != "require" && t0.val != "require_relative") || c < 2 ||
        t0.blockDepth != 0 || t0.depth != 0) {
      break;
    }
    const Token* arg = &r.At(i, 1);
    // In require("a") the literal is the third token, behind the parenthesis; in require "a" it is
    // the second.
    if (Punct(*arg, "(") && c > 3 && Punct(r.Last(i), ")")) arg = &r.At(i, 2);
    // An argument that is not a literal ends the block, and ReadItems then meets that line as a
    // statement.
    if (arg->kind != ruby::kString) break;
    int floor = last_req < 0 ? hend : last_req + 1;
    AttachedStart at =
        scriptAttachLeadingComments(r.lines, i, floor, IsCommentLine);
    floating |= at.stray;
    std::string_view v = arg->val;
    // Quotes are stripped so that require 'a' and require "a" share a key, while require_relative
    // keeps its own prefix.
    while (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      v.remove_prefix(1);
    }
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) {
      v.remove_suffix(1);
    }
    std::string key = std::string(t0.val) + ":" + std::string(v);
    // A second require of the same key refuses the merge outright, separately from the duplicate
    // flag used for declarations.
    out.refuse |= !keys.insert(key).second;
    if (first_req < 0) first_req = at.start;
    block.items.push_back(ScriptItem(text, r.lines, at.start, i, key));
    last_req = i;
  }
  if (last_req >= 0) {
    int from = r.lines[first_req].start;
    block.text = std::string(text.substr(from, r.lines[last_req].end - from));
    int hs = hend < n ? r.lines[hend].start : static_cast<int>(text.size());
    // Text between the header and the comment or line that opens the require block has no item to
    // belong to, so the header is extended up to the block's start to carry it.
    if (!encoding::TrimSpace(text.substr(hs, std::max(0, from - hs))).empty()) {
      header.text = std::string(text.substr(0, from));
      floating = false;
    }
    out.bodyOffset = r.lines[last_req].end;
  } else if (hend > 0) {
    out.bodyOffset = r.lines[hend - 1].end;
  }
  RubyItems items;
  // Reading starts right after the last require, or after the header if there is none, so no line
  // is both prefix and item.
  if (!ReadItems(r, last_req >= 0 ? last_req + 1 : hend, n, false, items, 0)) {
    return false;
  }
  out.decls = std::move(items.items);
  out.footer = std::move(items.footer);
  out.noStructural = items.imperative || floating || items.unattached;
  out.dupDecl = items.dup;
  return true;
}

// The members of a container item, read from its body alone: as its file's
// parse read them when that was of this very text, else read now into own;
// null when the body does not read.
const RubyBody* BodyOf(const systemsDecl& d, const RubyContainer& m,
                       RubyBody& own) {
  // A container written on one line has its body start after its end line's start, so it has no
  // separate body and yields null. The second test keeps the substr below within src.
  if (m.relBodyStart > m.relEndStart ||
      m.relEndStart > static_cast<int>(d.src.size())) {
    return nullptr;
  }
  std::string_view body = std::string_view(d.src).substr(
      m.relBodyStart, m.relEndStart - m.relBodyStart);
  // The stored result serves only for identical text, and a stored failure is returned as null
  // without lexing again.
  if (m.body != nullptr && m.body->text == body) {
    return m.body->reads ? m.body.get() : nullptr;
  }
  // The text is copied first because the tokens and items are read from it. The returned pointer
  // may be &own, so the caller must keep own, as well as the item d, alive while using it.
  own.text = std::string(body);
  RubyLines r;
  own.reads = r.Read(own.text) && ReadItems(r, 0, r.Size(), true, own.items, 0);
  return own.reads ? &own : nullptr;
}

// Rebuilds one container from its three versions: header, comments above it, members and footer
// are each merged, and any conflict gives nullopt. It passes itself to mergeDeclsWithAttached, so
// nested containers take the same path.
std::optional<systemsDecl> MergeContainer(const systemsDecl& b,
                                          const systemsDecl& o,
                                          const systemsDecl& t) {
  // Counted per thread and across the recursion, because the nested calls arrive through the
  // shared merge code and cannot be handed a depth.
  static thread_local int depth = 0;
  if (depth >= kMaxRubyNesting) return std::nullopt;
  ScriptDepth guard(depth);
  const auto* mb = std::any_cast<RubyContainer>(&b.meta);
  // The pointer form of any_cast gives null when meta holds another type, so plain methods,
  // constants and visibility markers leave here.
  const auto* mo = std::any_cast<RubyContainer>(&o.meta);
  const auto* mt = std::any_cast<RubyContainer>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr) return std::nullopt;
  std::string header = mb->headerLine;
  // A header changed on one side wins: from class A < B, ours changed to class A < C and theirs
  // unchanged gives ours. If both changed it, they must agree apart from spacing, and ours is
  // written.
  bool oc = mo->headerNorm != mb->headerNorm;
  bool tc = mt->headerNorm != mb->headerNorm;
  if (oc && tc && mo->headerNorm != mt->headerNorm) return std::nullopt;
  if (oc) {
    header = mo->headerLine;
  } else if (tc) {
    header = mt->headerLine;
  }
  auto lead = [](const systemsDecl& d, const RubyContainer& m) {
    return std::string_view(d.src).substr(0, m.relHeaderStart);
  };
  diffutil::Merge3Result comments = diffutil::Merge3WithHunks(
      lead(b, *mb), lead(o, *mo), lead(t, *mt), "ours", "theirs");
  if (!comments.hunks.empty()) return std::nullopt;
  RubyBody own_b, own_o, own_t;
  const RubyBody* pb = BodyOf(b, *mb, own_b);
  // Each body is read only if the one before it was, so a single test of pt covers all three.
  const RubyBody* po = pb == nullptr ? nullptr : BodyOf(o, *mo, own_o);
  const RubyBody* pt = po == nullptr ? nullptr : BodyOf(t, *mt, own_t);
  if (pt == nullptr) return std::nullopt;
  const RubyItems &ib = pb->items, &io = po->items, &it = pt->items;
  for (const RubyItems* s : {&ib, &io, &it}) {
    if (s->imperative || s->unattached || s->dup) return std::nullopt;
  }
  // Joins the markers in order, for example public|private| for two bare ones. A marker governs
  // the methods after it, so adding, dropping or moving one could change a merged method's
  // visibility; the three strings must be equal.
  auto visibility = [](const RubyItems& s) {
    std::string out;
    for (const systemsDecl& d : s.items) {
      if (std::any_cast<std::string>(&d.meta) != nullptr)
        out += d.normSrc + "|";
    }
    return out;
  };
  std::string vb = visibility(ib);
  if (visibility(io) != vb || visibility(it) != vb) return std::nullopt;
  // A side that inserts members between a member and the comment above it
  // put them where the comment now documents the first of them: giving the
  // comment back to its member writes them above it instead, away from
  // where that side put them, so such a container is not merged by members.
  auto members = mergeDeclsWithAttached(
      ib.items, io.items, it.items,
      [](std::string_view, const systemsDecl&) {
        return AttachedLines::kRefuse;
      },
      MergeContainer);
  if (!members) return std::nullopt;
  diffutil::Merge3Result footer = diffutil::Merge3WithHunks(
      ib.footer, io.footer, it.footer, "ours", "theirs");
  if (!footer.hunks.empty()) return std::nullopt;
  std::optional<std::string> joined = ScriptJoinDecls(
      *members, {pb->text, po->text, pt->text}, ib.items, io.items, it.items);
  if (!joined) return std::nullopt;

  // The order is fixed: comments, header, members, footer, end line. headerLine and endLineText
  // hold no newline, so each gets one here.
  std::string src = comments.merged + header + "\n";
  src += *joined;
  std::string_view f = footer.merged;
  // A footer of blanks alone is dropped; otherwise its trailing newlines shrink to one, so the end
  // line follows directly.
  if (!encoding::TrimSpace(f).empty()) {
    while (!f.empty() && f.back() == '\n') f.remove_suffix(1);
    src += std::string(f) + "\n";
  }
  src += mb->endLineText + "\n";
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  // Must come before the move below, which leaves src without its text.
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

// Collects methods and constants under the keys of all their containers, for example
// class:A::def:x. The same method in two separate openings of class A thus gives the same name
// twice.
void CountItems(const std::vector<systemsDecl>& items, const std::string& pre,
                std::vector<std::string>& names, int depth = 0) {
  if (depth >= kMaxRubyNesting) return;
  for (const systemsDecl& d : items) {
    std::string q = pre.empty() ? d.key : pre + "::" + d.key;
    if (d.key.starts_with("def:") || d.key.starts_with("const:")) {
      names.push_back(q);
    }
    const auto* m = std::any_cast<RubyContainer>(&d.meta);
    if (m == nullptr) continue;
    // Skips both an empty body, where the offsets are equal, and a one-line container, where the
    // start lies past the end.
    if (m->relBodyStart >= m->relEndStart) continue;
    // Declared inside the loop because body may point to it; the recursive call finishes before it
    // is destroyed.
    RubyBody own;
    if (const RubyBody* body = BodyOf(d, *m, own)) {
      CountItems(body->items.items, q, names, depth + 1);
    }
  }
}

void CountRuby(const ScriptParsed& p, std::string_view /*text*/,
               std::vector<std::string>& names) {
  CountItems(p.decls, "", names);
}

bool ContainerMembers(const systemsDecl& d, std::vector<systemsDecl>& out) {
  const auto* m = std::any_cast<RubyContainer>(&d.meta);
  if (m == nullptr) return false;
  RubyBody own;
  const RubyBody* body = BodyOf(d, *m, own);
  if (body == nullptr) return false;
  // Items read just now can be moved out, but those in the stored body are shared through a const
  // pointer and must be copied. On the false paths above, out is left as it was.
  out = body == &own ? std::move(own.items.items) : body->items.items;
  return true;
}

bool LexRuby(std::string_view text, std::string_view /*path*/) {
  return ruby::Lex(text, nullptr);
}

// container and members let the shared code look inside a class, which kRLang does without. The
// duplicate reason ends in a space because the offending key is appended to it.
const ScriptLang kRuby = {
    .name = "ruby",
    .lex = LexRuby,
    .parse = ParseRuby,
    .count = CountRuby,
    .container = MergeContainer,
    .members = ContainerMembers,
    .commentLine = IsCommentLine,
    .refuseUnread = true,
    .lexReason =
        "ruby: merged output has syntax or unbalanced block/delimiter error",
    .parseReason = "ruby: merged output failed structural parse",
    .dupReason = "ruby: duplicate definition ",
};

std::optional<std::string> mergeRubyAST(const MergeInput& in) {
  return MergeScriptKind(kRuby, in);
}

Verdict validateRubyMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kRuby, in, merged);
}

}  // namespace

// Filled by position like the other rows, so the entries must follow the field order of KindRow.
const KindRow kRubyRow = {FileKind::kRuby, mergeRubyAST, validateRubyMerged,
                          kRendersLayout,  nullptr,      kDefaultMaxNesting,
                          nullptr,         nullptr,      HashCommentLine};

}  // namespace vn::merge
