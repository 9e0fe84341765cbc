// Types, type parameters, parameters and results.
#include <vector>

#include "core/golang/parser_internal.h"

namespace vn::golang::parser_internal {

// The reporting counterpart of TryIdentOrType: a caller gets a node in each case. If no type
// starts here, the tokens up to one in kExprEnd are skipped and a BadExpr covers them.
Expr* Parser::ParseType() {
  Expr* typ = TryIdentOrType();
  if (typ == nullptr) {
    Pos pos = pos_;
    ErrorExpected(pos, "type");
    Advance(kExprEnd);
    return NewBadExpr(pos, pos_);
  }
  return typ;
}

// Adds type arguments to a name when "[" follows, as in pkg.List[int].
Expr* Parser::ParseQualifiedIdent(Ident* ident) {
  Expr* typ = ParseTypeName(ident);
  if (tok_ == Token::kLbrack) typ = ParseTypeInstance(typ);
  return typ;
}

// A null ident means the name is still to be read; otherwise the caller has consumed it. One
// period at most is taken, so "a.b" becomes a selector and a further ".c" is left where it is.
Expr* Parser::ParseTypeName(Ident* ident) {
  if (ident == nullptr) ident = ParseIdent();
  if (tok_ == Token::kPeriod) {
    Next();
    SelectorExpr* sel = New<SelectorExpr>();
    sel->x = ident;
    sel->sel = ParseIdent();
    return sel;
  }
  return ident;
}

// Expects "[" to be consumed already and gets its position in lbrack. "[]T" leaves the length
// null, "[...]T" stores an Ellipsis without an element type, and "[5]T" stores the expression. A
// caller that has read the length passes it in, and that step is skipped.
Expr* Parser::ParseArrayType(Pos lbrack, Expr* len) {
  if (len == nullptr) {
    // Between the brackets the limits of a control clause do not apply, so the level goes up for
    // the length.
    ++expr_lev_;
    if (tok_ == Token::kEllipsis) {
      Ellipsis* e = New<Ellipsis>();
      e->ellipsis = pos_;
      len = e;
      Next();
    } else if (tok_ != Token::kRbrack) {
      len = ParseRhs();
    }
    --expr_lev_;
  }
  if (tok_ == Token::kComma) {
    // Trailing commas belong to type parameter lists, not to array lengths.
    Error(pos_, "unexpected comma; expecting ]");
    // Dropping the comma lets "[5,]int" go on to its element type after the one error.
    Next();
  }
  Expect(Token::kRbrack);
  ArrayType* a = New<ArrayType>();
  a->lbrack = lbrack;
  a->len = len;
  a->elt = ParseType();
  return a;
}

// Decides what "x [" means after x has been read. With is_array true the result is only the type,
// and x remains the name of the field or parameter. With false the result is an instance such as
// x[P, Q] that already contains x, so the caller must drop the name.
Expr* Parser::ParseArrayFieldOrTypeInstance(Ident* x, bool& is_array) {
  is_array = false;
  Pos lbrack = Expect(Token::kLbrack);
  Pos trailing_comma = kNoPos;
  std::vector<Expr*> args;
  if (tok_ != Token::kRbrack) {
    ++expr_lev_;
    // The content may be an array length or a type argument, which cannot be told apart yet, so
    // both are accepted.
    args.push_back(ParseRhsOrType());
    while (tok_ == Token::kComma) {
      Pos comma = pos_;
      Next();
      if (tok_ == Token::kRbrack) {
        // Remembered but not reported: the comma is fine in the instance T[P,] and wrong in the
        // array "x [5,]E", and only the token after "]" tells which one this is.
        trailing_comma = comma;
        break;
      }
      args.push_back(ParseRhsOrType());
    }
    --expr_lev_;
  }
  Pos rbrack = Expect(Token::kRbrack);
  if (args.empty()) {
    // x []E
    ArrayType* a = New<ArrayType>();
    a->lbrack = lbrack;
    a->elt = ParseType();
    is_array = true;
    return a;
  }
  // With one argument, a type after "]" makes it an array length. If none follows, TryIdentOrType
  // takes no token and the instance is built below. Two or more arguments cannot be a length, so
  // nothing is tried.
  if (args.size() == 1) {
    if (Expr* elt = TryIdentOrType()) {
      // x [P]E
      if (trailing_comma != kNoPos) {
        Error(trailing_comma, "unexpected comma; expecting ]");
      }
      ArrayType* a = New<ArrayType>();
      a->lbrack = lbrack;
      a->len = args[0];
      a->elt = elt;
      is_array = true;
      return a;
    }
  }
  // x[P], x[P1, P2], ...
  return PackIndexExpr(x, lbrack, args, rbrack);
}

Field* Parser::ParseFieldDecl() {
  // Read before any token is consumed, because moving on may replace the lead comment.
  CommentGroup* doc = lead_comment_;
  std::vector<Ident*> names;
  Expr* typ = nullptr;
  if (tok_ == Token::kIdent) {
    Ident* name = ParseIdent();
    // The token after the first name tells an embedded type from a named field: "T" before a tag,
    // a semicolon or "}" is embedded, and so is "pkg.T".
    if (tok_ == Token::kPeriod || tok_ == Token::kString ||
        tok_ == Token::kSemicolon || tok_ == Token::kRbrace) {
      // An embedded type.
      typ = name;
      if (tok_ == Token::kPeriod) typ = ParseQualifiedIdent(name);
    } else {
      names.push_back(name);
      while (tok_ == Token::kComma) {
        Next();
        names.push_back(ParseIdent());
      }
      // One name and "[": an embedded instance T[P] or a field of type
      // []E or [N]E.
      if (names.size() == 1 && tok_ == Token::kLbrack) {
        bool is_array = false;
        typ = ParseArrayFieldOrTypeInstance(name, is_array);
        // The instance already holds the name, so keeping it here would turn an embedded T[P] into
        // a field called T.
        if (!is_array) names.clear();
      } else {
        typ = ParseType();
      }
    }
  } else if (tok_ == Token::kMul || tok_ == Token::kLparen) {
    // An embedded type written as a pointer or in parentheses: any type is
    // read here; whether it may be embedded is for the type checker.
    typ = ParseType();
  } else {
    Pos pos = pos_;
    ErrorExpected(pos, "field name or embedded type");
    Advance(kExprEnd);
    typ = NewBadExpr(pos, pos_);
  }
  BasicLit* tag = nullptr;
  if (tok_ == Token::kString) {
    tag = New<BasicLit>();
    tag->value_pos = pos_;
    tag->tok = tok_;
    tag->value = lit_;
    Next();
  }
  ExpectSemi();  // before reading the line comment
  Field* f = New<Field>();
  f->doc = doc;
  f->names = Copy(names);
  f->type = typ;
  f->tag = tag;
  f->comment = line_comment_;
  return f;
}

StructType* Parser::ParseStructType() {
  Pos pos = Expect(Token::kStruct);
  Pos lbrace = Expect(Token::kLbrace);
  std::vector<Field*> list;
  // Stops at a token that cannot start a field and leaves it to the Expect for "}".
  while (tok_ == Token::kIdent || tok_ == Token::kMul ||
         tok_ == Token::kLparen) {
    list.push_back(ParseFieldDecl());
  }
  Pos rbrace = Expect(Token::kRbrace);
  StructType* s = New<StructType>();
  s->struct_pos = pos;
  FieldList* fl = New<FieldList>();
  fl->opening = lbrace;
  fl->list = Copy(list);
  fl->closing = rbrace;
  s->fields = fl;
  return s;
}

// "**T" comes back here through ParseType, so each star counts as a nesting level.
StarExpr* Parser::ParsePointerType() {
  Pos star = Expect(Token::kMul);
  StarExpr* s = New<StarExpr>();
  s->star = star;
  s->x = ParseType();
  return s;
}

Ellipsis* Parser::ParseDotsType() {
  Pos pos = Expect(Token::kEllipsis);
  Ellipsis* e = New<Ellipsis>();
  e->ellipsis = pos;
  e->elt = ParseType();
  return e;
}

// The result can have a name, a type, both or neither. "a int" gives both, "a" only a name,
// "[]int" and "pkg.T" only a type, and an error leaves both null. type_sets_ok is set for type
// parameters and allows constraints such as "~int | string".
Parser::Param Parser::ParseParamDecl(Ident* name, bool type_sets_ok) {
  Param f;
  Token ptok = tok_;
  if (name != nullptr) {
    ptok = Token::kIdent;  // the name was read already
  } else if (type_sets_ok && tok_ == Token::kTilde) {
    // A leading "~" starts a constraint, so there is no name to read.
    f.type = EmbeddedElem(nullptr);
    return f;
  }
  switch (ptok) {
    case Token::kIdent:
      f.name = name != nullptr ? name : ParseIdent();
      switch (tok_) {
        case Token::kIdent:
        case Token::kMul:
        case Token::kArrow:
        case Token::kFunc:
        case Token::kChan:
        case Token::kMap:
        case Token::kStruct:
        case Token::kInterface:
        case Token::kLparen:
          f.type = ParseType();  // name type
          break;
        case Token::kLbrack: {
          // name "[" type1, ..., typeN "]" or name "[" n "]" type
          bool is_array = false;
          f.type = ParseArrayFieldOrTypeInstance(f.name, is_array);
          // The name became part of the instance, as in T[P], and the parameter itself has none.
          if (!is_array) f.name = nullptr;
          break;
        }
        case Token::kEllipsis:
          f.type = ParseDotsType();
          return f;  // no "|" after ...T
        case Token::kPeriod:
          f.type = ParseQualifiedIdent(f.name);
          // Before a period the name was a package, not a parameter.
          f.name = nullptr;
          break;
        case Token::kTilde:
          // "P ~int" keeps P as the name. When type sets are not allowed, "~" stays unread and the
          // comma check in ParseParameterList meets it.
          if (type_sets_ok) {
            f.type = EmbeddedElem(nullptr);
            return f;
          }
          break;
        case Token::kOr:
          if (type_sets_ok) {
            // In "P | Q" the name was really the first term, so it is passed on as the left
            // operand and dropped as a name.
            f.type = EmbeddedElem(f.name);
            f.name = nullptr;
            return f;
          }
          break;
        default:
          break;
      }
      break;
    case Token::kMul:
    case Token::kArrow:
    case Token::kFunc:
    case Token::kLbrack:
    case Token::kChan:
    case Token::kMap:
    case Token::kStruct:
    case Token::kInterface:
    case Token::kLparen:
      f.type = ParseType();
      break;
    case Token::kEllipsis:
      f.type = ParseDotsType();
      return f;
    default:
      ErrorExpected(pos_, "')'");
      // Leaves name and type null; ParseParameterList does not store such an entry.
      Advance(kExprEnd);
  }
  // Continues a constraint whose first term was read as an ordinary type, such as "P []int |
  // string".
  if (type_sets_ok && tok_ == Token::kOr && f.type != nullptr) {
    f.type = EmbeddedElem(f.type);
  }
  return f;
}

// Reads all entries first and then decides what the lone names mean, since "a, b" may be two types
// or the start of "a, b int". name0 and typ0 are parts of the first parameter that the caller has
// consumed; a typ0 needs a name0 with it. The closing token is left to the caller.
std::vector<Field*> Parser::ParseParameterList(Ident* name0, Expr* typ0,
                                               Token closing) {
  bool tparams = closing == Token::kRbrack;
  bool type_sets_ok = tparams;
  Pos pos = name0 != nullptr ? name0->name_pos : pos_;
  std::vector<Param> list;
  size_t named = 0;  // parameters with an explicit name and type
  // A given name0 forces the first round even if the closing token is already next. It is cleared
  // in that round, so later rounds depend on the token alone.
  while (name0 != nullptr || (tok_ != closing && tok_ != Token::kEOF)) {
    Param par;
    if (typ0 != nullptr) {
      if (type_sets_ok) typ0 = EmbeddedElem(typ0);
      par = {name0, typ0};
    } else {
      par = ParseParamDecl(name0, type_sets_ok);
    }
    name0 = nullptr;
    typ0 = nullptr;
    if (par.name != nullptr || par.type != nullptr) {
      list.push_back(par);
      if (par.name != nullptr && par.type != nullptr) ++named;
    }
    // A trailing comma is allowed: after "a int," the comma is consumed and the loop condition
    // sees the closing token.
    if (!AtComma("parameter list", closing)) break;
    Next();
  }
  std::vector<Field*> params;
  if (list.empty()) return params;

  if (named == 0) {
    // Without any "name type" pair every name is a type.
    for (Param& par : list) {
      // In "func(int, string)" both words were stored as names and move over to the type here.
      if (par.name != nullptr) {
        par.type = par.name;
        par.name = nullptr;
      }
    }
    if (tparams) Error(pos, "all type parameters must be named");
  } else if (named != list.size()) {
    // Some are named, so all must be: a name without a type takes the type
    // of the next parameter that has one.
    bool ok = true;
    Expr* typ = nullptr;
    Pos missing = pos;
    // Walks backward, so the type to inherit is known before the names that need it. For "a, b
    // int, c string", c and b have their types and a then takes int. The index is tested before it
    // is decremented, so entry 0 is handled and the unsigned value is not used after it wraps.
    for (size_t i = list.size(); i-- > 0;) {
      Param& par = list[i];
      if (par.type != nullptr) {
        typ = par.type;
        if (par.name == nullptr) {
          ok = false;
          missing = NodePos(par.type);
          // "(a int, []byte)" has a type without a name. The blank name keeps the grouping below
          // free of null names, and the error still follows.
          par.name = NewIdent(NodePos(typ), "_");
        }
      } else if (typ != nullptr) {
        par.type = typ;
      } else {
        ok = false;
        missing = par.name->name_pos;
        // In "(a int, string)" the last word was read as a name and no type comes after it, so it
        // gets a BadExpr.
        par.type = NewBadExpr(par.name->name_pos, pos_);
      }
    }
    // One error is given for the whole list. As the walk went backward, missing now holds the
    // offender that comes first in the source.
    if (!ok) {
      if (tparams) {
        Error(missing, "type parameters must be named");
      } else {
        Error(pos, "mixed named and unnamed parameters");
      }
    }
  }

  if (named == 0) {
    for (const Param& par : list) {
      Field* f = New<Field>();
      f->type = par.type;
      params.push_back(f);
    }
    return params;
  }
  std::vector<Ident*> names;
  Expr* typ = nullptr;
  auto add = [&] {
    Field* f = New<Field>();
    f->names = Copy(names);
    f->type = typ;
    params.push_back(f);
    names.clear();
  };
  for (const Param& par : list) {
    // Compares pointers, not the meaning of the types. In "a, b int" both entries share one type
    // node and form one field with two names; "a int, b int" has two nodes and gives two fields.
    // typ starts null and each entry has a type by now, so the first entry opens a group.
    if (par.type != typ) {
      if (!names.empty()) add();
      typ = par.type;
    }
    names.push_back(par.name);
  }
  // The loop closes a group only when the type changes, so the last one is closed here.
  if (!names.empty()) add();
  return params;
}

// tparams may be null only when accept_tparams is false. When given, it is null on return unless a
// nonempty type parameter list was read.
void Parser::ParseParameters(bool accept_tparams, FieldList** tparams,
                             FieldList** params) {
  if (tparams != nullptr) *tparams = nullptr;
  if (accept_tparams && tok_ == Token::kLbrack) {
    Pos opening = pos_;
    Next();
    std::vector<Field*> list =
        ParseParameterList(nullptr, nullptr, Token::kRbrack);
    Pos rbrack = Expect(Token::kRbrack);
    FieldList* tp = New<FieldList>();
    tp->opening = opening;
    tp->list = Copy(list);
    tp->closing = rbrack;
    // "[]" is reported and leaves *tparams null, so the caller goes on as if no list had been
    // written.
    if (tp->NumFields() == 0) {
      Error(rbrack, "empty type parameter list");
    } else {
      *tparams = tp;
    }
  }
  Pos opening = Expect(Token::kLparen);
  std::vector<Field*> fields;
  if (tok_ != Token::kRparen) {
    fields = ParseParameterList(nullptr, nullptr, Token::kRparen);
  }
  Pos rparen = Expect(Token::kRparen);
  FieldList* fl = New<FieldList>();
  fl->opening = opening;
  fl->list = Copy(fields);
  fl->closing = rparen;
  *params = fl;
}

// Returns null if there is no result, with no token taken. "(int, error)" is read as a parameter
// list; a single bare type becomes a list of one unnamed field, with no parenthesis positions set.
FieldList* Parser::ParseResult() {
  if (tok_ == Token::kLparen) {
    FieldList* results = nullptr;
    ParseParameters(false, nullptr, &results);
    return results;
  }
  if (Expr* typ = TryIdentOrType()) {
    Field* f = New<Field>();
    f->type = typ;
    FieldList* fl = New<FieldList>();
    fl->list = Copy(std::vector<Field*>{f});
    return fl;
  }
  return nullptr;
}

FuncType* Parser::ParseFuncType() {
  Pos pos = Expect(Token::kFunc);
  FuncType* ft = New<FuncType>();
  ft->func = pos;
  FieldList* tparams = nullptr;
  // Type parameters are read here just to give a clear message. They are not stored in the node,
  // and parsing goes on with the ordinary parameters.
  ParseParameters(true, &tparams, &ft->params);
  if (tparams != nullptr) {
    Error(tparams->opening, "function type must have no type parameters");
  }
  ft->results = ParseResult();
  return ft;
}

// Reads a method or an embedded type. Names are filled only for a method, and ParseInterfaceType
// relies on that to tell the two apart. The semicolon and the line comment are left to that
// caller.
Field* Parser::ParseMethodSpec() {
  CommentGroup* doc = lead_comment_;
  std::vector<Ident*> idents;
  Expr* typ = nullptr;
  Expr* x = ParseTypeName(nullptr);
  if (Ident* ident = As<Ident>(x)) {
    if (tok_ == Token::kLbrack) {
      // A generic method (refused) or an embedded instance.
      Pos lbrack = pos_;
      Next();
      ++expr_lev_;
      // After "m[" both meanings are open, so one expression is read and the next token decides.
      // In "m[T any]" another word follows T, which makes it a type parameter; in "m[K, V]" or
      // "m[int]" a comma or "]" follows, which makes it a type argument.
      Expr* e = ParseExpr();
      --expr_lev_;
      Ident* name0 = As<Ident>(e);
      if (name0 != nullptr && tok_ != Token::kComma && tok_ != Token::kRbrack) {
        // m[T any](...): parsed for a better message.
        std::vector<Field*> list =
            ParseParameterList(name0, nullptr, Token::kRbrack);
        Pos rbrack = Expect(Token::kRbrack);
        Error(lbrack, "interface method must have no type parameters");
        FuncType* ft = New<FuncType>();
        FieldList* tp = New<FieldList>();
        tp->opening = lbrack;
        tp->list = Copy(list);
        tp->closing = rbrack;
        ft->type_params = tp;
        ParseParameters(false, nullptr, &ft->params);
        ft->results = ParseResult();
        idents.push_back(ident);
        typ = ft;
      } else {
        // The expression already read is the first type argument. The rest are read as types, and
        // a trailing comma as in "T[P,]" simply ends the loop.
        std::vector<Expr*> list{e};
        if (AtComma("type argument list", Token::kRbrack)) {
          ++expr_lev_;
          Next();
          while (tok_ != Token::kRbrack && tok_ != Token::kEOF) {
            list.push_back(ParseType());
            if (!AtComma("type argument list", Token::kRbrack)) break;
            Next();
          }
          --expr_lev_;
        }
        Pos rbrack = ExpectClosing(Token::kRbrack, "type argument list");
        typ = PackIndexExpr(ident, lbrack, list, rbrack);
      }
    } else if (tok_ == Token::kLparen) {
      FuncType* ft = New<FuncType>();
      ParseParameters(false, nullptr, &ft->params);
      ft->results = ParseResult();
      idents.push_back(ident);
      typ = ft;
    } else {
      typ = x;  // an embedded type
    }
  } else {
    // A qualified name cannot be a method name, so "pkg.T" is embedded, with type arguments if "["
    // follows.
    typ = x;
    if (tok_ == Token::kLbrack) typ = ParseTypeInstance(typ);
  }
  Field* f = New<Field>();
  f->doc = doc;
  f->names = Copy(idents);
  f->type = typ;
  return f;
}

// Builds a union that leans left: "~int | string | P" becomes (~int | string) | P. A nonnull x is
// a first term that was already read; null means it is read here. Without any "|" the single term
// is returned as it is.
Expr* Parser::EmbeddedElem(Expr* x) {
  if (x == nullptr) x = EmbeddedTerm();
  while (tok_ == Token::kOr) {
    BinaryExpr* t = New<BinaryExpr>();
    t->op_pos = pos_;
    t->op = Token::kOr;
    Next();
    t->x = x;
    t->y = EmbeddedTerm();
    x = t;
  }
  return x;
}

// One term of a union, a type with or without "~". It does not return null: a missing term, as in
// "int | }", is reported and becomes a BadExpr.
Expr* Parser::EmbeddedTerm() {
  if (tok_ == Token::kTilde) {
    UnaryExpr* t = New<UnaryExpr>();
    t->op_pos = pos_;
    t->op = Token::kTilde;
    Next();
    t->x = ParseType();
    return t;
  }
  Expr* t = TryIdentOrType();
  if (t == nullptr) {
    Pos pos = pos_;
    ErrorExpected(pos, "~ term or type");
    Advance(kExprEnd);
    return NewBadExpr(pos, pos_);
  }
  return t;
}

InterfaceType* Parser::ParseInterfaceType() {
  Pos pos = Expect(Token::kInterface);
  Pos lbrace = Expect(Token::kLbrace);
  std::vector<Field*> list;
  for (;;) {
    if (tok_ == Token::kIdent) {
      Field* f = ParseMethodSpec();
      // An entry without a name is an embedded type and may be just the first term of a union such
      // as "A | B", so the remaining terms are added here.
      if (f->names.empty()) f->type = EmbeddedElem(f->type);
      ExpectSemi();
      // Set after ExpectSemi, as in ParseFieldDecl, so that a comment at the end of the line is
      // attached to this entry.
      f->comment = line_comment_;
      list.push_back(f);
    } else if (tok_ == Token::kTilde) {
      Expr* typ = EmbeddedElem(nullptr);
      ExpectSemi();
      Field* f = New<Field>();
      f->type = typ;
      f->comment = line_comment_;
      list.push_back(f);
    } else if (Expr* t = TryIdentOrType()) {
      Expr* typ = EmbeddedElem(t);
      ExpectSemi();
      Field* f = New<Field>();
      f->type = typ;
      f->comment = line_comment_;
      list.push_back(f);
    } else {
      break;
    }
  }
  Pos rbrace = Expect(Token::kRbrace);
  InterfaceType* it = New<InterfaceType>();
  it->interface_pos = pos;
  FieldList* fl = New<FieldList>();
  fl->opening = lbrace;
  fl->list = Copy(list);
  fl->closing = rbrace;
  it->methods = fl;
  return it;
}

// Any type is accepted as the key; whether it is comparable is not checked here.
MapType* Parser::ParseMapType() {
  MapType* m = New<MapType>();
  m->map = Expect(Token::kMap);
  Expect(Token::kLbrack);
  m->key = ParseType();
  Expect(Token::kRbrack);
  m->value = ParseType();
  return m;
}

ChanType* Parser::ParseChanType() {
  ChanType* c = New<ChanType>();
  c->begin = pos_;
  // Directions are bits, and both are set for a plain "chan T". An arrow after chan leaves kSend,
  // as in "chan<- T"; an arrow before it leaves kRecv, as in "<-chan T".
  c->dir = kSend | kRecv;
  if (tok_ == Token::kChan) {
    Next();
    if (tok_ == Token::kArrow) {
      c->arrow = pos_;
      Next();
      c->dir = kSend;
    }
  } else {
    c->arrow = Expect(Token::kArrow);
    Expect(Token::kChan);
    c->dir = kRecv;
  }
  c->value = ParseType();
  return c;
}

// Reads the bracketed arguments after typ, each one as a type, with a trailing comma allowed. The
// result is a node in each case, even for "T[]".
Expr* Parser::ParseTypeInstance(Expr* typ) {
  Pos opening = Expect(Token::kLbrack);
  ++expr_lev_;
  std::vector<Expr*> list;
  while (tok_ != Token::kRbrack && tok_ != Token::kEOF) {
    list.push_back(ParseType());
    if (!AtComma("type argument list", Token::kRbrack)) break;
    Next();
  }
  --expr_lev_;
  Pos closing = ExpectClosing(Token::kRbrack, "type argument list");
  if (list.empty()) {
    ErrorExpected(closing, "type argument list");
    IndexExpr* ix = New<IndexExpr>();
    ix->x = typ;
    ix->lbrack = opening;
    // For "T[]" the index is a BadExpr that runs from just after "[" to "]", so the node still has
    // an index.
    ix->index = NewBadExpr(opening + 1, closing);
    ix->rbrack = closing;
    return ix;
  }
  return PackIndexExpr(typ, opening, list, closing);
}

// One argument gives an IndexExpr, two or more an IndexListExpr. exprs must not be empty, and the
// callers here make sure of that: ParseTypeInstance handles its empty list before it gets this
// far.
Expr* Parser::PackIndexExpr(Expr* x, Pos lbrack,
                            const std::vector<Expr*>& exprs, Pos rbrack) {
  if (exprs.size() == 1) {
    IndexExpr* ix = New<IndexExpr>();
    ix->x = x;
    ix->lbrack = lbrack;
    ix->index = exprs[0];
    ix->rbrack = rbrack;
    return ix;
  }
  IndexListExpr* ix = New<IndexListExpr>();
  ix->x = x;
  ix->lbrack = lbrack;
  ix->indices = Copy(exprs);
  ix->rbrack = rbrack;
  return ix;
}

// Returns null without a message and without taking a token if no type starts here, so callers can
// use it to probe. Nested types recurse through this method and count a level each: "[][]int"
// reaches three, two for the brackets and one for int.
Expr* Parser::TryIdentOrType() {
  Nest nest(this);
  switch (tok_) {
    case Token::kIdent: {
      Expr* typ = ParseTypeName(nullptr);
      if (tok_ == Token::kLbrack) typ = ParseTypeInstance(typ);
      return typ;
    }
    case Token::kLbrack: {
      Pos lbrack = Expect(Token::kLbrack);
      return ParseArrayType(lbrack, nullptr);
    }
    case Token::kStruct:
      return ParseStructType();
    case Token::kMul:
      return ParsePointerType();
    case Token::kFunc:
      return ParseFuncType();
    case Token::kInterface:
      return ParseInterfaceType();
    case Token::kMap:
      return ParseMapType();
    case Token::kChan:
    case Token::kArrow:
      return ParseChanType();
    case Token::kLparen: {
      // The parentheses are kept as a node, so the tree still shows how the type was written.
      ParenExpr* p = New<ParenExpr>();
      p->lparen = pos_;
      Next();
      p->x = ParseType();
      p->rparen = Expect(Token::kRparen);
      return p;
    }
    default:
      return nullptr;
  }
}

}  // namespace vn::golang::parser_internal
