// Declarations, their specs, struct and interface fields, parameter lists
// and the file around them.
#include "core/encoding/utf8.h"
#include "core/golang/literal.h"
#include "core/golang/printer_internal.h"

namespace vn::golang::printer_internal {
namespace {

// Whether "name x" would read as one value expression ("P *T" as P*T).
bool CombinesWithName(const golang::Expr* x) {
  // With a plain operand, P *T could be a product. An operand that can only be a type element
  // removes the doubt.
  if (auto* s = As<StarExpr>(x)) return !IsTypeElem(s->x);
  if (auto* b = As<golang::BinaryExpr>(x)) {
    // In a union the leftmost term stands next to the name, so the recursion follows x. A right
    // side that is clearly a type element settles the reading as a type, and no extra comma is
    // needed.
    return CombinesWithName(b->x) && !IsTypeElem(b->y);
  }
  return false;
}

// Width in characters, not bytes, of the names joined by a comma and a blank: a and bc give 1 + 2
// + 2 = 5. Counting stops at max_size, so a result that large says only that the limit was
// reached.
int IdentListSize(const List<Ident*>& list, int max_size) {
  int size = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) size += 2;  // ", "
    size += static_cast<int>(encoding::RuneCount(list[i]->name));
    if (size >= max_size) break;
  }
  return size;
}

// The keyed column of a run of const or var specs: kept for each spec of a
// run of specs with values when one of them has a type; otherwise the
// values move into the type column.
std::vector<bool> KeepTypeColumn(const List<golang::Spec*>& specs) {
  // Expects value specs alone, since each element is cast without a check. For a = 1, b int = 2
  // and then c with no value, the run covers the first two; b has a type, so the result is true,
  // true, false.
  std::vector<bool> keep(specs.size());
  int run_start = -1;
  bool keep_type = false;
  auto populate = [&](int from, size_t to) {
    if (!keep_type) return;
    for (size_t i = static_cast<size_t>(from); i < to; ++i) keep[i] = true;
  };
  for (size_t i = 0; i < specs.size(); ++i) {
    auto* t = static_cast<const golang::ValueSpec*>(specs[i]);
    if (!t->values.empty()) {
      if (run_start < 0) {
        run_start = static_cast<int>(i);
        // Reset at the start of each run, so a type seen before the run has no influence on it.
        keep_type = false;
      }
    } else if (run_start >= 0) {
      // The run is closed before this spec's own type is looked at, because a spec without values
      // is not part of it.
      populate(run_start, i);
      run_start = -1;
    }
    if (t->type != nullptr) keep_type = true;
  }
  // A run that reaches the last spec has no later spec to close it.
  if (run_start >= 0) populate(run_start, specs.size());
  return keep;
}

// Characters that Go import paths may not contain. U+FFFD is among them because it conventionally
// stands for bytes that could not be decoded.
bool IsIllegalImportChar(char32_t r) {
  return std::u32string_view(U"!\"#$%&'()*,:;<=>?[\\]^{|}`\uFFFD").find(r) !=
         std::u32string_view::npos;
}

// An import path as a double-quoted literal when it is a valid path
// written otherwise (a raw string); nullopt keeps the literal as written.
std::optional<std::string> SanitizedImportPath(const BasicLit* lit) {
  if (lit->tok != Token::kString) return std::nullopt;
  std::optional<std::string> s = Unquote(lit->value);
  if (!s || s->empty()) return std::nullopt;
  for (size_t i = 0; i < s->size();) {
    encoding::DecodedRune r =
        encoding::DecodeRune(std::string_view(*s).substr(i));
    // A space counts as printable in Go's definition, so it is tested apart. One unsuitable
    // character keeps the whole literal as written.
    if (!encoding::IsPrint(r.rune) || r.rune == ' ' ||
        IsIllegalImportChar(r.rune)) {
      return std::nullopt;
    }
    i += static_cast<size_t>(r.size);
  }
  std::string q = Quote(*s);
  // Already in the standard form, so the caller can print the existing literal.
  if (q == lit->value) return std::nullopt;
  return q;
}

}  // namespace

// Prints a bracketed list and keeps the line breaks of the source between parameters. ws carries
// the state: kIndent until the first break is made, kIgnore afterwards. That way the list is
// indented once, however many lines it takes, and the end of the method knows whether to undo it.
void Printer::Parameters(const FieldList* fields, ParamMode mode) {
  Token open = Token::kLparen, close = Token::kRparen;
  if (mode != ParamMode::kFunc) {
    open = Token::kLbrack;
    close = Token::kRbrack;
  }
  PrintPosition(fields->opening);
  PrintToken(open);
  if (!fields->list.empty()) {
    // A line of 0 means the position is unknown; the tests for 0 < prev_line then keep the list
    // from being broken on a meaningless comparison.
    int prev_line = LineFor(fields->opening);
    WhiteSpace ws = kIndent;
    for (size_t i = 0; i < fields->list.size(); ++i) {
      const Field* par = fields->list[i];
      int line_beg = LineFor(NodePos(par));
      int line_end = LineFor(NodeEnd(par->type));
      bool needs_linebreak = 0 < prev_line && prev_line < line_beg;
      if (i > 0) {
        // The comma takes the next parameter's position when it is on the
        // same line, for comments before it.
        if (!needs_linebreak) PrintPosition(NodePos(par));
        PrintToken(Token::kComma);
      }
      // ws changes only if Linebreak really made a break; otherwise parameters after the first are
      // separated by a blank.
      if (needs_linebreak && Linebreak(line_beg, 0, ws, true) > 0) {
        ws = kIgnore;
      } else if (i > 0) {
        PrintWS(kBlank);
      }
      if (!par->names.empty()) {
        // Indented already (ws ignore): the names add none; otherwise they
        // indent when they span lines and unindent after.
        IdentList(par->names, ws == kIndent);
        PrintWS(kBlank);
      }
      Expr(StripParensAlways(par->type));
      prev_line = line_end;
    }
    int closing = LineFor(fields->closing);
    if (0 < prev_line && prev_line < closing) {
      PrintToken(Token::kComma);
      Linebreak(closing, 0, kIgnore, true);
    } else if (mode == ParamMode::kTypeParams && fields->NumFields() == 1 &&
               CombinesWithName(fields->list[0]->type)) {
      // [P *T] would read as an array length: [P *T,] does not.
      PrintToken(Token::kComma);
    }
    // Balances the single indent passed to the first Linebreak. A list that stayed on one line has
    // nothing to undo.
    if (ws == kIgnore) PrintWS(kUnindent);
  }
  PrintPosition(fields->closing);
  PrintToken(close);
}

void Printer::Signature(const FuncType* sig) {
  if (sig->type_params != nullptr) {
    Parameters(sig->type_params, ParamMode::kFuncTypeParams);
  }
  if (sig->params != nullptr) {
    Parameters(sig->params, ParamMode::kFunc);
  } else {
    // Missing parameters still print as (), which Go requires in a signature.
    PrintToken(Token::kLparen);
    PrintToken(Token::kRparen);
  }
  const FieldList* res = sig->results;
  // The count goes by names, not by list entries: (a, b int) is one entry but two results. With
  // zero results nothing is written, not even empty parentheses.
  int n = res != nullptr ? res->NumFields() : 0;
  if (n > 0) {
    PrintWS(kBlank);
    if (n == 1 && res->list[0]->names.empty()) {
      // One unnamed result: no parentheses.
      Expr(StripParensAlways(res->list[0]->type));
      return;
    }
    // A single named result comes here too, since Go requires parentheses around it.
    Parameters(res, ParamMode::kFunc);
  }
}

bool Printer::IsOneLineFieldList(const FieldList* fields) {
  if (fields->list.size() != 1) return false;
  const Field* f = fields->list[0];
  // A tag or a trailing comment needs the layout over several lines.
  if (f->tag != nullptr || f->comment != nullptr) return false;
  constexpr int kMaxSize = 30;
  int names = IdentListSize(f->names, kMaxSize);
  if (names > 0) names = 1;  // the blank between names and type
  // Names add 1 at most, whatever their length: x int gives 1 + 3 = 4, well under the limit.
  return names + NodeSize(f->type, kMaxSize) <= kMaxSize;
}

// Prints the braces and members of a struct or an interface. It tries {} first, then a single
// short member on one line, and otherwise gives each member its own line. Both short forms require
// that the braces share a source line and that no comment is waiting before the closing one.
void Printer::FieldListBody(const FieldList* fields, bool is_struct,
                            bool incomplete) {
  Pos lbrace = fields->opening;
  Pos rbrace = fields->closing;
  const List<Field*>& list = fields->list;
  // An incomplete list is treated like one with comments, which rules out the short forms and
  // leaves a line free inside the braces.
  bool has_comments = incomplete || CommentBefore(PosFor(rbrace));
  bool one_line_src = lbrace != kNoPos && rbrace != kNoPos &&
                      LineFor(lbrace) == LineFor(rbrace);
  if (!has_comments && one_line_src) {
    if (list.empty()) {
      PrintPosition(lbrace);
      PrintToken(Token::kLbrace);
      PrintPosition(rbrace);
      PrintToken(Token::kRbrace);
      return;
    }
    if (IsOneLineFieldList(fields)) {
      // Small enough for one line, source line breaks ignored.
      PrintPosition(lbrace);
      PrintToken(Token::kLbrace);
      PrintWS(kBlank);
      const Field* f = list[0];
      if (is_struct) {
        for (size_t i = 0; i < f->names.size(); ++i) {
          if (i > 0) {
            PrintToken(Token::kComma);
            PrintWS(kBlank);
          }
          Expr(f->names[i]);
        }
        if (!f->names.empty()) PrintWS(kBlank);
        Expr(f->type);
      } else if (!f->names.empty()) {
        Expr(f->names[0]);
        // In an interface, a member with a name is a method, so its type is cast to FuncType
        // without a check.
        Signature(static_cast<const FuncType*>(f->type));
      } else {
        Expr(f->type);
      }
      PrintWS(kBlank);
      PrintPosition(rbrace);
      PrintToken(Token::kRbrace);
      return;
    }
  }
  PrintWS(kBlank);
  PrintPosition(lbrace);
  PrintToken(Token::kLbrace);
  PrintWS(kIndent);
  if (has_comments || !list.empty()) PrintWS(kFormfeed);
  int line = 0;
  if (is_struct) {
    // A single field has nothing to align with, so a plain blank replaces the column separator.
    WhiteSpace sep = list.size() == 1 ? kBlank : kVtab;
    for (size_t i = 0; i < list.size(); ++i) {
      const Field* f = list[i];
      if (i > 0) {
        // line holds where the previous field began in the output. The last argument is true if
        // that field took more than one line, which keeps it from sharing columns with the next.
        Linebreak(LineFor(NodePos(f)), 1, kIgnore, LinesFrom(line) > 0);
      }
      int extra_tabs = 0;
      SetComment(f->doc);
      // Must run before the field is printed, because the next round measures the field's height
      // from here.
      RecordLine(&line);
      if (!f->names.empty()) {
        IdentList(f->names, false);
        PrintWS(sep);
        Expr(f->type);
        // Separators still owed before a trailing comment: one after name and type, two after an
        // embedded type, none after a tag. Without a tag both forms reach the comment after two
        // separators, so comments line up.
        extra_tabs = 1;
      } else {
        Expr(f->type);  // an embedded field
        extra_tabs = 2;
      }
      if (f->tag != nullptr) {
        if (!f->names.empty() && sep == kVtab) PrintWS(sep);
        PrintWS(sep);
        Expr(f->tag);
        extra_tabs = 0;
      }
      if (f->comment != nullptr) {
        for (; extra_tabs > 0; --extra_tabs) PrintWS(sep);
        SetComment(f->comment);
      }
    }
  } else {
    for (size_t i = 0; i < list.size(); ++i) {
      const Field* f = list[i];
      if (i > 0) {
        Linebreak(LineFor(NodePos(f)), 1, kIgnore, LinesFrom(line) > 0);
      }
      SetComment(f->doc);
      RecordLine(&line);
      if (!f->names.empty()) {
        // A method: its name and signature, without "func".
        Expr(f->names[0]);
        Signature(static_cast<const FuncType*>(f->type));
      } else {
        Expr(f->type);  // an embedded interface or a type term
      }
      SetComment(f->comment);
    }
  }
  // The indent ends before the line break, so the closing brace stands at the outer level.
  PrintWS(kUnindent);
  PrintWS(kFormfeed);
  PrintPosition(rbrace);
  PrintToken(Token::kRbrace);
}

// Prints one spec of a const or var group in columns for name, type, value and comment. extra_tabs
// starts at 3 and drops by one for each separator written, so a comment comes after three
// separators in each case: x = 1 without a type column uses one and adds two.
void Printer::ValueSpec(const golang::ValueSpec* s, bool keep_type) {
  SetComment(s->doc);
  IdentList(s->names, false);
  int extra_tabs = 3;
  // With keep_type a spec without a type still gets its separator, leaving an empty cell so that
  // its value lines up with those of its neighbours.
  if (s->type != nullptr || keep_type) {
    PrintWS(kVtab);
    --extra_tabs;
  }
  if (s->type != nullptr) Expr(s->type);
  if (!s->values.empty()) {
    PrintWS(kVtab);
    PrintToken(Token::kAssign);
    PrintWS(kBlank);
    ExprList(kNoPos, s->values, 1, 0, kNoPos, false);
    --extra_tabs;
  }
  if (s->comment != nullptr) {
    for (; extra_tabs > 0; --extra_tabs) PrintWS(kVtab);
    SetComment(s->comment);
  }
}

// Prints a spec outside the aligned const and var groups. n is the number of specs in the
// declaration and decides whether type definitions are aligned; do_indent lets a list of names
// that runs over several lines indent itself.
void Printer::Spec(const golang::Spec* spec, size_t n, bool do_indent) {
  switch (spec->kind) {
    case NodeKind::kImportSpec: {
      auto* s = static_cast<const ImportSpec*>(spec);
      SetComment(s->doc);
      if (s->name != nullptr) {
        Expr(s->name);
        PrintWS(kBlank);
      }
      if (std::optional<std::string> q = SanitizedImportPath(s->path)) {
        // A temporary literal carries the rewritten path, so the syntax tree stays unchanged. It
        // keeps the original position, from which the printer places it.
        BasicLit lit;
        lit.value_pos = s->path->value_pos;
        lit.tok = Token::kString;
        lit.value = *q;
        Expr(&lit);
      } else {
        Expr(s->path);
      }
      SetComment(s->comment);
      PrintPosition(s->end_pos);
      return;
    }
    case NodeKind::kValueSpec: {
      auto* s = static_cast<const golang::ValueSpec*>(spec);
      SetComment(s->doc);
      IdentList(s->names, do_indent);
      if (s->type != nullptr) {
        PrintWS(kBlank);
        Expr(s->type);
      }
      if (!s->values.empty()) {
        PrintWS(kBlank);
        PrintToken(Token::kAssign);
        PrintWS(kBlank);
        ExprList(kNoPos, s->values, 1, 0, kNoPos, false);
      }
      SetComment(s->comment);
      return;
    }
    case NodeKind::kTypeSpec: {
      auto* s = static_cast<const TypeSpec*>(spec);
      SetComment(s->doc);
      Expr(s->name);
      if (s->type_params != nullptr) {
        Parameters(s->type_params, ParamMode::kTypeParams);
      }
      // Several type specs in a group align their types in a column; a lone one needs just a
      // blank.
      PrintWS(n == 1 ? kBlank : kVtab);
      if (s->assign != kNoPos) {
        PrintToken(Token::kAssign);
        PrintWS(kBlank);
      }
      Expr(s->type);
      SetComment(s->comment);
      return;
    }
    default:
      throw TooDeep{};  // not a spec
  }
}

void Printer::GenDecl(const golang::GenDecl* d) {
  SetComment(d->doc);
  PrintPosition(NodePos(d));
  PrintToken(d->tok);
  PrintWS(kBlank);
  // A group with one spec keeps its parentheses if the source had them; several specs get them in
  // any case.
  if (d->lparen != kNoPos || d->specs.size() > 1) {
    PrintPosition(d->lparen);
    PrintToken(Token::kLparen);
    if (size_t n = d->specs.size(); n > 0) {
      PrintWS(kIndent);
      PrintWS(kFormfeed);
      int line = 0;
      // Tokens other than const and var, and groups of one, take the plain path through Spec. This
      // test also makes the casts to ValueSpec below and in KeepTypeColumn valid.
      if (n > 1 && (d->tok == Token::kConst || d->tok == Token::kVar)) {
        // Two or more const or var specs: whether the type column stays.
        std::vector<bool> keep = KeepTypeColumn(d->specs);
        for (size_t i = 0; i < n; ++i) {
          const golang::Spec* s = d->specs[i];
          if (i > 0) {
            Linebreak(LineFor(NodePos(s)), 1, kIgnore, LinesFrom(line) > 0);
          }
          RecordLine(&line);
          ValueSpec(static_cast<const golang::ValueSpec*>(s), keep[i]);
        }
      } else {
        for (size_t i = 0; i < n; ++i) {
          const golang::Spec* s = d->specs[i];
          if (i > 0) {
            Linebreak(LineFor(NodePos(s)), 1, kIgnore, LinesFrom(line) > 0);
          }
          RecordLine(&line);
          Spec(s, n, false);
        }
      }
      PrintWS(kUnindent);
      PrintWS(kFormfeed);
    }
    PrintPosition(d->rparen);
    PrintToken(Token::kRparen);
  } else if (!d->specs.empty()) {
    // No group has set an indent here, so the spec is told to indent its own names if they run
    // over several lines.
    Spec(d->specs[0], 1, true);
  }
}

void Printer::FuncDecl(const golang::FuncDecl* d) {
  SetComment(d->doc);
  PrintPosition(NodePos(d));
  PrintToken(Token::kFunc);
  PrintWS(kBlank);
  // The header's width counts from "func", taken once it is written (the
  // white space before it goes out with it).
  int start_col = out_.column - 5;
  if (d->recv != nullptr) {
    Parameters(d->recv, ParamMode::kFunc);
    PrintWS(kBlank);
  }
  Expr(d->name);
  Signature(d->type);
  // The header's width goes along so that FuncBody can weigh it when choosing the layout of the
  // body.
  FuncBody(DistanceFrom(NodePos(d), start_col), kVtab, d->body);
}

void Printer::Decl(const golang::Decl* d) {
  switch (d->kind) {
    case NodeKind::kBadDecl:
      PrintPosition(NodePos(d));
      PrintText("BadDecl");
      return;
    case NodeKind::kGenDecl:
      GenDecl(static_cast<const golang::GenDecl*>(d));
      return;
    case NodeKind::kFuncDecl:
      FuncDecl(static_cast<const golang::FuncDecl*>(d));
      return;
    default:
      throw TooDeep{};  // not a declaration
  }
}

void Printer::DeclList(const List<golang::Decl*>& list) {
  Token tok = Token::kIllegal;
  for (const golang::Decl* d : list) {
    // tok starts as kIllegal, so a first import, const, type, var or func counts as a change of
    // kind and gets a blank line after the package clause. Two var declarations in a row without
    // doc comments need only one line break.
    Token prev = tok;
    const CommentGroup* doc = nullptr;
    if (auto* g = As<golang::GenDecl>(d)) {
      tok = g->tok;
      doc = g->doc;
    } else if (auto* f = As<golang::FuncDecl>(d)) {
      tok = Token::kFunc;
      doc = f->doc;
    } else {
      tok = Token::kIllegal;
    }
    // With nothing printed yet, a break would put empty lines at the top of the output.
    if (!output_.empty()) {
      // A blank line where the kind of declaration changes or a doc
      // comment begins; a function over several lines starts a section.
      int min = prev != tok || doc != nullptr ? 2 : 1;
      Linebreak(LineFor(NodePos(d)), min, kIgnore,
                tok == Token::kFunc && NumLines(d) > 1);
    }
    Decl(d);
  }
}

void Printer::FileBody(const File* f) {
  // The doc comment is handed over before the package keyword is printed, so that it comes out
  // ahead of it.
  SetComment(f->doc);
  PrintPosition(NodePos(f));
  PrintToken(Token::kPackage);
  PrintWS(kBlank);
  Expr(f->name);
  DeclList(f->decls);
  // Ends the file with a newline after the last declaration, which DeclList does not write.
  PrintWS(kNewline);
}

}  // namespace vn::golang::printer_internal
