// Declarations: imports, constants and variables, types with their type
// parameters, and functions and methods.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding/utf8.h"
#include "core/golang/literal.h"
#include "core/golang/parser_internal.h"

namespace vn::golang::parser_internal {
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

}  // namespace vn::golang::parser_internal
