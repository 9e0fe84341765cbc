// Where a node begins and ends in the source: the first position of each
// kind of node and the position just after it, found by following the
// leftmost or rightmost child down to a token.
#include "core/golang/ast.h"

namespace vn::golang {

namespace {

// Moves p past a token n bytes wide, so a name of 3 bytes at position 10 ends at 13. kNoPos passes
// through unchanged; otherwise a missing brace plus its width would come out as a number that
// reads like a real position.
Pos Shift(Pos p, size_t n) {
  return p == kNoPos ? kNoPos : static_cast<Pos>(p + n);
}

// One step of the walk down to a token: the child to follow, or (with no
// child) the answer. A child that is missing answers kNoPos.
struct Step {
  // While this is set, the loops in NodePos and NodeEnd go on from it and ignore pos.
  const Node* next;
  // Read only when next is null; kNoPos then means the walk ended without finding a position.
  Pos pos;
};
// A null child needs no test beforehand: the step then has neither next nor position, and the walk
// stops with kNoPos. Following a child keeps the walk in the loop of NodePos or NodeEnd, while
// wrapping NodePos(child) in At gives the same answer through a nested call.
Step Follow(const Node* child) { return {child, kNoPos}; }
Step At(Pos pos) { return {nullptr, pos}; }

// The first position, kind by kind.
// Expressions other than type literals.
Step ExprStart(const Node* n) {
  // A kind that opens with its own token answers at once; one that opens with an operand hands
  // that operand on. For a.b(c) + d the walk goes from the sum to the call, to a.b and to the
  // ident a, whose name_pos is the answer. The casts are unchecked, so each case must name the
  // struct that belongs to its kind.
  switch (n->kind) {
    case NodeKind::kBadExpr:
      return At(static_cast<const BadExpr*>(n)->from);
    case NodeKind::kIdent:
      return At(static_cast<const Ident*>(n)->name_pos);
    case NodeKind::kEllipsis:
      return At(static_cast<const Ellipsis*>(n)->ellipsis);
    case NodeKind::kBasicLit:
      return At(static_cast<const BasicLit*>(n)->value_pos);
    case NodeKind::kFuncLit:
      return Follow(static_cast<const FuncLit*>(n)->type);
    case NodeKind::kCompositeLit: {
      auto* x = static_cast<const CompositeLit*>(n);
      // The type can be left out, as in the inner {1, 2} of [][]int{{1, 2}}. The literal then
      // starts at its brace; following the null type would give kNoPos.
      if (x->type == nullptr) return At(x->lbrace);
      return Follow(x->type);
    }
    case NodeKind::kParenExpr:
      return At(static_cast<const ParenExpr*>(n)->lparen);
    case NodeKind::kSelectorExpr:
      return Follow(static_cast<const SelectorExpr*>(n)->x);
    case NodeKind::kIndexExpr:
      return Follow(static_cast<const IndexExpr*>(n)->x);
    case NodeKind::kIndexListExpr:
      return Follow(static_cast<const IndexListExpr*>(n)->x);
    case NodeKind::kSliceExpr:
      return Follow(static_cast<const SliceExpr*>(n)->x);
    case NodeKind::kTypeAssertExpr:
      return Follow(static_cast<const TypeAssertExpr*>(n)->x);
    case NodeKind::kCallExpr:
      return Follow(static_cast<const CallExpr*>(n)->fun);
    case NodeKind::kStarExpr:
      return At(static_cast<const StarExpr*>(n)->star);
    case NodeKind::kUnaryExpr:
      return At(static_cast<const UnaryExpr*>(n)->op_pos);
    case NodeKind::kBinaryExpr:
      return Follow(static_cast<const BinaryExpr*>(n)->x);
    case NodeKind::kKeyValueExpr:
      return Follow(static_cast<const KeyValueExpr*>(n)->key);
    // Each kind in the expression range has a case above. A new one needs a case here and in
    // ExprEnd, and a place inside its range in NodeKind, or its nodes get no position.
    default:
      return At(kNoPos);
  }
}

Step TypeStart(const Node* n) {
  switch (n->kind) {
    case NodeKind::kArrayType:
      return At(static_cast<const ArrayType*>(n)->lbrack);
    case NodeKind::kStructType:
      return At(static_cast<const StructType*>(n)->struct_pos);
    case NodeKind::kFuncType: {
      auto* x = static_cast<const FuncType*>(n);
      // When the word func is absent, as in the signature of an interface method, the type starts
      // at its parameter list. With neither func nor parameters the answer is kNoPos.
      if (x->func != kNoPos || x->params == nullptr) return At(x->func);
      return Follow(x->params);
    }
    case NodeKind::kInterfaceType:
      return At(static_cast<const InterfaceType*>(n)->interface_pos);
    case NodeKind::kMapType:
      return At(static_cast<const MapType*>(n)->map);
    case NodeKind::kChanType:
      // A channel type can open with chan or with an arrow, as in <-chan int, so the start is a
      // stored position of its own.
      return At(static_cast<const ChanType*>(n)->begin);
    default:
      return At(kNoPos);
  }
}

Step StmtStart(const Node* n) {
  switch (n->kind) {
    case NodeKind::kBadStmt:
      return At(static_cast<const BadStmt*>(n)->from);
    case NodeKind::kDeclStmt:
      return Follow(static_cast<const DeclStmt*>(n)->decl);
    case NodeKind::kEmptyStmt:
      return At(static_cast<const EmptyStmt*>(n)->semicolon);
    case NodeKind::kLabeledStmt:
      return Follow(static_cast<const LabeledStmt*>(n)->label);
    case NodeKind::kExprStmt:
      return Follow(static_cast<const ExprStmt*>(n)->x);
    case NodeKind::kSendStmt:
      return Follow(static_cast<const SendStmt*>(n)->chan);
    case NodeKind::kIncDecStmt:
      return Follow(static_cast<const IncDecStmt*>(n)->x);
    case NodeKind::kAssignStmt: {
      auto* x = static_cast<const AssignStmt*>(n);
      // front() reads element 0 without a check, so the test for an empty list must come first.
      // The operator's position then stands in for the missing left side.
      if (x->lhs.empty()) return At(x->tok_pos);
      return Follow(x->lhs.front());
    }
    case NodeKind::kGoStmt:
      return At(static_cast<const GoStmt*>(n)->go);
    case NodeKind::kDeferStmt:
      return At(static_cast<const DeferStmt*>(n)->defer);
    case NodeKind::kReturnStmt:
      return At(static_cast<const ReturnStmt*>(n)->return_pos);
    case NodeKind::kBranchStmt:
      return At(static_cast<const BranchStmt*>(n)->tok_pos);
    case NodeKind::kBlockStmt:
      return At(static_cast<const BlockStmt*>(n)->lbrace);
    case NodeKind::kIfStmt:
      return At(static_cast<const IfStmt*>(n)->if_pos);
    case NodeKind::kCaseClause:
      return At(static_cast<const CaseClause*>(n)->case_pos);
    case NodeKind::kSwitchStmt:
      return At(static_cast<const SwitchStmt*>(n)->switch_pos);
    case NodeKind::kTypeSwitchStmt:
      return At(static_cast<const TypeSwitchStmt*>(n)->switch_pos);
    case NodeKind::kCommClause:
      return At(static_cast<const CommClause*>(n)->case_pos);
    case NodeKind::kSelectStmt:
      return At(static_cast<const SelectStmt*>(n)->select);
    case NodeKind::kForStmt:
      return At(static_cast<const ForStmt*>(n)->for_pos);
    case NodeKind::kRangeStmt:
      return At(static_cast<const RangeStmt*>(n)->for_pos);
    default:
      return At(kNoPos);
  }
}

// Specs, declarations, comments, fields and the file.
Step DeclStart(const Node* n) {
  switch (n->kind) {
    case NodeKind::kImportSpec: {
      auto* x = static_cast<const ImportSpec*>(n);
      // An import with a name of its own starts there, as at f in import f "fmt"; otherwise it
      // starts at the path.
      return At(x->name != nullptr ? NodePos(x->name) : NodePos(x->path));
    }
    case NodeKind::kValueSpec: {
      auto* x = static_cast<const ValueSpec*>(n);
      return At(x->names.empty() ? kNoPos : NodePos(x->names.front()));
    }
    case NodeKind::kTypeSpec:
      return Follow(static_cast<const TypeSpec*>(n)->name);
    case NodeKind::kBadDecl:
      return At(static_cast<const BadDecl*>(n)->from);
    case NodeKind::kGenDecl:
      return At(static_cast<const GenDecl*>(n)->tok_pos);
    case NodeKind::kFuncDecl:
      // The word func is stored in the function's type, not in the declaration. For func (r T) M()
      // the walk therefore goes straight to the type, past receiver and name.
      return Follow(static_cast<const FuncDecl*>(n)->type);
    case NodeKind::kComment:
      return At(static_cast<const Comment*>(n)->slash);
    case NodeKind::kCommentGroup: {
      auto* x = static_cast<const CommentGroup*>(n);
      return At(x->list.empty() ? kNoPos : NodePos(x->list.front()));
    }
    case NodeKind::kField: {
      auto* x = static_cast<const Field*>(n);
      // A field without names, such as an embedded field or an unnamed parameter, starts at its
      // type. For a, b int the start is a.
      return Follow(!x->names.empty()
                        ? static_cast<const Node*>(x->names.front())
                        : x->type);
    }
    case NodeKind::kFieldList: {
      auto* x = static_cast<const FieldList*>(n);
      // A single result can stand without parentheses, as in func f() int; opening is then kNoPos
      // and the first field gives the start. Where there are parentheses they belong to the list,
      // so they are tested first.
      if (x->opening != kNoPos) return At(x->opening);
      return At(x->list.empty() ? kNoPos : NodePos(x->list.front()));
    }
    case NodeKind::kFile:
      return At(static_cast<const File*>(n)->package);

    default:
      return At(kNoPos);
  }
}

}  // namespace

// The range tests on the kind pick the function for the node's group; specs, declarations and the
// remaining kinds fail all three and fall to DeclStart. Each step moves to a child, so the walk is
// no longer than the tree is deep. A null node, at the start or on the way, gives kNoPos.
Pos NodePos(const Node* n) {
  while (n != nullptr) {
    const NodeKind k = n->kind;
    const Step step = IsExprKind(k)   ? ExprStart(n)
                      : IsTypeKind(k) ? TypeStart(n)
                      : IsStmtKind(k) ? StmtStart(n)
                                      : DeclStart(n);
    if (step.next == nullptr) return step.pos;
    n = step.next;
  }
  return kNoPos;
}

namespace {

// The position just after the node, kind by kind.
// Expressions other than type literals.
Step ExprEnd(const Node* n) {
  // The mirror of ExprStart: for a.b(c) + d the walk ends after d. Kinds that close with a
  // bracket, brace or parenthesis answer with that token plus 1, whatever lies inside. If the
  // token is missing, Shift keeps kNoPos and the node has no end.
  switch (n->kind) {
    case NodeKind::kBadExpr:
      return At(static_cast<const BadExpr*>(n)->to);
    case NodeKind::kIdent: {
      auto* x = static_cast<const Ident*>(n);
      return At(Shift(x->name_pos, x->name.size()));
    }
    case NodeKind::kEllipsis: {
      auto* x = static_cast<const Ellipsis*>(n);
      // In a parameter ...int the end is that of int. Without an element, as in [...]T, only the
      // three dots count.
      return At(x->elt != nullptr ? NodeEnd(x->elt) : Shift(x->ellipsis, 3));
    }
    case NodeKind::kBasicLit: {
      auto* x = static_cast<const BasicLit*>(n);
      // The end is right only while value keeps the literal's own spelling, quotes included: "ab"
      // at 20 is 4 bytes wide and ends at 24.
      return At(Shift(x->value_pos, x->value.size()));
    }
    case NodeKind::kFuncLit:
      return Follow(static_cast<const FuncLit*>(n)->body);
    case NodeKind::kCompositeLit:
      return At(Shift(static_cast<const CompositeLit*>(n)->rbrace, 1));
    case NodeKind::kParenExpr:
      return At(Shift(static_cast<const ParenExpr*>(n)->rparen, 1));
    case NodeKind::kSelectorExpr:
      return Follow(static_cast<const SelectorExpr*>(n)->sel);
    case NodeKind::kIndexExpr:
      return At(Shift(static_cast<const IndexExpr*>(n)->rbrack, 1));
    case NodeKind::kIndexListExpr:
      return At(Shift(static_cast<const IndexListExpr*>(n)->rbrack, 1));
    case NodeKind::kSliceExpr:
      return At(Shift(static_cast<const SliceExpr*>(n)->rbrack, 1));
    case NodeKind::kTypeAssertExpr:
      return At(Shift(static_cast<const TypeAssertExpr*>(n)->rparen, 1));
    case NodeKind::kCallExpr:
      return At(Shift(static_cast<const CallExpr*>(n)->rparen, 1));
    case NodeKind::kStarExpr:
      return Follow(static_cast<const StarExpr*>(n)->x);
    case NodeKind::kUnaryExpr:
      return Follow(static_cast<const UnaryExpr*>(n)->x);
    case NodeKind::kBinaryExpr:
      return Follow(static_cast<const BinaryExpr*>(n)->y);
    case NodeKind::kKeyValueExpr:
      return Follow(static_cast<const KeyValueExpr*>(n)->value);
    default:
      return At(kNoPos);
  }
}

// Array, map and channel types have no closing token, so their last part gives the end: for []int
// with the bracket at 5, the element sits at 7 and ends at 10. Struct and interface types end with
// their field list, whose closing brace is handled in DeclEnd.
Step TypeEnd(const Node* n) {
  switch (n->kind) {
    case NodeKind::kArrayType:
      return Follow(static_cast<const ArrayType*>(n)->elt);
    case NodeKind::kStructType:
      return Follow(static_cast<const StructType*>(n)->fields);
    case NodeKind::kFuncType: {
      auto* x = static_cast<const FuncType*>(n);
      // Results follow the parameters, so they give the end when present. If both are null,
      // NodeEnd turns the null params into kNoPos.
      return At(x->results != nullptr ? NodeEnd(x->results)
                                      : NodeEnd(x->params));
    }
    case NodeKind::kInterfaceType:
      return Follow(static_cast<const InterfaceType*>(n)->methods);
    case NodeKind::kMapType:
      return Follow(static_cast<const MapType*>(n)->value);
    case NodeKind::kChanType:
      return Follow(static_cast<const ChanType*>(n)->value);
    default:
      return At(kNoPos);
  }
}

Step StmtEnd(const Node* n) {
  switch (n->kind) {
    case NodeKind::kBadStmt:
      return At(static_cast<const BadStmt*>(n)->to);
    case NodeKind::kDeclStmt:
      return Follow(static_cast<const DeclStmt*>(n)->decl);
    case NodeKind::kEmptyStmt: {
      auto* x = static_cast<const EmptyStmt*>(n);
      // An implicit semicolon is not in the source text, so the statement has no width and its
      // start equals its end. A written one is 1 byte wide.
      return At(x->implicit ? x->semicolon : Shift(x->semicolon, 1));
    }
    case NodeKind::kLabeledStmt:
      return Follow(static_cast<const LabeledStmt*>(n)->stmt);
    case NodeKind::kExprStmt:
      return Follow(static_cast<const ExprStmt*>(n)->x);
    case NodeKind::kSendStmt:
      return Follow(static_cast<const SendStmt*>(n)->value);
    case NodeKind::kIncDecStmt:
      // Both ++ and -- are 2 bytes wide: x++ with its operator at 8 ends at 10.
      return At(Shift(static_cast<const IncDecStmt*>(n)->tok_pos, 2));
    case NodeKind::kAssignStmt: {
      auto* x = static_cast<const AssignStmt*>(n);
      if (x->rhs.empty()) return At(Shift(x->tok_pos, 1));
      return Follow(x->rhs.back());
    }
    case NodeKind::kGoStmt:
      return Follow(static_cast<const GoStmt*>(n)->call);
    case NodeKind::kDeferStmt:
      return Follow(static_cast<const DeferStmt*>(n)->call);
    case NodeKind::kReturnStmt: {
      auto* x = static_cast<const ReturnStmt*>(n);
      // The word return is 6 bytes wide, so a bare return at 30 ends at 36.
      return At(x->results.empty() ? Shift(x->return_pos, 6)
                                   : NodeEnd(x->results.back()));
    }
    case NodeKind::kBranchStmt: {
      auto* x = static_cast<const BranchStmt*>(n);
      // A label is the last word of the statement, as in break outer. Without one the width is
      // that of the keyword, which differs from token to token: break at 40 ends at 45.
      return At(x->label != nullptr
                    ? NodeEnd(x->label)
                    : Shift(x->tok_pos, TokenString(x->tok).size()));
    }
    case NodeKind::kBlockStmt: {
      auto* x = static_cast<const BlockStmt*>(n);
      // A block whose closing brace is missing still gets an end, from its last statement or, when
      // empty, from the opening brace: with lbrace at 12 and nothing after it the end is 13.
      // Statements that take their end from a body block share this fallback.
      if (x->rbrace != kNoPos) return At(Shift(x->rbrace, 1));
      if (x->list.empty()) return At(Shift(x->lbrace, 1));
      return Follow(x->list.back());
    }
    case NodeKind::kIfStmt: {
      auto* x = static_cast<const IfStmt*>(n);
      // The else part may itself be an if; the nested call then goes down the chain to the last
      // branch.
      return At(x->else_stmt != nullptr ? NodeEnd(x->else_stmt)
                                        : NodeEnd(x->body));
    }
    case NodeKind::kCaseClause: {
      auto* x = static_cast<const CaseClause*>(n);
      // A clause without statements ends just after its colon, not at the next clause or the
      // closing brace of the switch.
      return At(x->body.empty() ? Shift(x->colon, 1) : NodeEnd(x->body.back()));
    }
    case NodeKind::kSwitchStmt:
      return Follow(static_cast<const SwitchStmt*>(n)->body);
    case NodeKind::kTypeSwitchStmt:
      return Follow(static_cast<const TypeSwitchStmt*>(n)->body);
    case NodeKind::kCommClause: {
      auto* x = static_cast<const CommClause*>(n);
      return At(x->body.empty() ? Shift(x->colon, 1) : NodeEnd(x->body.back()));
    }
    case NodeKind::kSelectStmt:
      return Follow(static_cast<const SelectStmt*>(n)->body);
    case NodeKind::kForStmt:
      return Follow(static_cast<const ForStmt*>(n)->body);
    case NodeKind::kRangeStmt:
      return Follow(static_cast<const RangeStmt*>(n)->body);
    default:
      return At(kNoPos);
  }
}

// Specs, declarations, comments, fields and the file.
Step DeclEnd(const Node* n) {
  switch (n->kind) {
    case NodeKind::kImportSpec: {
      auto* x = static_cast<const ImportSpec*>(n);
      // While end_pos is set it wins over the end worked out from the path, so a change of the
      // path alone does not move the end of the spec.
      return At(x->end_pos != kNoPos ? x->end_pos : NodeEnd(x->path));
    }
    case NodeKind::kValueSpec: {
      auto* x = static_cast<const ValueSpec*>(n);
      // The parts are tried from right to left. var a, b int = 1, 2 ends after 2, var a, b int
      // ends after int, and a lone name in a const group ends after that name. Testing the type
      // first would cut off the values.
      if (!x->values.empty()) return Follow(x->values.back());
      if (x->type != nullptr) return Follow(x->type);
      return At(x->names.empty() ? kNoPos : NodeEnd(x->names.back()));
    }
    case NodeKind::kTypeSpec:
      return Follow(static_cast<const TypeSpec*>(n)->type);
    case NodeKind::kBadDecl:
      return At(static_cast<const BadDecl*>(n)->to);
    case NodeKind::kGenDecl: {
      auto* x = static_cast<const GenDecl*>(n);
      if (x->rparen != kNoPos) return At(Shift(x->rparen, 1));
      // Without parentheses a Go declaration holds a single spec, so the first is also the last.
      return At(x->specs.empty() ? kNoPos : NodeEnd(x->specs.front()));
    }
    case NodeKind::kFuncDecl: {
      auto* x = static_cast<const FuncDecl*>(n);
      // A function can be declared without a body; its signature then gives the end.
      return At(x->body != nullptr ? NodeEnd(x->body) : NodeEnd(x->type));
    }
    case NodeKind::kComment: {
      auto* x = static_cast<const Comment*>(n);
      // The count starts at the slash, so text has to hold the comment markers too: "// ok" at 50
      // is 5 bytes wide and ends at 55.
      return At(Shift(x->slash, x->text.size()));
    }
    case NodeKind::kCommentGroup: {
      auto* x = static_cast<const CommentGroup*>(n);
      return At(x->list.empty() ? kNoPos : NodeEnd(x->list.back()));
    }
    case NodeKind::kField: {
      auto* x = static_cast<const Field*>(n);
      // A tag stands after the type and the type after the names, so the rightmost part present
      // decides.
      if (x->tag != nullptr) return Follow(x->tag);
      if (x->type != nullptr) return Follow(x->type);
      return At(x->names.empty() ? kNoPos : NodeEnd(x->names.back()));
    }
    case NodeKind::kFieldList: {
      auto* x = static_cast<const FieldList*>(n);
      if (x->closing != kNoPos) return At(Shift(x->closing, 1));
      return At(x->list.empty() ? kNoPos : NodeEnd(x->list.back()));
    }
    case NodeKind::kFile: {
      auto* x = static_cast<const File*>(n);
      // Comments after the last declaration do not count. A file without declarations ends after
      // the package name.
      return At(x->decls.empty() ? NodeEnd(x->name) : NodeEnd(x->decls.back()));
    }

    default:
      return At(kNoPos);
  }
}

}  // namespace

// Runs like NodePos, with the end functions. A case that picks between a child and a computed
// position calls NodeEnd on the child and wraps the result in At, which stops the outer walk. If
// that child has no end, kNoPos is therefore final and no other part of the node is tried.
Pos NodeEnd(const Node* n) {
  while (n != nullptr) {
    const NodeKind k = n->kind;
    const Step step = IsExprKind(k)   ? ExprEnd(n)
                      : IsTypeKind(k) ? TypeEnd(n)
                      : IsStmtKind(k) ? StmtEnd(n)
                                      : DeclEnd(n);
    if (step.next == nullptr) return step.pos;
    n = step.next;
  }
  return kNoPos;
}

}  // namespace vn::golang
