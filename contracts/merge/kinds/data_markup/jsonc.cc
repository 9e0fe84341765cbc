// JSON with comments and trailing commas (tsconfig.json, .vscode settings,
// .jsonc): objects merge key by key with their comments, arrays and scalars
// are taken whole. As with plain JSON, what the merge does not rebuild keeps
// its bytes, comments and escapes included: a member taken from one side is
// copied from that side with the comments above and beside it; only objects
// both sides changed are written anew, member by member. A comment counts as
// part of the member (or container) it stands in, so a side's comment change
// is never lost: it travels with its member, or the merge refuses.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/json_text.h"
#include "contracts/merge/common/keyed_order.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

constexpr int kMaxJSONCDepth = 500;

struct Span {
  size_t start = 0, end = 0;
  int start_line = 0, end_line = 0;
};

struct Token {
  enum Kind {
    kEnd,
    kLBrace,
    kRBrace,
    kLBracket,
    kRBracket,
    kColon,
    kComma,
    kString,
    kNumber,
    kTrue,
    kFalse,
    kNull
  } kind = kEnd;
  Span at;
  std::string str;             // a string's decoded value
  std::vector<Span> comments;  // between the previous token and this one
};

struct CNode;
struct CMember {
  std::string key;
  size_t lead = 0;  // where its head comments (or its key) begin
  size_t key_start = 0;
  size_t body_end = 0;  // where its comma (or, for the last, the value) is
  size_t end = 0;       // past its value, comma and inline comment
  bool mid = false;     // comments between its key and value or its comma
  Span inline_comment;  // end == 0: none
  const CNode* val = nullptr;
};

struct CNode {
  enum Kind { kScalar, kObject, kArray } kind = kScalar;
  Token::Kind sort = Token::kNull;
  std::string value;  // a string's decoded text, else the token's text
  std::vector<CMember> members;
  std::unordered_map<std::string, size_t> member_at;  // by key
  std::vector<const CNode*> items;
  std::vector<Span> trailing;  // comments before the closing bracket
  bool trailing_comma = false, floating = false;
  size_t start = 0, end = 0;
};

struct CDoc {
  std::string text;
  std::deque<CNode> nodes;
  const CNode* root = nullptr;
  std::vector<Span> comments;  // every comment, in order
};

bool Delim(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' ||
         c == ':' || c == ']' || c == '}' || c == '/';
}

bool Lex(const std::string& t, std::vector<Token>& out,
         std::vector<Span>& all) {
  int line = 1;
  std::vector<Span> pending;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && (t[i + 1] == '/' || t[i + 1] == '*')) {
      Span s{i, 0, line, line};
      if (t[i + 1] == '/') {
        size_t nl = t.find('\n', i);
        s.end = nl == std::string::npos ? t.size() : nl;
        while (s.end > i && (t[s.end - 1] == ' ' || t[s.end - 1] == '\t' ||
                             t[s.end - 1] == '\r')) {
          --s.end;
        }
        i = nl == std::string::npos ? t.size() : nl;
      } else {
        size_t close = t.find("*/", i + 2);
        if (close == std::string::npos) return false;
        s.end = close + 2;
        for (size_t k = i; k < s.end; ++k) line += t[k] == '\n';
        s.end_line = line;
        i = s.end;
      }
      pending.push_back(s);
      all.push_back(s);
      continue;
    }
    Token tok;
    tok.at = {i, i + 1, line, line};
    switch (c) {
      case '{':
        tok.kind = Token::kLBrace;
        break;
      case '}':
        tok.kind = Token::kRBrace;
        break;
      case '[':
        tok.kind = Token::kLBracket;
        break;
      case ']':
        tok.kind = Token::kRBracket;
        break;
      case ':':
        tok.kind = Token::kColon;
        break;
      case ',':
        tok.kind = Token::kComma;
        break;
      case '"': {
        size_t end = ScanJSONString(t, i);
        if (end == std::string::npos) return false;
        auto v = DecodeJSONString(std::string_view(t).substr(i, end - i));
        if (!v) return false;
        tok.kind = Token::kString;
        tok.str = std::move(*v);
        tok.at.end = end;
        break;
      }
      default: {
        if (c == '-' || (c >= '0' && c <= '9')) {
          size_t n = ScanJSONNumberRun(t, i);
          if (!IsJSONNumber(std::string_view(t).substr(i, n))) return false;
          tok.kind = Token::kNumber;
          tok.at.end = i + n;
          break;
        }
        bool word = false;
        for (auto [w, k] : {std::pair{"true", Token::kTrue},
                            {"false", Token::kFalse},
                            {"null", Token::kNull}}) {
          std::string_view ws(w);
          if (t.compare(i, ws.size(), ws) == 0 &&
              (i + ws.size() == t.size() || Delim(t[i + ws.size()]))) {
            tok.kind = k;
            tok.at.end = i + ws.size();
            word = true;
            break;
          }
        }
        if (!word) return false;
      }
    }
    i = tok.at.end;
    tok.comments = std::move(pending);
    pending.clear();
    out.push_back(std::move(tok));
  }
  Token end;
  end.at = {t.size(), t.size(), line, line};
  end.comments = std::move(pending);
  out.push_back(std::move(end));
  return true;
}

class CParser {
 public:
  CParser(CDoc& doc, std::vector<Token>& toks) : doc_(doc), toks_(toks) {}

  bool Run() {
    doc_.root = Value(0);
    return doc_.root != nullptr && toks_[pos_].kind == Token::kEnd;
  }

 private:
  Token& Peek() { return toks_[std::min(pos_, toks_.size() - 1)]; }
  Token& Next() {
    Token& t = Peek();
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  const std::string& T() const { return doc_.text; }

  const CNode* Value(int depth) {
    if (depth > kMaxJSONCDepth) return nullptr;
    Token& t = Peek();
    CNode& n = doc_.nodes.emplace_back();
    n.start = t.at.start;
    if (t.kind == Token::kLBrace) return Object(n, depth);
    if (t.kind == Token::kLBracket) return Array(n, depth);
    if (t.kind < Token::kString) return nullptr;
    Next();
    n.sort = t.kind;
    n.value = t.kind == Token::kString
                  ? t.str
                  : T().substr(t.at.start, t.at.end - t.at.start);
    n.end = t.at.end;
    return &n;
  }

  // Whether a blank line stands in a comment group before a line.
  static bool Floating(const std::vector<Span>& group, int next_line) {
    for (size_t i = 0; i < group.size(); ++i) {
      int after = i + 1 < group.size() ? group[i + 1].start_line : next_line;
      if (after - group[i].end_line > 1) return true;
    }
    return false;
  }

  // Takes the inline comment (one on line) off the front of comments.
  static Span PeelInline(std::vector<Span>& comments, int line) {
    if (!comments.empty() && comments[0].start_line == line &&
        comments[0].end_line == line) {
      Span s = comments[0];
      comments.erase(comments.begin());
      return s;
    }
    return {};
  }

  const CNode* Object(CNode& n, int depth) {
    n.kind = CNode::kObject;
    Next();
    if (Peek().kind == Token::kRBrace) {
      n.trailing = Peek().comments;
      n.end = Next().at.end;
      return &n;
    }
    std::vector<Span> carried;
    for (;;) {
      Token& key = Peek();
      if (key.kind != Token::kString) return nullptr;
      if (!n.member_at.try_emplace(key.str, n.members.size()).second) {
        return nullptr;
      }
      CMember m;
      m.key = key.str;
      m.key_start = key.at.start;
      std::vector<Span> group = carried;
      group.insert(group.end(), key.comments.begin(), key.comments.end());
      if (Floating(group, key.at.start_line)) n.floating = true;
      m.lead = group.empty() ? key.at.start : group[0].start;
      Next();
      if (Peek().kind != Token::kColon) return nullptr;
      m.mid = !Peek().comments.empty();
      Next();
      m.mid = m.mid || !Peek().comments.empty();
      m.val = Value(depth + 1);
      if (m.val == nullptr) return nullptr;
      int line = toks_[pos_ - 1].at.end_line;
      m.end = m.val->end;
      if (Peek().kind == Token::kComma) {
        m.mid = m.mid || !Peek().comments.empty();
        int comma_line = Peek().at.start_line;
        m.body_end = Peek().at.start;
        m.end = Next().at.end;
        carried = std::move(Peek().comments);
        Peek().comments.clear();
        m.inline_comment = PeelInline(carried, comma_line);
        if (m.inline_comment.end != 0) m.end = m.inline_comment.end;
        n.members.push_back(std::move(m));
        if (Peek().kind == Token::kRBrace) {
          n.trailing_comma = true;
          n.trailing = std::move(carried);
          n.end = Next().at.end;
          return &n;
        }
        continue;
      }
      if (Peek().kind == Token::kRBrace) {
        m.body_end = m.val->end;
        std::vector<Span> rest = Peek().comments;
        m.inline_comment = PeelInline(rest, line);
        if (m.inline_comment.end != 0) m.end = m.inline_comment.end;
        n.members.push_back(std::move(m));
        n.trailing = std::move(rest);
        n.end = Next().at.end;
        return &n;
      }
      return nullptr;
    }
  }

  const CNode* Array(CNode& n, int depth) {
    n.kind = CNode::kArray;
    Next();
    for (bool first = true;; first = false) {
      if (Peek().kind == Token::kRBracket) {
        if (!first) n.trailing_comma = true;
        n.end = Next().at.end;
        return &n;
      }
      const CNode* item = Value(depth + 1);
      if (item == nullptr) return nullptr;
      n.items.push_back(item);
      if (Peek().kind == Token::kComma) {
        Next();
        continue;
      }
      if (Peek().kind != Token::kRBracket) return nullptr;
      n.end = Next().at.end;
      return &n;
    }
  }

  CDoc& doc_;
  std::vector<Token>& toks_;
  size_t pos_ = 0;
};

bool ReadJSONC(std::string_view data, CDoc& doc) {
  if (!encoding::ValidUTF8(data)) return false;
  if (data.find('\r') == std::string_view::npos) {
    doc.text.assign(data);
  } else {
    doc.text.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
        continue;
      }
      doc.text.push_back(data[i]);
    }
  }
  if (doc.text.starts_with("\xEF\xBB\xBF")) doc.text.erase(0, 3);
  if (doc.text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  std::vector<Token> toks;
  if (!Lex(doc.text, toks, doc.comments)) return false;
  return CParser(doc, toks).Run();
}

// The comments within [a, b): they stand in order and never overlap, so
// they are those from the first starting at a up to the first ending past b.
std::vector<std::string_view> CommentsIn(const CDoc& d, size_t a, size_t b) {
  std::vector<std::string_view> out;
  auto it =
      std::lower_bound(d.comments.begin(), d.comments.end(), a,
                       [](const Span& s, size_t at) { return s.start < at; });
  for (; it != d.comments.end() && it->end <= b; ++it) {
    out.push_back(
        std::string_view(d.text).substr(it->start, it->end - it->start));
  }
  return out;
}

const CMember* Find(const CNode& n, const std::string& key) {
  auto it = n.member_at.find(key);
  return it == n.member_at.end() ? nullptr : &n.members[it->second];
}

bool StructEqual(const CNode* a, const CNode* b) {
  if (a->kind != b->kind) return false;
  if (a->kind == CNode::kScalar)
    return a->sort == b->sort && a->value == b->value;
  if (a->kind == CNode::kArray) {
    if (a->items.size() != b->items.size()) return false;
    for (size_t i = 0; i < a->items.size(); ++i) {
      if (!StructEqual(a->items[i], b->items[i])) return false;
    }
    return true;
  }
  // In order: a side that only reordered an object changed it.
  if (a->members.size() != b->members.size()) return false;
  for (size_t i = 0; i < a->members.size(); ++i) {
    if (a->members[i].key != b->members[i].key ||
        !StructEqual(a->members[i].val, b->members[i].val)) {
      return false;
    }
  }
  return true;
}

// One side's part in the merge: its document, to read comments from.
struct Part {
  const CDoc& doc;
  std::string_view Text(size_t a, size_t b) const {
    return std::string_view(doc.text).substr(a, b - a);
  }
};

bool NodeEqual(const Part& pa, const CNode* a, const Part& pb, const CNode* b) {
  return StructEqual(a, b) && CommentsIn(pa.doc, a->start, a->end) ==
                                  CommentsIn(pb.doc, b->start, b->end);
}

bool MemberEqual(const Part& pa, const CMember& a, const Part& pb,
                 const CMember& b) {
  return StructEqual(a.val, b.val) &&
         CommentsIn(pa.doc, a.lead, a.end) == CommentsIn(pb.doc, b.lead, b.end);
}

// A merged value: one side's node whole, or an object rebuilt from members.
struct Merged {
  const Part* part = nullptr;
  const CNode* whole = nullptr;
  const CNode* layout = nullptr;  // the base object
  const CNode* ours = nullptr;    // and the sides' objects
  const CNode* theirs = nullptr;
  const Part* ours_part = nullptr;
  const Part* theirs_part = nullptr;
  struct Member {
    const Part* part;
    const CMember* from;                    // written from this side
    std::unique_ptr<Merged> merged;         // null: from's whole text
    std::string_view lead, inline_comment;  // for a merged one
    // A whole one written from its key on: the comments above it stand
    // above the other side's addition before it already.
    bool without_lead = false;
  };
  std::vector<Member> members;
  std::vector<std::string_view> trailing;
  bool trailing_comma = false;
};

struct Parts {
  const Part &b, &o, &t;
};

std::unique_ptr<Merged> Whole(const Part& p, const CNode* n) {
  auto m = std::make_unique<Merged>();
  m->part = &p;
  m->whole = n;
  return m;
}

template <class T>
std::optional<T> Choose(const T& b, const T& o, const T& t) {
  if (o == t) return o;
  if (b == o) return t;
  if (b == t) return o;
  return std::nullopt;
}

std::string_view InlineText(const Part& p, const CMember& m) {
  return m.inline_comment.end == 0
             ? std::string_view()
             : p.Text(m.inline_comment.start, m.inline_comment.end);
}

std::unique_ptr<Merged> MergeNode(const Parts& s, const CNode* b,
                                  const CNode* o, const CNode* t) {
  if (NodeEqual(s.o, o, s.t, t) || NodeEqual(s.b, b, s.t, t)) {
    return Whole(s.o, o);
  }
  if (NodeEqual(s.b, b, s.o, o)) return Whole(s.t, t);
  if (b->kind != CNode::kObject || o->kind != CNode::kObject ||
      t->kind != CNode::kObject || b->floating || o->floating || t->floating) {
    return nullptr;
  }
  auto out = std::make_unique<Merged>();
  out->layout = b;
  out->part = &s.b;
  out->ours = o;
  out->theirs = t;
  out->ours_part = &s.o;
  out->theirs_part = &s.t;
  auto texts = [](const Part& p, const CNode* n) {
    std::vector<std::string_view> v;
    for (const Span& c : n->trailing) v.push_back(p.Text(c.start, c.end));
    return v;
  };
  auto chosen = Choose(texts(s.b, b), texts(s.o, o), texts(s.t, t));
  if (!chosen) return nullptr;
  out->trailing = *chosen;
  out->trailing_comma =
      b->trailing_comma || (o->trailing_comma && t->trailing_comma);
  // A member one side dropped is gone while the other left it as it was.
  for (const CMember& bm : b->members) {
    const CMember* om = Find(*o, bm.key);
    const CMember* tm = Find(*t, bm.key);
    if ((om == nullptr && tm != nullptr && !MemberEqual(s.t, *tm, s.b, bm)) ||
        (tm == nullptr && om != nullptr && !MemberEqual(s.o, *om, s.b, bm))) {
      return nullptr;
    }
  }
  auto keys = [](const CNode* n) {
    std::vector<std::string_view> out;
    out.reserve(n->members.size());
    for (const CMember& m : n->members) out.push_back(m.key);
    return out;
  };
  const auto order = MergeKeyOrder(keys(b), keys(o), keys(t));
  if (!order) return nullptr;
  // Where both sides add members between the same two, each side's first
  // one carries the comments it stood under: the base's comments of the
  // member after them, which both sides' readings took from it when they
  // inserted below those comments. They are written once, above theirs'.
  const CMember* theirs_first = nullptr;
  for (const KeyedSlot& slot : *order) {
    const CMember* om =
        slot.ours == KeyedSlot::kAbsent ? nullptr : &o->members[slot.ours];
    const CMember* tm =
        slot.theirs == KeyedSlot::kAbsent ? nullptr : &t->members[slot.theirs];
    if (slot.base == KeyedSlot::kAbsent) {
      if (om != nullptr && tm != nullptr) {
        if (!MemberEqual(s.o, *om, s.t, *tm)) return nullptr;
        out->members.push_back({&s.o, om, nullptr, {}, {}});
      } else if (tm != nullptr) {
        if (theirs_first == nullptr) theirs_first = tm;
        out->members.push_back({&s.t, tm, nullptr, {}, {}});
      } else {
        // The first of ours' additions after theirs'.
        Merged::Member added{&s.o, om, nullptr, {}, {}};
        added.without_lead =
            theirs_first != nullptr && om->lead < om->key_start &&
            s.o.Text(om->lead, om->key_start) ==
                s.t.Text(theirs_first->lead, theirs_first->key_start);
        theirs_first = nullptr;
        out->members.push_back(std::move(added));
      }
      continue;
    }
    theirs_first = nullptr;
    const CMember* bm = &b->members[slot.base];
    if (MemberEqual(s.o, *om, s.t, *tm) || MemberEqual(s.b, *bm, s.t, *tm)) {
      out->members.push_back({&s.o, om, nullptr, {}, {}});
      continue;
    }
    if (MemberEqual(s.b, *bm, s.o, *om)) {
      out->members.push_back({&s.t, tm, nullptr, {}, {}});
      continue;
    }
    if (bm->mid || om->mid || tm->mid) return nullptr;
    auto lead = Choose(s.b.Text(bm->lead, bm->key_start),
                       s.o.Text(om->lead, om->key_start),
                       s.t.Text(tm->lead, tm->key_start));
    auto inl = Choose(InlineText(s.b, *bm), InlineText(s.o, *om),
                      InlineText(s.t, *tm));
    auto v = MergeNode(s, bm->val, om->val, tm->val);
    if (!lead || !inl || !v) return nullptr;
    out->members.push_back({&s.b, bm, std::move(v), *lead, *inl});
  }
  return out;
}

std::string DetectIndent(std::string_view text) {
  size_t pos = text.find('\n');
  bool in_block = false;
  while (pos != std::string_view::npos && pos < text.size()) {
    size_t start = pos + 1;
    pos = text.find('\n', start);
    std::string_view line = text.substr(start, pos == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : pos - start);
    std::string_view trimmed =
        line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
    if (trimmed.empty()) continue;
    if (in_block) {
      if (trimmed.find("*/") != std::string_view::npos) in_block = false;
      continue;
    }
    if (trimmed.starts_with("//")) continue;
    if (trimmed.starts_with("/*")) {
      in_block = trimmed.find("*/", 2) == std::string_view::npos;
      continue;
    }
    if (line[0] == '\t') return "\t";
    size_t n = line.find_first_not_of(' ');
    if (n >= 1 && n <= 8) return std::string(n, ' ');
  }
  return "  ";
}

std::optional<std::string_view> LineIndent(std::string_view src,
                                           size_t offset) {
  size_t start = offset == 0 ? 0 : src.rfind('\n', offset - 1);
  start = (start == std::string_view::npos || offset == 0) ? 0 : start + 1;
  std::string_view before = src.substr(start, offset - start);
  if (before.find_first_not_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  return before;
}

// What one version of an object sets between each two neighbouring members,
// from past the one's comma and comment to the other's comments or key: the
// blanks, line ends and indentation, where they hold a line end.
NeighbourGaps<std::string_view> MemberGaps(const Part& p, const CNode& obj) {
  NeighbourGaps<std::string_view> out;
  for (size_t i = 1; i < obj.members.size(); ++i) {
    const CMember& prev = obj.members[i - 1];
    const CMember& m = obj.members[i];
    if (prev.end > m.lead) continue;
    const std::string_view gap = p.Text(prev.end, m.lead);
    if (gap.find('\n') == std::string_view::npos ||
        gap.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      continue;
    }
    out.Add(m.key, prev.key, gap, p.Text(m.lead, m.end));
  }
  return out;
}

// Writes a merged value; false where both sides set the white space
// between two members of a rebuilt object apart.
bool Render(const Merged& m, const std::string& unit, int depth,
            std::string& out) {
  if (m.whole != nullptr) {
    out += m.part->Text(m.whole->start, m.whole->end);
    return true;
  }
  // One member a line, at the base object's own indentation where its
  // members stand on lines of their own.
  const CNode& base = *m.layout;
  std::string_view src = m.part->doc.text;
  std::string indent, close;
  for (int i = 0; i <= depth; ++i) indent += unit;
  close = indent.substr(0, indent.size() - unit.size());
  if (!base.members.empty()) {
    if (auto ind = LineIndent(src, base.members[0].lead)) indent = *ind;
  }
  if (auto ind = LineIndent(src, base.end - 1)) close = *ind;
  // Between two members goes what base or a side set between them (a
  // side's change wins), else what stood before the member in its own
  // version, else a line at the members' indentation.
  const NeighbourGaps<std::string_view> gb = MemberGaps(*m.part, base),
                                        go = MemberGaps(*m.ours_part, *m.ours),
                                        gt = MemberGaps(*m.theirs_part,
                                                        *m.theirs);
  out += '{';
  for (size_t i = 0; i < m.members.size(); ++i) {
    const Merged::Member& mm = m.members[i];
    const CMember& f = *mm.from;
    bool found = false;
    std::optional<std::string_view> gap;
    if (i > 0) {
      gap = NeighbourGaps<std::string_view>::Choose(
          gb, go, gt, m.members[i - 1].from->key, f.key,
          mm.part->Text(f.lead, f.end), found);
      if (found && !gap) return false;
    }
    if (found) {
      out += *gap;
    } else {
      out += "\n" + indent;
    }
    bool last = i + 1 == m.members.size();
    std::string_view inl;
    if (mm.merged == nullptr) {
      std::string_view body =
          mm.part->Text(mm.without_lead ? f.key_start : f.lead, f.body_end);
      out += body.substr(0, body.find_last_not_of(" \t\n") + 1);
      inl = InlineText(*mm.part, f);
    } else {
      out += mm.lead;
      out += mm.part->Text(f.key_start, f.val->start);
      if (!Render(*mm.merged, unit, depth + 1, out)) return false;
      inl = mm.inline_comment;
    }
    if (!last || m.trailing_comma) out += ',';
    if (!inl.empty()) out += " " + std::string(inl);
  }
  for (std::string_view c : m.trailing) out += "\n" + indent + std::string(c);
  out += "\n" + close + "}";
  return true;
}

// Whether base reads as JSON with comments, as the validation asks.
struct JSONCBaseReads {
  bool ok = false;
};

std::optional<std::string> MergeJSONCFolded(const MergeInput& in) {
  CDoc b, o, t;
  const bool base_reads = ReadJSONC(in.base, b);
  if (in.scratch != nullptr) {
    in.scratch->Keep(in.base,
                     std::make_shared<const JSONCBaseReads>(base_reads));
  }
  if (!base_reads || !ReadJSONC(in.ours, o) || !ReadJSONC(in.theirs, t)) {
    return std::nullopt;
  }
  Part pb{b}, po{o}, pt{t};
  Parts s{pb, po, pt};
  // The comments before and after the root value are chosen whole.
  auto prefix = Choose(pb.Text(0, b.root->start), po.Text(0, o.root->start),
                       pt.Text(0, t.root->start));
  auto suffix = Choose(pb.Text(b.root->end, b.text.size()),
                       po.Text(o.root->end, o.text.size()),
                       pt.Text(t.root->end, t.text.size()));
  if (!prefix || !suffix) return std::nullopt;
  auto merged = MergeNode(s, b.root, o.root, t.root);
  if (!merged) return std::nullopt;
  std::string out(*prefix);
  if (!Render(*merged, DetectIndent(b.text), 0, out)) return std::nullopt;
  out += *suffix;
  bool newline = b.text.ends_with('\n') || o.text.ends_with('\n') ||
                 t.text.ends_with('\n');
  if (newline && !out.ends_with('\n')) out += '\n';
  CDoc check;
  if (!ReadJSONC(out, check)) return std::nullopt;
  KeepChecked(in, out);
  return out;
}

// The merge written with the line ends the three texts settle on.
std::optional<std::string> mergeJSONC(const MergeInput& in) {
  return buildKeepingLineEnds(
      in.base, in.ours, in.theirs,
      [&](std::string_view b, std::string_view o, std::string_view t) {
        return MergeJSONCFolded({in.path, in.extension, b, o, t, in.scratch});
      });
}

Verdict validateJSONCMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read it as it stands.
  const bool base_reads =
      ReadOnce<JSONCBaseReads>(in, in.base, [](std::string_view text) {
        CDoc b;
        return JSONCBaseReads{ReadJSONC(text, b)};
      })->ok;
  CDoc m;
  if (!base_reads || CheckedAlready(in, merged) || ReadJSONC(merged, m)) {
    return Verdict::Valid();
  }
  return Verdict::Invalid(
      "jsonc: merged output has syntax error or duplicate key");
}

}  // namespace

const KindRow kJSONCRow = {FileKind::kJSONC, mergeJSONC, validateJSONCMerged,
                           kRendersLayout,   nullptr,    kDefaultMaxNesting,
                           nullptr,          nullptr,    SlashCommentLine};

}  // namespace vn::merge
