// The Protocol Buffers parser: the file's statements and the blocks
// (message, enum, service, oneof) with their members become an item tree;
// every statement keeps its exact source text and its attached comments,
// and gets the key under which the three sides' versions are matched.
#include <algorithm>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/go_python_proto/proto.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::merge::proto {
namespace {

// Blocks nest at most this deep; deeper text is refused rather than
// followed by the recursive parser, merge and renderer.
constexpr int kMaxBlockDepth = 100;

// Reads decimal, 0x hex and leading-zero octal: "0x1F" is 31, "010" is 8, and "08" is refused
// because 8 is no octal digit. A lone "0" takes the decimal path. The sign was consumed by the
// caller and comes in as neg.
std::optional<int64_t> ParseInt64(std::string_view t, bool neg) {
  int base = 10;
  size_t i = 0;
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (t.size() > 1 && t[0] == '0') {
    base = 8;
    i = 1;
  }
  unsigned __int128 v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    v = v * base + d;
    // Capping at 2^63 in every round keeps the 128-bit value from overflowing however long the
    // literal is. Exactly 2^63 passes here because it is valid when negated; the positive case is
    // refused below.
    if (v > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
  }
  if (neg) {
    // INT64_MIN is returned as a constant because its magnitude does not fit in int64_t and could
    // not be negated there.
    return v == (static_cast<unsigned __int128>(1) << 63)
               ? INT64_MIN
               : -static_cast<int64_t>(v);
  }
  if (v > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

// The comments in front of a statement, split into those attached to it and those set apart by a
// blank line. start is the offset of the first attached comment, or of the statement's first token
// when there is none.
struct Head {
  std::vector<std::string> comments;
  bool detached = false;
  int start = 0;
  std::vector<Comment> detachedComments;
};

class Parser {
 public:
  Parser(std::string_view src, std::vector<Token> toks)
      : src_(src), toks_(std::move(toks)) {}

  std::optional<File> ParseFile();

 private:
  // Clamped to the last token, which is kEOF, so looking ahead at the end of the input keeps
  // returning it. This needs a non-empty token list, which Lex provides.
  Token& Peek() { return toks_[std::min(pos_, toks_.size() - 1)]; }
  // The returned reference stays valid while parsing goes on, because toks_ is not resized after
  // construction. After a call, toks_[pos_ - 1] is the token just consumed; Leaf and Block rely on
  // that.
  Token& Next() {
    Token& t = Peek();
    if (pos_ < toks_.size()) ++pos_;
    return t;
  }
  bool IsSym(std::string_view s) {
    return Peek().kind == kSymbol && Peek().raw == s;
  }
  bool IsIdent(std::string_view s) {
    return Peek().kind == kIdent && Peek().raw == s;
  }
  bool MatchSym(std::string_view s) {
    if (!IsSym(s)) return false;
    Next();
    return true;
  }
  // After a statement's last token: its inline comment and end offset.
  std::pair<std::string, int> PeelInline(const Token& last) {
    Token& n = Peek();
    // The lexer hangs a comment on the token after it, so in "int32 a = 1; // x" the comment sits
    // on the next statement's first token. Its line tells that it belongs to the statement just
    // ended.
    if (!n.leadingComments.empty()) {
      const Comment& c = n.leadingComments.front();
      if (c.startLine == last.line && c.endLine == last.line) {
        // The text and end are copied before the erase, which invalidates c. Without the erase,
        // the next statement would claim the same comment as its head.
        std::string text(c.text);
        int end = c.end;
        n.leadingComments.erase(n.leadingComments.begin());
        return {text, end};
      }
    }
    return {"", last.end};
  }
  // Only looks: Block removes the comment from the token itself when the result is not empty.
  std::string OpenInline(const Token& brace) {
    const Token& n = Peek();
    if (!n.leadingComments.empty()) {
      const Comment& c = n.leadingComments.front();
      if (c.startLine == brace.line && c.endLine == brace.line)
        return std::string(c.text);
    }
    return "";
  }
  // Reads the comments of the next token without consuming anything, so the caller still finds the
  // keyword at Peek.
  Head ConsumeHead() {
    Head h;
    Token& t = Peek();
    const auto& cs = t.leadingComments;
    int ref = t.line;
    int firstAttached = static_cast<int>(cs.size());
    for (int k = static_cast<int>(cs.size()) - 1; k >= 0; --k) {
      if (ref - cs[k].endLine <= 1) {
        ref = cs[k].startLine;
        firstAttached = k;
      } else {
        break;
      }
    }
    for (int k = 0; k < firstAttached; ++k) {
      h.detached = true;
      h.detachedComments.push_back(cs[k]);
    }
    for (size_t k = firstAttached; k < cs.size(); ++k) {
      h.comments.emplace_back(cs[k].text);
    }
    h.start = firstAttached < static_cast<int>(cs.size())
                  ? cs[firstAttached].start
                  : t.start;
    return h;
  }
  std::string Source(int start, int end) {
    return std::string(
        strings::TrimASCIISpace(src_.substr(start, end - start)));
  }
  std::optional<std::string> QualifiedIdent() {
    std::string out;
    if (MatchSym(".")) out = ".";
    if (Peek().kind != kIdent) return std::nullopt;
    out += Next().raw;
    // The dot is taken only if an identifier follows, so a stray trailing dot is left for the
    // caller to fail on. Spaces and comments between the parts are dropped: "foo . Bar" becomes
    // foo.Bar.
    while (IsSym(".") && pos_ + 1 < toks_.size() &&
           toks_[pos_ + 1].kind == kIdent) {
      Next();
      out += ".";
      out += Next().raw;
    }
    return out;
  }
  // Accepts plain and parenthesised parts joined by dots, such as (my.opt).field. A dot must be
  // followed by another part.
  std::optional<std::string> OptionName() {
    std::string out;
    while (true) {
      if (MatchSym("(")) {
        auto q = QualifiedIdent();
        if (!q || !MatchSym(")")) return std::nullopt;
        out += "(" + *q + ")";
      } else if (Peek().kind == kIdent) {
        out += Next().raw;
      } else {
        return std::nullopt;
      }
      if (!IsSym(".")) return out;
      Next();
      out += ".";
    }
  }
  // Counts only the given pair of brackets, over tokens, so a brace inside a string or a comment
  // does not disturb the depth. Reaching the end of the file before the closing bracket is a
  // failure.
  bool SkipBalanced(std::string_view open, std::string_view close) {
    if (!IsSym(open)) return false;
    Next();
    int depth = 1;
    while (Peek().kind != kEOF) {
      Token& t = Next();
      if (t.kind != kSymbol) continue;
      if (t.raw == open) ++depth;
      if (t.raw == close && --depth == 0) return true;
    }
    return false;
  }
  std::optional<std::string> OptionValue() {
    int start = Peek().start;
    if (IsSym("{")) {
      if (!SkipBalanced("{", "}")) return std::nullopt;
      // SkipBalanced has just consumed the closing brace, so the token before pos_ ends the slice.
      return std::string(src_.substr(start, toks_[pos_ - 1].end - start));
    }
    if (IsSym("-") || IsSym("+")) {
      Next();
      TokKind k = Peek().kind;
      if (k != kIdent && k != kInt && k != kFloat) return std::nullopt;
      int end = Next().end;
      return std::string(src_.substr(start, end - start));
    }
    TokKind k = Peek().kind;
    if (k == kIdent || k == kInt || k == kFloat) return std::string(Next().raw);
    if (k == kString) {
      int end = Next().end;
      while (Peek().kind == kString) end = Next().end;
      return std::string(src_.substr(start, end - start));
    }
    return std::nullopt;
  }
  // Checks the form of a bracketed option list and discards the values, whose text survives in the
  // statement's raw. No list at all is fine; "[]" and a comma before the closing bracket are
  // refused.
  bool CompactOptions() {
    if (!IsSym("[")) return true;
    Next();
    if (IsSym("]")) return false;
    while (true) {
      if (!OptionName() || !MatchSym("=") || !OptionValue()) return false;
      if (MatchSym(",")) continue;
      return MatchSym("]");
    }
  }
  // Guesses the members' indentation from the first non-blank line below the one holding off that
  // does not begin with a closing brace, and copies its leading spaces and tabs. Two spaces stand
  // in if no such line exists or it is not indented.
  std::string ChildIndent(int off) {
    size_t nl = src_.find('\n', off);
    if (nl == std::string_view::npos) return "  ";
    size_t p = nl + 1;
    while (p < src_.size()) {
      size_t e = src_.find('\n', p);
      if (e == std::string_view::npos) e = src_.size();
      std::string_view l = src_.substr(p, e - p);
      std::string_view t = strings::TrimASCIISpace(l);
      if (!t.empty() && t[0] != '}') {
        size_t k = 0;
        while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
        return k == 0 ? "  " : std::string(l.substr(0, k));
      }
      p = e + 1;
    }
    return "  ";
  }
  // Finishes a leaf statement whose last token was just consumed.
  ItemPtr Leaf(std::shared_ptr<Item> item, const Head& h) {
    Item& it = *item;
    const Token& last = toks_[pos_ - 1];
    auto [inl, end] = PeelInline(last);
    it.inlineComment = inl;
    it.headComments = h.comments;
    it.raw = Source(h.start, end);
    it.normRaw = it.raw;
    it.start = h.start;
    it.end = end;
    return item;
  }
  bool ExpectSemi() { return MatchSym(";"); }

  ItemPtr OptionItem(const Head& h) {
    Next();  // option
    auto name = OptionName();
    if (!name || !MatchSym("=")) return nullptr;
    auto val = OptionValue();
    if (!val || !ExpectSemi()) return nullptr;
    auto item = std::make_shared<Item>();
    Item& it = *item;
    it.kind = kOption;
    // Keyed by name without the value, so versions that set one option to different values still
    // match as the same item.
    it.key = "option:" + *name;
    it.name = *name;
    it.isAllowAliasTrue =
        *name == "allow_alias" && strings::TrimASCIISpace(*val) == "true";
    return Leaf(std::move(item), h);
  }
  ItemPtr Block(ItemKind kind, const Head& h, int depth);
  ItemPtr FieldItem(const Head& h, bool inOneof);
  ItemPtr MapFieldItem(const Head& h);
  ItemPtr RPCItem(const Head& h);
  ItemPtr ExtendItem(const Head& h);
  ItemPtr ReservedItem(const Head& h, bool inEnum);
  ItemPtr ExtensionsItem(const Head& h);
  ItemPtr EnumValue(const Head& h);

  std::string_view src_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

// Builds the part of a key that identifies a reserved or extensions statement, which has no name
// of its own. "reserved 2, 9 to 11;" gives 2..2,9..11. The order written counts, and changing the
// content changes the key. Names are quoted, so a comma inside one cannot be mistaken for a
// separator.
std::string RangeKey(const std::vector<TagRange>& ranges,
                     const std::vector<std::string>& names) {
  std::string out;
  for (const TagRange& r : ranges) {
    if (!out.empty()) out += ",";
    out += std::to_string(r.lo) + ".." + std::to_string(r.hi);
  }
  for (const std::string& n : names) {
    if (!out.empty()) out += ",";
    out += QuoteProto(n);
  }
  return out;
}

ItemPtr Parser::Block(ItemKind kind, const Head& h, int depth) {
  // Top-level blocks start at depth 1, so 100 nested levels pass and the 101st fails. This bounds
  // the recursion here and in what later walks the tree.
  if (depth > kMaxBlockDepth) return nullptr;
  // Taken at the keyword, not at h.start, so that headerPrefix is "message Foo {" without the head
  // comments.
  int kwStart = Peek().start;
  Next();  // keyword
  if (Peek().kind != kIdent) return nullptr;
  std::string name(Next().raw);
  if (!IsSym("{")) return nullptr;
  const Token& brace = Next();
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kind;
  it.name = name;
  it.key = (kind == kMessage   ? "message:"
            : kind == kEnum    ? "enum:"
            : kind == kService ? "service:"
                               : "oneof:") +
           name;
  it.openInlineComment = OpenInline(brace);
  if (!it.openInlineComment.empty()) {
    // Removed here, or ConsumeHead would treat the comment behind the brace as the head of a first
    // member on the next line.
    Peek().leadingComments.erase(Peek().leadingComments.begin());
  }
  it.headerPrefix = Source(kwStart, brace.end);
  it.childIndent = ChildIndent(brace.end);
  bool floating = false;
  while (true) {
    // At the closing brace, the comments still waiting on it belong to no member and are kept as
    // the block's trailing comments. raw then spans the whole block, nested blocks included.
    if (IsSym("}")) {
      for (const Comment& c : Peek().leadingComments) {
        it.trailingComments.emplace_back(c.text);
      }
      Next();
      const Token& close = toks_[pos_ - 1];
      auto [inl, end] = PeelInline(close);
      it.inlineComment = inl;
      it.headComments = h.comments;
      it.raw = Source(h.start, end);
      it.normRaw = it.raw;
      it.start = h.start;
      it.end = end;
      it.hasFloating = floating;
      return item;
    }
    if (Peek().kind == kEOF) return nullptr;
    if (IsSym(";")) {
      // A comment in front of a stray semicolon has no item to live in. The flag records that the
      // tree alone does not hold all of the block's comments; raw still does.
      if (!Peek().leadingComments.empty()) floating = true;
      Next();
      continue;
    }
    Head ch = ConsumeHead();
    // Detached comments are not stored on the child, so they are flagged in the same way.
    if (ch.detached) floating = true;
    ItemPtr child;
    const Token& t = Peek();
    bool ident = t.kind == kIdent;
    std::string_view w = t.raw;
    // Each kind of block admits its own statements; in messages and oneofs, anything that is not a
    // known keyword is tried as a field. A type may begin with a dot, which is why a
    // non-identifier is let through there.
    if (kind == kMessage) {
      if (ident && w == "option")
        child = OptionItem(ch);
      else if (ident && w == "reserved")
        child = ReservedItem(ch, false);
      else if (ident && w == "extensions")
        child = ExtensionsItem(ch);
      else if (ident && w == "message")
        child = Block(kMessage, ch, depth + 1);
      else if (ident && w == "enum")
        child = Block(kEnum, ch, depth + 1);
      else if (ident && w == "oneof")
        child = Block(kOneof, ch, depth + 1);
      else if (ident && w == "extend")
        child = ExtendItem(ch);
      else if (ident && w == "map" && pos_ + 1 < toks_.size() &&
               toks_[pos_ + 1].kind == kSymbol && toks_[pos_ + 1].raw == "<")
        child = MapFieldItem(ch);
      else
        child = FieldItem(ch, false);
    } else if (kind == kEnum) {
      if (!ident) return nullptr;
      if (w == "option")
        child = OptionItem(ch);
      else if (w == "reserved")
        child = ReservedItem(ch, true);
      else
        child = EnumValue(ch);
    } else if (kind == kService) {
      if (ident && w == "rpc")
        child = RPCItem(ch);
      else if (ident && w == "option")
        child = OptionItem(ch);
      else
        return nullptr;
    } else {
      if (ident && w == "option")
        child = OptionItem(ch);
      else
        child = FieldItem(ch, true);
    }
    // One bad member fails the block, and through it the whole file, so no partial tree is handed
    // out.
    if (!child) return nullptr;
    it.children.push_back(std::move(child));
  }
}

// Block has already made sure that the next token is an identifier, so the name is taken
// unchecked.
ItemPtr Parser::EnumValue(const Head& h) {
  std::string name(Next().raw);
  if (!MatchSym("=")) return nullptr;
  bool neg = MatchSym("-");
  if (Peek().kind != kInt) return nullptr;
  auto v = ParseInt64(Next().raw, neg);
  // Enum numbers are 32-bit and may be negative, unlike field numbers.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return nullptr;
  if (!CompactOptions() || !ExpectSemi()) return nullptr;
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kEnumValue;
  it.key = "enumval:" + name;
  it.name = name;
  it.hasTag = true;
  it.tag = *v;
  return Leaf(std::move(item), h);
}

ItemPtr Parser::FieldItem(const Head& h, bool inOneof) {
  // Labels are skipped outside a oneof. Inside one, "optional string x = 1;" fails, because
  // "optional" is read as the type, "string" as the name, and no "=" follows.
  if (!inOneof &&
      (IsIdent("optional") || IsIdent("required") || IsIdent("repeated"))) {
    Next();
  }
  // Groups are refused rather than misread as a type named group.
  if (IsIdent("group")) return nullptr;
  if (!QualifiedIdent()) return nullptr;
  if (Peek().kind != kIdent) return nullptr;
  std::string name(Next().raw);
  if (!MatchSym("=") || Peek().kind != kInt) return nullptr;
  // No upper or lower bound is applied here; FieldCheck does that. A minus sign is a separate
  // symbol token, so a negative number already failed above.
  auto v = ParseInt64(Next().raw, false);
  if (!v || !CompactOptions() || !ExpectSemi()) return nullptr;
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kField;
  it.key = "field:" + name;
  it.name = name;
  it.hasTag = true;
  it.tag = *v;
  return Leaf(std::move(item), h);
}

ItemPtr Parser::MapFieldItem(const Head& h) {
  Next();  // map
  if (!MatchSym("<") || Peek().kind != kIdent) return nullptr;
  Next();
  if (!MatchSym(",") || !QualifiedIdent() || !MatchSym(">")) return nullptr;
  if (Peek().kind != kIdent) return nullptr;
  std::string name(Next().raw);
  if (!MatchSym("=") || Peek().kind != kInt) return nullptr;
  auto v = ParseInt64(Next().raw, false);
  if (!v || !CompactOptions() || !ExpectSemi()) return nullptr;
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kMapField;
  // Shares the "field:" prefix with ordinary fields, so a field one side turned into a map still
  // matches its old version, and a map and a field of one name count as duplicates.
  it.key = "field:" + name;
  it.name = name;
  it.hasTag = true;
  it.tag = *v;
  return Leaf(std::move(item), h);
}

ItemPtr Parser::RPCItem(const Head& h) {
  Next();  // rpc
  if (Peek().kind != kIdent) return nullptr;
  std::string name(Next().raw);
  // The first round reads the request type, the second "returns" and the response type.
  for (int k = 0; k < 2; ++k) {
    if (k == 1) {
      if (!IsIdent("returns")) return nullptr;
      Next();
    }
    if (!MatchSym("(")) return nullptr;
    if (IsIdent("stream")) Next();
    if (!QualifiedIdent() || !MatchSym(")")) return nullptr;
  }
  if (IsSym("{")) {
    if (!SkipBalanced("{", "}")) return nullptr;
    // The semicolon behind a body is optional. Taking it here makes it part of this statement and
    // lets a comment after it count as inline.
    MatchSym(";");
  } else if (!ExpectSemi()) {
    return nullptr;
  }
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kRPC;
  it.key = "rpc:" + name;
  it.name = name;
  return Leaf(std::move(item), h);
}

ItemPtr Parser::ExtendItem(const Head& h) {
  Next();  // extend
  auto q = QualifiedIdent();
  // The body is skipped as a whole and yields no children, so an extend block is matched and
  // compared as one piece of text.
  if (!q || !SkipBalanced("{", "}")) return nullptr;
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kExtend;
  it.key = "extend:" + *q;
  it.name = *q;
  return Leaf(std::move(item), h);
}

ItemPtr Parser::ReservedItem(const Head& h, bool inEnum) {
  Next();  // reserved
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kReserved;
  // The first entry fixes the kind for the whole list: "reserved 1, "a";" is refused. A leading
  // minus sign counts as a number.
  TokKind first = Peek().kind;
  if (first == kSymbol && Peek().raw == "-") first = kInt;
  if (first != kString && first != kIdent && first != kInt) return nullptr;
  while (true) {
    if (first == kString) {
      if (Peek().kind != kString) return nullptr;
      it.reservedNames.push_back(Next().strVal);
    } else if (first == kIdent) {
      if (Peek().kind != kIdent) return nullptr;
      it.reservedNames.emplace_back(Next().raw);
    } else {
      bool neg = MatchSym("-");
      if (Peek().kind != kInt) return nullptr;
      auto lo = ParseInt64(Next().raw, neg);
      if (!lo) return nullptr;
      int64_t hi = *lo;
      if (IsIdent("to")) {
        Next();
        if (IsIdent("max")) {
          Next();
          // "max" means the largest int32 in an enum and the largest field number in a message.
          hi = inEnum ? 2147483647 : 536870911;
        } else {
          bool n2 = MatchSym("-");
          if (Peek().kind != kInt) return nullptr;
          auto h2 = ParseInt64(Next().raw, n2);
          if (!h2) return nullptr;
          hi = *h2;
        }
      }
      // Refusing reversed ranges gives Overlap the lo <= hi it depends on.
      if (hi < *lo) return nullptr;
      it.reservedRanges.push_back({*lo, hi});
    }
    if (!MatchSym(",")) break;
  }
  if (!ExpectSemi()) return nullptr;
  // Built once the list is complete, because the key is made from the list's content.
  it.key = "reserved:" + RangeKey(it.reservedRanges, it.reservedNames);
  return Leaf(std::move(item), h);
}

ItemPtr Parser::ExtensionsItem(const Head& h) {
  Next();  // extensions
  auto item = std::make_shared<Item>();
  Item& it = *item;
  it.kind = kExtensions;
  while (true) {
    if (Peek().kind != kInt) return nullptr;
    auto lo = ParseInt64(Next().raw, false);
    // Extension numbers are field numbers and so start at 1; the reserved parser has no such test,
    // as enums may reserve negative numbers.
    if (!lo || *lo <= 0) return nullptr;
    int64_t hi = *lo;
    if (IsIdent("to")) {
      Next();
      if (IsIdent("max")) {
        Next();
        hi = 536870911;
      } else {
        if (Peek().kind != kInt) return nullptr;
        auto h2 = ParseInt64(Next().raw, false);
        if (!h2) return nullptr;
        hi = *h2;
      }
    }
    if (hi < *lo) return nullptr;
    it.reservedRanges.push_back({*lo, hi});
    if (!MatchSym(",")) break;
  }
  if (!CompactOptions() || !ExpectSemi()) return nullptr;
  // Options in brackets are left out of the key, so a change to them alone still matches the same
  // statement.
  it.key = "extensions:" + RangeKey(it.reservedRanges, {});
  return Leaf(std::move(item), h);
}

// Reads statements until the end of the file and gives up at the first it does not know. Syntax,
// package and imports get their own places in File; messages, enums, services, extend blocks and
// options go into decls in source order, where ValidateFileReason and the merge see them as one
// list.
std::optional<File> Parser::ParseFile() {
  File f;
  f.trailingNewline = !src_.empty() && src_.back() == '\n';
  bool sawStatement = false, sawDefinition = false;
  while (true) {
    if (Peek().kind == kEOF) {
      for (const Comment& c : Peek().leadingComments) {
        f.trailingComments.emplace_back(c.text);
      }
      return f;
    }
    if (IsSym(";")) {
      if (!Peek().leadingComments.empty()) f.hasFloatingTop = true;
      Next();
      continue;
    }
    Head h = ConsumeHead();
    // Comments set apart above the first statement become the file's leading comments. Further
    // down they have no place in the tree, so hasFloatingTop marks their presence.
    if (!sawStatement) {
      for (const Comment& c : h.detachedComments) {
        f.leadingComments.emplace_back(c.text);
      }
    } else if (h.detached) {
      f.hasFloatingTop = true;
    }
    if (Peek().kind != kIdent) return std::nullopt;
    std::string w(Peek().raw);
    if (w == "message" || w == "enum" || w == "service" || w == "extend") {
      ItemPtr it = w == "extend"    ? ExtendItem(h)
                   : w == "message" ? Block(kMessage, h, 1)
                   : w == "enum"    ? Block(kEnum, h, 1)
                                    : Block(kService, h, 1);
      if (!it) return std::nullopt;
      f.decls.push_back(std::move(it));
      sawStatement = sawDefinition = true;
    } else if (w == "option") {
      ItemPtr it = OptionItem(h);
      if (!it) return std::nullopt;
      f.decls.push_back(std::move(it));
      sawStatement = true;
    } else if (w == "syntax" || w == "edition") {
      // The two keywords share one slot, so a file may have a syntax or an edition line, and just
      // one of them.
      if (f.syntaxItem) return std::nullopt;
      Next();
      if (!MatchSym("=") || Peek().kind != kString) return std::nullopt;
      std::string val = Next().strVal;
      if (!ExpectSemi()) return std::nullopt;
      auto item = std::make_shared<Item>();
      Item& it = *item;
      it.kind = kSyntax;
      it.key = "syntax";
      // The decoded string value is used, giving for example syntax=proto3, the exact text
      // ValidateFileReason compares with.
      it.name = w + "=" + val;
      f.syntaxKind = w;
      f.syntaxItem = Leaf(std::move(item), h);
      sawStatement = true;
    } else if (w == "package") {
      if (f.packageItem) return std::nullopt;
      Next();
      auto q = QualifiedIdent();
      if (!q || !ExpectSemi()) return std::nullopt;
      auto item = std::make_shared<Item>();
      Item& it = *item;
      it.kind = kPackage;
      it.key = "package";
      it.name = *q;
      f.packageItem = Leaf(std::move(item), h);
      sawStatement = true;
    } else if (w == "import") {
      // Imports must come before the first message, enum, service or extend block. Options do not
      // set sawDefinition, so an import may follow them.
      if (sawDefinition) return std::nullopt;
      Next();
      Import imp;
      if (IsIdent("public") || IsIdent("weak")) imp.modifier = Next().raw;
      if (Peek().kind != kString) return std::nullopt;
      imp.path = Next().strVal;
      if (!ExpectSemi()) return std::nullopt;
      // An import is not an Item and so does not pass through Leaf; its inline comment and offsets
      // are taken here by the same rule.
      auto [inl, end] = PeelInline(toks_[pos_ - 1]);
      imp.inlineComment = inl;
      imp.headComments = h.comments;
      imp.start = h.start;
      imp.end = end;
      f.imports.push_back(std::move(imp));
      sawStatement = true;
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

std::optional<File> ParseRaw(std::string_view bytes) {
  if (!ASCIIWithoutNUL(bytes) && !encoding::ValidUTF8(bytes)) {
    return std::nullopt;
  }
  // CR LF folded to LF, a run at a time.
  std::string src;
  src.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t cr = std::min(bytes.find('\r', i), bytes.size());
    src.append(bytes.substr(i, cr - i));
    if (cr == bytes.size()) break;
    // Only a CR directly before LF is dropped: "a\r\nb\rc" becomes "a\nb\rc". A lone CR stays in
    // the text, and the lexer skips it as a blank.
    if (cr + 1 >= bytes.size() || bytes[cr + 1] != '\n') src.push_back('\r');
    i = cr + 1;
  }
  // Dropped before lexing, which would refuse these bytes, and before any offset is taken, so the
  // offsets fit File::src.
  if (src.size() >= 3 && src.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    src.erase(0, 3);
  }
  // A file of nothing but blanks is not a schema; one holding only comments passes and gives a
  // File without declarations.
  if (strings::TrimASCIISpace(src).empty()) return std::nullopt;
  auto toks = Lex(src);
  if (!toks) return std::nullopt;
  Parser p(src, std::move(*toks));
  auto f = p.ParseFile();
  // The tokens and the parser hold views into src, so it may be moved away only once parsing is
  // done. The File itself keeps copied strings and offsets, which stay valid after the move.
  if (f) f->src = std::move(src);
  return f;
}

// A file that reads well but breaks a naming or numbering rule also gives nullopt; ParseRaw with
// ValidateFileReason tells the two cases apart.
std::optional<File> Parse(std::string_view bytes) {
  auto f = ParseRaw(bytes);
  if (!f || !ValidateFile(*f)) return std::nullopt;
  return f;
}

}  // namespace vn::merge::proto
