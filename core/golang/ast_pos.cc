// Where a node begins and ends in the source: the first position of each
// kind of node and the position just after it, found by following the
// leftmost or rightmost child down to a token.
#include "core/golang/ast.h"

namespace vn::golang {

namespace {

Pos Shift(Pos p, size_t n) {
  return p == kNoPos ? kNoPos : static_cast<Pos>(p + n);
}

}  // namespace

Pos NodePos(const Node* n) {
  for (;;) {
    if (n == nullptr) return kNoPos;
    switch (n->kind) {
      case NodeKind::kBadExpr:
        return static_cast<const BadExpr*>(n)->from;
      case NodeKind::kIdent:
        return static_cast<const Ident*>(n)->name_pos;
      case NodeKind::kEllipsis:
        return static_cast<const Ellipsis*>(n)->ellipsis;
      case NodeKind::kBasicLit:
        return static_cast<const BasicLit*>(n)->value_pos;
      case NodeKind::kFuncLit:
        n = static_cast<const FuncLit*>(n)->type;
        continue;
      case NodeKind::kCompositeLit: {
        auto* x = static_cast<const CompositeLit*>(n);
        if (x->type == nullptr) return x->lbrace;
        n = x->type;
        continue;
      }
      case NodeKind::kParenExpr:
        return static_cast<const ParenExpr*>(n)->lparen;
      case NodeKind::kSelectorExpr:
        n = static_cast<const SelectorExpr*>(n)->x;
        continue;
      case NodeKind::kIndexExpr:
        n = static_cast<const IndexExpr*>(n)->x;
        continue;
      case NodeKind::kIndexListExpr:
        n = static_cast<const IndexListExpr*>(n)->x;
        continue;
      case NodeKind::kSliceExpr:
        n = static_cast<const SliceExpr*>(n)->x;
        continue;
      case NodeKind::kTypeAssertExpr:
        n = static_cast<const TypeAssertExpr*>(n)->x;
        continue;
      case NodeKind::kCallExpr:
        n = static_cast<const CallExpr*>(n)->fun;
        continue;
      case NodeKind::kStarExpr:
        return static_cast<const StarExpr*>(n)->star;
      case NodeKind::kUnaryExpr:
        return static_cast<const UnaryExpr*>(n)->op_pos;
      case NodeKind::kBinaryExpr:
        n = static_cast<const BinaryExpr*>(n)->x;
        continue;
      case NodeKind::kKeyValueExpr:
        n = static_cast<const KeyValueExpr*>(n)->key;
        continue;
      case NodeKind::kArrayType:
        return static_cast<const ArrayType*>(n)->lbrack;
      case NodeKind::kStructType:
        return static_cast<const StructType*>(n)->struct_pos;
      case NodeKind::kFuncType: {
        auto* x = static_cast<const FuncType*>(n);
        if (x->func != kNoPos || x->params == nullptr) return x->func;
        n = x->params;
        continue;
      }
      case NodeKind::kInterfaceType:
        return static_cast<const InterfaceType*>(n)->interface_pos;
      case NodeKind::kMapType:
        return static_cast<const MapType*>(n)->map;
      case NodeKind::kChanType:
        return static_cast<const ChanType*>(n)->begin;
      case NodeKind::kBadStmt:
        return static_cast<const BadStmt*>(n)->from;
      case NodeKind::kDeclStmt:
        n = static_cast<const DeclStmt*>(n)->decl;
        continue;
      case NodeKind::kEmptyStmt:
        return static_cast<const EmptyStmt*>(n)->semicolon;
      case NodeKind::kLabeledStmt:
        n = static_cast<const LabeledStmt*>(n)->label;
        continue;
      case NodeKind::kExprStmt:
        n = static_cast<const ExprStmt*>(n)->x;
        continue;
      case NodeKind::kSendStmt:
        n = static_cast<const SendStmt*>(n)->chan;
        continue;
      case NodeKind::kIncDecStmt:
        n = static_cast<const IncDecStmt*>(n)->x;
        continue;
      case NodeKind::kAssignStmt: {
        auto* x = static_cast<const AssignStmt*>(n);
        if (x->lhs.empty()) return x->tok_pos;
        n = x->lhs.front();
        continue;
      }
      case NodeKind::kGoStmt:
        return static_cast<const GoStmt*>(n)->go;
      case NodeKind::kDeferStmt:
        return static_cast<const DeferStmt*>(n)->defer;
      case NodeKind::kReturnStmt:
        return static_cast<const ReturnStmt*>(n)->return_pos;
      case NodeKind::kBranchStmt:
        return static_cast<const BranchStmt*>(n)->tok_pos;
      case NodeKind::kBlockStmt:
        return static_cast<const BlockStmt*>(n)->lbrace;
      case NodeKind::kIfStmt:
        return static_cast<const IfStmt*>(n)->if_pos;
      case NodeKind::kCaseClause:
        return static_cast<const CaseClause*>(n)->case_pos;
      case NodeKind::kSwitchStmt:
        return static_cast<const SwitchStmt*>(n)->switch_pos;
      case NodeKind::kTypeSwitchStmt:
        return static_cast<const TypeSwitchStmt*>(n)->switch_pos;
      case NodeKind::kCommClause:
        return static_cast<const CommClause*>(n)->case_pos;
      case NodeKind::kSelectStmt:
        return static_cast<const SelectStmt*>(n)->select;
      case NodeKind::kForStmt:
        return static_cast<const ForStmt*>(n)->for_pos;
      case NodeKind::kRangeStmt:
        return static_cast<const RangeStmt*>(n)->for_pos;
      case NodeKind::kImportSpec: {
        auto* x = static_cast<const ImportSpec*>(n);
        return x->name != nullptr ? NodePos(x->name) : NodePos(x->path);
      }
      case NodeKind::kValueSpec: {
        auto* x = static_cast<const ValueSpec*>(n);
        return x->names.empty() ? kNoPos : NodePos(x->names.front());
      }
      case NodeKind::kTypeSpec:
        n = static_cast<const TypeSpec*>(n)->name;
        continue;
      case NodeKind::kBadDecl:
        return static_cast<const BadDecl*>(n)->from;
      case NodeKind::kGenDecl:
        return static_cast<const GenDecl*>(n)->tok_pos;
      case NodeKind::kFuncDecl:
        n = static_cast<const FuncDecl*>(n)->type;
        continue;
      case NodeKind::kComment:
        return static_cast<const Comment*>(n)->slash;
      case NodeKind::kCommentGroup: {
        auto* x = static_cast<const CommentGroup*>(n);
        return x->list.empty() ? kNoPos : NodePos(x->list.front());
      }
      case NodeKind::kField: {
        auto* x = static_cast<const Field*>(n);
        n = !x->names.empty() ? static_cast<const Node*>(x->names.front())
                              : x->type;
        continue;
      }
      case NodeKind::kFieldList: {
        auto* x = static_cast<const FieldList*>(n);
        if (x->opening != kNoPos) return x->opening;
        return x->list.empty() ? kNoPos : NodePos(x->list.front());
      }
      case NodeKind::kFile:
        return static_cast<const File*>(n)->package;
    }
    return kNoPos;
  }
}

Pos NodeEnd(const Node* n) {
  for (;;) {
    if (n == nullptr) return kNoPos;
    switch (n->kind) {
      case NodeKind::kBadExpr:
        return static_cast<const BadExpr*>(n)->to;
      case NodeKind::kIdent: {
        auto* x = static_cast<const Ident*>(n);
        return Shift(x->name_pos, x->name.size());
      }
      case NodeKind::kEllipsis: {
        auto* x = static_cast<const Ellipsis*>(n);
        return x->elt != nullptr ? NodeEnd(x->elt) : Shift(x->ellipsis, 3);
      }
      case NodeKind::kBasicLit: {
        auto* x = static_cast<const BasicLit*>(n);
        return Shift(x->value_pos, x->value.size());
      }
      case NodeKind::kFuncLit:
        n = static_cast<const FuncLit*>(n)->body;
        continue;
      case NodeKind::kCompositeLit:
        return Shift(static_cast<const CompositeLit*>(n)->rbrace, 1);
      case NodeKind::kParenExpr:
        return Shift(static_cast<const ParenExpr*>(n)->rparen, 1);
      case NodeKind::kSelectorExpr:
        n = static_cast<const SelectorExpr*>(n)->sel;
        continue;
      case NodeKind::kIndexExpr:
        return Shift(static_cast<const IndexExpr*>(n)->rbrack, 1);
      case NodeKind::kIndexListExpr:
        return Shift(static_cast<const IndexListExpr*>(n)->rbrack, 1);
      case NodeKind::kSliceExpr:
        return Shift(static_cast<const SliceExpr*>(n)->rbrack, 1);
      case NodeKind::kTypeAssertExpr:
        return Shift(static_cast<const TypeAssertExpr*>(n)->rparen, 1);
      case NodeKind::kCallExpr:
        return Shift(static_cast<const CallExpr*>(n)->rparen, 1);
      case NodeKind::kStarExpr:
        n = static_cast<const StarExpr*>(n)->x;
        continue;
      case NodeKind::kUnaryExpr:
        n = static_cast<const UnaryExpr*>(n)->x;
        continue;
      case NodeKind::kBinaryExpr:
        n = static_cast<const BinaryExpr*>(n)->y;
        continue;
      case NodeKind::kKeyValueExpr:
        n = static_cast<const KeyValueExpr*>(n)->value;
        continue;
      case NodeKind::kArrayType:
        n = static_cast<const ArrayType*>(n)->elt;
        continue;
      case NodeKind::kStructType:
        n = static_cast<const StructType*>(n)->fields;
        continue;
      case NodeKind::kFuncType: {
        auto* x = static_cast<const FuncType*>(n);
        return x->results != nullptr ? NodeEnd(x->results) : NodeEnd(x->params);
      }
      case NodeKind::kInterfaceType:
        n = static_cast<const InterfaceType*>(n)->methods;
        continue;
      case NodeKind::kMapType:
        n = static_cast<const MapType*>(n)->value;
        continue;
      case NodeKind::kChanType:
        n = static_cast<const ChanType*>(n)->value;
        continue;
      case NodeKind::kBadStmt:
        return static_cast<const BadStmt*>(n)->to;
      case NodeKind::kDeclStmt:
        n = static_cast<const DeclStmt*>(n)->decl;
        continue;
      case NodeKind::kEmptyStmt: {
        auto* x = static_cast<const EmptyStmt*>(n);
        return x->implicit ? x->semicolon : Shift(x->semicolon, 1);
      }
      case NodeKind::kLabeledStmt:
        n = static_cast<const LabeledStmt*>(n)->stmt;
        continue;
      case NodeKind::kExprStmt:
        n = static_cast<const ExprStmt*>(n)->x;
        continue;
      case NodeKind::kSendStmt:
        n = static_cast<const SendStmt*>(n)->value;
        continue;
      case NodeKind::kIncDecStmt:
        return Shift(static_cast<const IncDecStmt*>(n)->tok_pos, 2);
      case NodeKind::kAssignStmt: {
        auto* x = static_cast<const AssignStmt*>(n);
        if (x->rhs.empty()) return Shift(x->tok_pos, 1);
        n = x->rhs.back();
        continue;
      }
      case NodeKind::kGoStmt:
        n = static_cast<const GoStmt*>(n)->call;
        continue;
      case NodeKind::kDeferStmt:
        n = static_cast<const DeferStmt*>(n)->call;
        continue;
      case NodeKind::kReturnStmt: {
        auto* x = static_cast<const ReturnStmt*>(n);
        return x->results.empty() ? Shift(x->return_pos, 6)
                                  : NodeEnd(x->results.back());
      }
      case NodeKind::kBranchStmt: {
        auto* x = static_cast<const BranchStmt*>(n);
        return x->label != nullptr
                   ? NodeEnd(x->label)
                   : Shift(x->tok_pos, TokenString(x->tok).size());
      }
      case NodeKind::kBlockStmt: {
        auto* x = static_cast<const BlockStmt*>(n);
        if (x->rbrace != kNoPos) return Shift(x->rbrace, 1);
        if (x->list.empty()) return Shift(x->lbrace, 1);
        n = x->list.back();
        continue;
      }
      case NodeKind::kIfStmt: {
        auto* x = static_cast<const IfStmt*>(n);
        return x->else_stmt != nullptr ? NodeEnd(x->else_stmt)
                                       : NodeEnd(x->body);
      }
      case NodeKind::kCaseClause: {
        auto* x = static_cast<const CaseClause*>(n);
        return x->body.empty() ? Shift(x->colon, 1) : NodeEnd(x->body.back());
      }
      case NodeKind::kSwitchStmt:
        n = static_cast<const SwitchStmt*>(n)->body;
        continue;
      case NodeKind::kTypeSwitchStmt:
        n = static_cast<const TypeSwitchStmt*>(n)->body;
        continue;
      case NodeKind::kCommClause: {
        auto* x = static_cast<const CommClause*>(n);
        return x->body.empty() ? Shift(x->colon, 1) : NodeEnd(x->body.back());
      }
      case NodeKind::kSelectStmt:
        n = static_cast<const SelectStmt*>(n)->body;
        continue;
      case NodeKind::kForStmt:
        n = static_cast<const ForStmt*>(n)->body;
        continue;
      case NodeKind::kRangeStmt:
        n = static_cast<const RangeStmt*>(n)->body;
        continue;
      case NodeKind::kImportSpec: {
        auto* x = static_cast<const ImportSpec*>(n);
        return x->end_pos != kNoPos ? x->end_pos : NodeEnd(x->path);
      }
      case NodeKind::kValueSpec: {
        auto* x = static_cast<const ValueSpec*>(n);
        if (!x->values.empty()) {
          n = x->values.back();
        } else if (x->type != nullptr) {
          n = x->type;
        } else {
          return x->names.empty() ? kNoPos : NodeEnd(x->names.back());
        }
        continue;
      }
      case NodeKind::kTypeSpec:
        n = static_cast<const TypeSpec*>(n)->type;
        continue;
      case NodeKind::kBadDecl:
        return static_cast<const BadDecl*>(n)->to;
      case NodeKind::kGenDecl: {
        auto* x = static_cast<const GenDecl*>(n);
        if (x->rparen != kNoPos) return Shift(x->rparen, 1);
        return x->specs.empty() ? kNoPos : NodeEnd(x->specs.front());
      }
      case NodeKind::kFuncDecl: {
        auto* x = static_cast<const FuncDecl*>(n);
        return x->body != nullptr ? NodeEnd(x->body) : NodeEnd(x->type);
      }
      case NodeKind::kComment: {
        auto* x = static_cast<const Comment*>(n);
        return Shift(x->slash, x->text.size());
      }
      case NodeKind::kCommentGroup: {
        auto* x = static_cast<const CommentGroup*>(n);
        return x->list.empty() ? kNoPos : NodeEnd(x->list.back());
      }
      case NodeKind::kField: {
        auto* x = static_cast<const Field*>(n);
        if (x->tag != nullptr) {
          n = x->tag;
        } else if (x->type != nullptr) {
          n = x->type;
        } else {
          return x->names.empty() ? kNoPos : NodeEnd(x->names.back());
        }
        continue;
      }
      case NodeKind::kFieldList: {
        auto* x = static_cast<const FieldList*>(n);
        if (x->closing != kNoPos) return Shift(x->closing, 1);
        return x->list.empty() ? kNoPos : NodeEnd(x->list.back());
      }
      case NodeKind::kFile: {
        auto* x = static_cast<const File*>(n);
        return x->decls.empty() ? NodeEnd(x->name) : NodeEnd(x->decls.back());
      }
    }
    return kNoPos;
  }
}

}  // namespace vn::golang
