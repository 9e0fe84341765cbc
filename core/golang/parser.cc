#include "core/golang/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/encoding/utf8.h"
#include "core/golang/literal.h"
#include "core/golang/parser_internal.h"
#include "core/golang/scanner.h"

namespace vn::golang {

std::string SyntaxError::String() const {
  if (pos.filename.empty() && !pos.IsValid()) return msg;
  return pos.String() + ": " + msg;
}

std::string ErrorListText(const std::vector<SyntaxError>& errors) {
  if (errors.empty()) return "";
  std::string s = errors.front().String();
  if (errors.size() > 1) {
    s += fmt::format(" (and {} more errors)", errors.size() - 1);
  }
  return s;
}

namespace parser_internal {
namespace {

// Whether an import path literal names a path: not empty, and only
// graphic characters other than blanks and !"#$%&'()*,:;<=>?[\]^{|}`.
bool IsValidImport(std::string_view lit) {
  std::optional<std::string> s = Unquote(lit);
  if (!s.has_value() || s->empty()) return false;
  static constexpr std::string_view kIllegal = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
  std::string_view v = *s;
  while (!v.empty()) {
    encoding::DecodedRune d = encoding::DecodeRune(v);
    if (d.rune == encoding::kRuneError) return false;
    if (d.rune < 0x80 &&
        kIllegal.find(static_cast<char>(d.rune)) != std::string_view::npos) {
      return false;
    }
    if (encoding::IsSpace(d.rune) || !encoding::IsPrint(d.rune)) return false;
    v.remove_prefix(d.size);
  }
  return true;
}

}  // namespace

void Parser::Next() {
  lead_comment_ = nullptr;
  line_comment_ = nullptr;
  Pos prev = pos_;
  Next0();
  if (tok_ != Token::kComment) return;
  CommentGroup* comment = nullptr;
  int endline = 0;
  if (file_->PhysicalLine(pos_) == file_->PhysicalLine(prev)) {
    // On the line of the previous token: not a lead comment, but perhaps
    // that token's line comment.
    comment = ConsumeCommentGroup(0, endline);
    if (file_->PhysicalLine(pos_) != endline || tok_ == Token::kEOF) {
      line_comment_ = comment;
    }
  }
  endline = -1;
  while (tok_ == Token::kComment) comment = ConsumeCommentGroup(1, endline);
  if (endline + 1 == file_->PhysicalLine(pos_)) lead_comment_ = comment;
}

Comment* Parser::ConsumeComment(int& endline) {
  endline = file_->PhysicalLine(pos_);
  if (lit_.size() > 1 && lit_[1] == '*') {
    endline += static_cast<int>(std::count(lit_.begin(), lit_.end(), '\n'));
  }
  Comment* c = New<Comment>();
  c->slash = pos_;
  c->text = lit_;
  Next0();
  return c;
}

CommentGroup* Parser::ConsumeCommentGroup(int n, int& endline) {
  std::vector<Comment*> list;
  endline = file_->PhysicalLine(pos_);
  while (tok_ == Token::kComment && file_->PhysicalLine(pos_) <= endline + n) {
    list.push_back(ConsumeComment(endline));
  }
  CommentGroup* g = New<CommentGroup>();
  g->list = Copy(list);
  comments_.push_back(g);
  return g;
}

void Parser::Error(Pos pos, std::string msg) {
  Position epos = file_->PositionOf(pos);
  if (!options_.all_errors) {
    // An error on the line of the one before (the scanner's included) is
    // most likely a follow-on error.
    if (!errors_->empty() && errors_->back().pos.line == epos.line) return;
    if (errors_->size() > 10) throw Bailout{};
  }
  errors_->push_back({std::move(epos), std::move(msg)});
}

void Parser::ErrorExpected(Pos pos, std::string_view what) {
  std::string msg = "expected " + std::string(what);
  if (pos == pos_) {
    if (tok_ == Token::kSemicolon && lit_ == "\n") {
      msg += ", found newline";
    } else if (IsLiteral(tok_)) {
      msg += ", found " + std::string(lit_);
    } else {
      msg += ", found '" + std::string(TokenString(tok_)) + "'";
    }
  }
  Error(pos, std::move(msg));
}

Pos Parser::Expect(Token tok) {
  Pos pos = pos_;
  if (tok_ != tok) {
    ErrorExpected(pos, "'" + std::string(TokenString(tok)) + "'");
  }
  Next();  // make progress
  return pos;
}

Pos Parser::Expect2(Token tok) {
  Pos pos = pos_;
  if (tok_ == tok) {
    Next();
  } else {
    ErrorExpected(pos, "'" + std::string(TokenString(tok)) + "'");
  }
  return pos;
}

Pos Parser::ExpectClosing(Token tok, std::string_view context) {
  if (tok_ != tok && tok_ == Token::kSemicolon && lit_ == "\n") {
    Error(pos_, "missing ',' before newline in " + std::string(context));
    Next();
  }
  return Expect(tok);
}

void Parser::ExpectSemi() {
  // A semicolon may be left out before a closing ")" or "}".
  if (tok_ == Token::kRparen || tok_ == Token::kRbrace) return;
  switch (tok_) {
    case Token::kComma:
      // A "," in place of a ";" is accepted with a complaint.
      ErrorExpected(pos_, "';'");
      [[fallthrough]];
    case Token::kSemicolon:
      Next();
      break;
    default:
      ErrorExpected(pos_, "';'");
      Advance(kStmtStart);
  }
}

bool Parser::AtComma(std::string_view context, Token follow) {
  if (tok_ == Token::kComma) return true;
  if (tok_ != follow) {
    std::string msg = "missing ','";
    if (tok_ == Token::kSemicolon && lit_ == "\n") msg += " before newline";
    Error(pos_, msg + " in " + std::string(context));
    return true;  // as if the comma were there
  }
  return false;
}

void Parser::Advance(const TokenSet& to) {
  for (; tok_ != Token::kEOF; Next()) {
    if (!to[static_cast<size_t>(tok_)]) continue;
    // Stop only after progress since the last stop, or at most ten times at
    // one place, so that two callers that both stop cannot loop forever.
    if (pos_ == sync_pos_ && sync_count_ < 10) {
      ++sync_count_;
      return;
    }
    if (pos_ > sync_pos_) {
      sync_pos_ = pos_;
      sync_count_ = 0;
      return;
    }
  }
}

Ident* Parser::ParseIdent() {
  Pos pos = pos_;
  std::string_view name = "_";
  if (tok_ == Token::kIdent) {
    name = lit_;
    Next();
  } else {
    Expect(Token::kIdent);
  }
  return NewIdent(pos, name);
}

std::vector<Ident*> Parser::ParseIdentList() {
  std::vector<Ident*> list{ParseIdent()};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(ParseIdent());
  }
  return list;
}

std::vector<Expr*> Parser::ParseExprList() {
  std::vector<Expr*> list{CheckExpr(ParseExpr())};
  while (tok_ == Token::kComma) {
    Next();
    list.push_back(CheckExpr(ParseExpr()));
  }
  return list;
}

std::vector<Expr*> Parser::ParseList(bool in_rhs) {
  bool old = in_rhs_;
  in_rhs_ = in_rhs;
  std::vector<Expr*> list = ParseExprList();
  in_rhs_ = old;
  return list;
}

Spec* Parser::ParseImportSpec(CommentGroup* doc) {
  ImportSpec* s = New<ImportSpec>();
  s->doc = doc;
  if (tok_ == Token::kPeriod) {
    s->name = NewIdent(pos_, ".");
    Next();
  } else if (tok_ == Token::kIdent) {
    s->name = ParseIdent();
  }
  BasicLit* path = New<BasicLit>();
  path->value_pos = pos_;
  path->tok = Token::kString;
  if (tok_ == Token::kString) {
    path->value = lit_;
    if (!IsValidImport(lit_)) {
      Error(pos_, "invalid import path: " + std::string(lit_));
    }
    Next();
  } else {
    Expect(Token::kString);
  }
  s->path = path;
  ExpectSemi();  // before reading the line comment
  s->comment = line_comment_;
  imports_.push_back(s);
  return s;
}

Spec* Parser::ParseValueSpec(CommentGroup* doc, Token keyword, bool first) {
  ValueSpec* s = New<ValueSpec>();
  s->doc = doc;
  Pos pos = pos_;
  s->names = Copy(ParseIdentList());
  if (keyword == Token::kConst) {
    // Type and values are optional here, for a tolerant parse.
    if (tok_ != Token::kEOF && tok_ != Token::kSemicolon &&
        tok_ != Token::kRparen) {
      s->type = TryIdentOrType();
      if (tok_ == Token::kAssign) {
        Next();
        s->values = Copy(ParseList(true));
      }
    }
  } else {
    if (tok_ != Token::kAssign) s->type = TryIdentOrType();
    if (tok_ == Token::kAssign) {
      Next();
      s->values = Copy(ParseList(true));
    }
  }
  ExpectSemi();
  s->comment = line_comment_;
  if (keyword == Token::kConst) {
    // Only the first constant of a group may repeat the one before it.
    if (s->values.empty() && (first || s->type != nullptr)) {
      Error(pos, "missing constant value");
    }
  } else if (s->type == nullptr && s->values.empty()) {
    Error(pos, "missing variable type or initialization");
  }
  return s;
}

// Splits x into a name and the rest when x can be read as "name rest":
// P *E, P(E) or P *E|F. The split is made only when the rest is a type
// element or when force is set; x as a lone name gives (name, nullptr).
bool ExtractName(Arena& arena, Expr* x, bool force, Ident** name, Expr** rest) {
  *name = nullptr;
  *rest = x;
  if (Ident* id = As<Ident>(x)) {
    *name = id;
    *rest = nullptr;
    return true;
  }
  if (BinaryExpr* b = As<BinaryExpr>(x)) {
    if (b->op == Token::kMul) {
      Ident* id = As<Ident>(b->x);
      if (id != nullptr && (force || IsTypeElem(b->y))) {
        StarExpr* s = arena.New<StarExpr>();
        s->star = b->op_pos;
        s->x = b->y;
        *name = id;
        *rest = s;
        return true;
      }
    } else if (b->op == Token::kOr) {
      Ident* n = nullptr;
      Expr* lhs = nullptr;
      if (ExtractName(arena, b->x, force || IsTypeElem(b->y), &n, &lhs) &&
          n != nullptr && lhs != nullptr) {
        BinaryExpr* op = arena.New<BinaryExpr>();
        *op = *b;
        op->x = lhs;
        *name = n;
        *rest = op;
        return true;
      }
    }
  } else if (CallExpr* c = As<CallExpr>(x)) {
    Ident* id = As<Ident>(c->fun);
    if (id != nullptr && c->args.size() == 1 && c->ellipsis == kNoPos &&
        (force || IsTypeElem(c->args[0]))) {
      *name = id;
      *rest = c->args[0];
      return true;
    }
  }
  *name = nullptr;
  *rest = x;
  return false;
}

Spec* Parser::ParseTypeSpec(CommentGroup* doc) {
  TypeSpec* s = New<TypeSpec>();
  s->doc = doc;
  s->name = ParseIdent();
  if (tok_ == Token::kLbrack) {
    // An array or slice type, or a type parameter list.
    Pos lbrack = pos_;
    Next();
    if (tok_ == Token::kIdent) {
      // Read an expression and look at it: "[P any]", "[P *C]" and "[P, Q
      // any]" are parameter lists, "[N]" and "[N * 2]" array lengths. A
      // name followed by "[" can only start a constraint such as "P []E".
      Expr* x = ParseIdent();
      if (tok_ != Token::kLbrack) {
        ++expr_lev_;
        Expr* lhs = ParsePrimaryExpr(x);
        x = ParseBinaryExpr(lhs, kLowestPrec + 1);
        --expr_lev_;
      }
      Ident* pname = nullptr;
      Expr* ptype = nullptr;
      ExtractName(arena_, x, tok_ == Token::kComma, &pname, &ptype);
      if (pname != nullptr && (ptype != nullptr || tok_ != Token::kRbrack)) {
        std::vector<Field*> list =
            ParseParameterList(pname, ptype, Token::kRbrack);
        Pos close = Expect(Token::kRbrack);
        FieldList* tp = New<FieldList>();
        tp->opening = lbrack;
        tp->list = Copy(list);
        tp->closing = close;
        s->type_params = tp;
        if (tok_ == Token::kAssign) {
          s->assign = pos_;
          Next();
        }
        s->type = ParseType();
      } else {
        s->type = ParseArrayType(lbrack, x);
      }
    } else {
      s->type = ParseArrayType(lbrack, nullptr);
    }
  } else {
    if (tok_ == Token::kAssign) {
      s->assign = pos_;
      Next();
    }
    s->type = ParseType();
  }
  ExpectSemi();
  s->comment = line_comment_;
  return s;
}

GenDecl* Parser::ParseGenDecl(Token keyword) {
  GenDecl* d = New<GenDecl>();
  d->doc = lead_comment_;
  d->tok_pos = Expect(keyword);
  d->tok = keyword;
  auto spec = [&](CommentGroup* doc, bool first) -> Spec* {
    switch (keyword) {
      case Token::kImport:
        return ParseImportSpec(doc);
      case Token::kType:
        return ParseTypeSpec(doc);
      default:
        return ParseValueSpec(doc, keyword, first);
    }
  };
  std::vector<Spec*> list;
  if (tok_ == Token::kLparen) {
    d->lparen = pos_;
    Next();
    while (tok_ != Token::kRparen && tok_ != Token::kEOF) {
      list.push_back(spec(lead_comment_, list.empty()));
    }
    d->rparen = Expect(Token::kRparen);
    ExpectSemi();
  } else {
    list.push_back(spec(nullptr, true));
  }
  d->specs = Copy(list);
  return d;
}

FuncDecl* Parser::ParseFuncDecl() {
  FuncDecl* d = New<FuncDecl>();
  d->doc = lead_comment_;
  Pos pos = Expect(Token::kFunc);
  if (tok_ == Token::kLparen) ParseParameters(false, nullptr, &d->recv);
  d->name = ParseIdent();
  FuncType* ft = New<FuncType>();
  ft->func = pos;
  ParseParameters(true, &ft->type_params, &ft->params);
  if (d->recv != nullptr && ft->type_params != nullptr) {
    Error(ft->type_params->opening, "method must have no type parameters");
    ft->type_params = nullptr;
  }
  ft->results = ParseResult();
  d->type = ft;
  if (tok_ == Token::kLbrace) {
    d->body = ParseBody();
    ExpectSemi();
  } else if (tok_ == Token::kSemicolon) {
    Next();
    if (tok_ == Token::kLbrace) {
      // The "{" of the body on the next line.
      Error(pos_, "unexpected semicolon or newline before {");
      d->body = ParseBody();
      ExpectSemi();
    }
  } else {
    ExpectSemi();
  }
  return d;
}

Decl* Parser::ParseDecl(const TokenSet& sync) {
  switch (tok_) {
    case Token::kConst:
    case Token::kVar:
    case Token::kType:
      return ParseGenDecl(tok_);
    case Token::kFunc:
      return ParseFuncDecl();
    default: {
      Pos pos = pos_;
      ErrorExpected(pos, "declaration");
      Advance(sync);
      BadDecl* b = New<BadDecl>();
      b->from = pos;
      b->to = pos_;
      return b;
    }
  }
}

File* Parser::ParseSourceFile() {
  File* f = New<File>();
  f->file_start = file_->PosAt(0);
  f->file_end = file_->PosAt(file_->Size());
  std::vector<Decl*> decls;
  try {
    Next();
    // A file whose first token is already broken is most likely no Go
    // source at all.
    if (errors_->empty()) {
      f->doc = lead_comment_;
      f->package = Expect(Token::kPackage);
      f->name = ParseIdent();
      ExpectSemi();
      if (errors_->empty()) {
        while (tok_ == Token::kImport) {
          decls.push_back(ParseGenDecl(Token::kImport));
        }
        while (tok_ != Token::kEOF) decls.push_back(ParseDecl(kDeclStart));
      }
    }
  } catch (const Bailout&) {
  }
  if (f->name == nullptr) f->name = NewIdent(kNoPos, "");
  f->decls = Copy(decls);
  f->imports = Copy(imports_);
  f->comments = Copy(comments_);
  return f;
}

}  // namespace parser_internal

std::unique_ptr<ParsedFile> ParseFile(std::string filename, std::string content,
                                      const ParseOptions& options) {
  auto parsed = std::unique_ptr<ParsedFile>(new ParsedFile());
  parsed->source_ =
      std::make_unique<SourceFile>(std::move(filename), std::move(content));
  parser_internal::Parser parser(parsed->source_.get(), parsed->arena_,
                                 &parsed->strings_, options, &parsed->errors_);
  parsed->file_ = parser.ParseSourceFile();
  std::stable_sort(parsed->errors_.begin(), parsed->errors_.end(),
                   [](const SyntaxError& a, const SyntaxError& b) {
                     if (a.pos.filename != b.pos.filename) {
                       return a.pos.filename < b.pos.filename;
                     }
                     if (a.pos.line != b.pos.line) {
                       return a.pos.line < b.pos.line;
                     }
                     if (a.pos.column != b.pos.column) {
                       return a.pos.column < b.pos.column;
                     }
                     return a.msg < b.msg;
                   });
  return parsed;
}

}  // namespace vn::golang
