// Parameter lists and signatures, and the field lists of struct and
// interface types, on one line when they are small or one field a line.
#include "core/golang/printer_internal.h"

namespace vn::golang::printer_internal {
namespace {

// Lays out parameter lists, signatures and the bodies of struct and interface types as tokens and
// white space, with line breaks guided by the source lines of the nodes. Signature passes type
// parameters, parameters and most results to Parameters, while FieldListBody calls Signature for
// named interface methods; nested types go back through Expr. Both list printers raise indent_ for
// broken lines and lower it again before the closing token. The predicates at the top only inspect
// the tree, to tell when a lone type parameter could be misread.
bool IsTypeLiteral(const Expr* x) {
  switch (x->kind) {
    case NodeKind::kArrayType:
    case NodeKind::kStructType:
    case NodeKind::kFuncType:
    case NodeKind::kInterfaceType:
    case NodeKind::kMapType:
    case NodeKind::kChanType:
      return true;
    default:
      return false;
  }
}

// A type literal, ~T, or a union holding one: what can only be a type.
bool IsTypeElement(const Expr* x) {
  if (IsTypeLiteral(x)) return true;
  if (auto* b = As<BinaryExpr>(x)) {
    // One operand is enough: in A | []int the name A proves nothing, but []int can only be a type.
    return IsTypeElement(b->x) || IsTypeElement(b->y);
  }
  if (auto* u = As<UnaryExpr>(x)) return u->op == Token::kTilde;
  if (auto* p = As<ParenExpr>(x)) return IsTypeElement(p->x);
  return false;
}

// Whether "P" followed by x reads as one expression (P *C, P *C | D).
bool CombinesWithName(const Expr* x) {
  // P *C could be a product, but P *[]int could not, since no value starts with a type literal
  // there.
  if (auto* s = As<StarExpr>(x)) return !IsTypeElement(s->x);
  if (auto* b = As<BinaryExpr>(x)) {
    // Only the leftmost operand stands next to the name, so it must combine, and no type element
    // may follow: *C | D passes, *C | []int and C | *D do not.
    return CombinesWithName(b->x) && !IsTypeElement(b->y);
  }
  return false;
}

}  // namespace

void Printer::Parameters(const FieldList* fields, ParamMode mode) {
  bool brackets = mode != ParamMode::kFunc;
  Tok(brackets ? Token::kLbrack : Token::kLparen);
  if (!fields->list.empty()) {
    // Holds the line where the previous item ended, at first the opening token's, so a type
    // spanning several lines causes no break by itself.
    int prev_line = Line(fields->opening);
    bool indented = false;
    for (size_t i = 0; i < fields->list.size(); ++i) {
      const Field* par = fields->list[i];
      int beg = Line(NodePos(par));
      bool need_break = prev_line > 0 && prev_line < beg;
      if (i > 0) Tok(Token::kComma);
      if (need_break) {
        Newlines(beg - prev_line);
        // Indentation goes up once, however many later parameters start new lines.
        if (!indented) {
          ++indent_;
          indented = true;
        }
      } else if (i > 0) {
        Blank();
      }
      for (size_t j = 0; j < par->names.size(); ++j) {
        if (j > 0) {
          Tok(Token::kComma);
          Blank();
        }
        Expr(par->names[j]);
      }
      if (!par->names.empty()) Blank();
      Expr(StripParens(par->type));
      prev_line = Line(NodeEnd(par->type));
    }
    // A closing token on a later line needs a comma first, or Go would insert a semicolon at the
    // line break after the last type.
    int closing = Line(fields->closing);
    if (prev_line > 0 && prev_line < closing) {
      Tok(Token::kComma);
      Newlines(closing - prev_line);
    } else if (mode == ParamMode::kTypeParams && fields->NumFields() == 1 &&
               CombinesWithName(fields->list[0]->type)) {
      // type T[P *C,]: without the comma P*C would read as an array length.
      Tok(Token::kComma);
    }
    if (indented) --indent_;
  }
  Tok(brackets ? Token::kRbrack : Token::kRparen);
}

void Printer::Signature(const FuncType* sig) {
  if (sig->type_params != nullptr) {
    Parameters(sig->type_params, ParamMode::kFuncTypeParams);
  }
  if (sig->params != nullptr) {
    Parameters(sig->params, ParamMode::kFunc);
  } else {
    Tok(Token::kLparen);
    Tok(Token::kRparen);
  }
  const FieldList* res = sig->results;
  if (res != nullptr && res->NumFields() > 0) {
    Blank();
    // A single unnamed result loses its parentheses, so (int) becomes int, while (err error) keeps
    // them.
    if (res->NumFields() == 1 && res->list[0]->names.empty()) {
      Expr(StripParens(res->list[0]->type));
      return;
    }
    Parameters(res, ParamMode::kFunc);
  }
}

bool Printer::OneLineFieldList(const FieldList* fields) {
  if (fields->list.size() != 1) return false;
  const Field* f = fields->list[0];
  if (f->tag != nullptr || f->comment != nullptr) return false;
  constexpr int kMaxSize = 30;
  int names = 0;
  for (size_t i = 0; i < f->names.size(); ++i) {
    if (i > 0) names += 2;
    names += static_cast<int>(f->names[i]->name.size());
    if (names > kMaxSize) return false;
  }
  // Names that fit now weigh one unit: "x, y" measures 1 + 2 + 1 = 4 and becomes 1, leaving 29 for
  // the type, or 30 when the field is embedded.
  if (names > 0) names = 1;
  return names + NodeSize(f->type, kMaxSize) <= kMaxSize;
}

void Printer::FieldListBody(const FieldList* fields, bool is_struct) {
  // Both braces need a position, so a list lacking one takes the multi-line layout, even when
  // empty.
  bool one_line_src = fields->opening != kNoPos && fields->closing != kNoPos &&
                      Line(fields->opening) == Line(fields->closing);
  if (one_line_src) {
    if (fields->list.empty()) {
      Tok(Token::kLbrace);
      Tok(Token::kRbrace);
      return;
    }
    if (OneLineFieldList(fields)) {
      const Field* f = fields->list[0];
      Tok(Token::kLbrace);
      Blank();
      if (is_struct) {
        for (size_t i = 0; i < f->names.size(); ++i) {
          if (i > 0) {
            Tok(Token::kComma);
            Blank();
          }
          Expr(f->names[i]);
        }
        if (!f->names.empty()) Blank();
        Expr(f->type);
      } else if (!f->names.empty()) {
        Expr(f->names[0]);
        // A named interface entry must hold a FuncType for this cast. Signature is called directly
        // because Expr would write the func keyword.
        Signature(static_cast<const FuncType*>(f->type));
      } else {
        Expr(f->type);
      }
      Blank();
      Tok(Token::kRbrace);
      return;
    }
  }
  Blank();
  Tok(Token::kLbrace);
  ++indent_;
  int prev_end = 0;
  for (size_t i = 0; i < fields->list.size(); ++i) {
    const Field* f = fields->list[i];
    int line = Line(NodePos(f));
    Newlines(i > 0 && prev_end > 0 && line > prev_end + 1 ? 2 : 1);
    Comments(f->doc, false);
    if (is_struct) {
      for (size_t j = 0; j < f->names.size(); ++j) {
        if (j > 0) {
          Tok(Token::kComma);
          Blank();
        }
        Expr(f->names[j]);
      }
      // Names, types and tags stand in columns; until columns are aligned
      // across lines, one separator stands between them.
      if (!f->names.empty()) Cell();
      Expr(f->type);
      if (f->tag != nullptr) {
        Cell();
        Expr(f->tag);
      }
    } else if (!f->names.empty()) {
      Expr(f->names[0]);
      Signature(static_cast<const FuncType*>(f->type));
    } else {
      Expr(f->type);
    }
    Comments(f->comment, true);
    prev_end = Line(NodeEnd(f));
  }
  --indent_;
  Newlines(1);
  Tok(Token::kRbrace);
}

}  // namespace vn::golang::printer_internal
