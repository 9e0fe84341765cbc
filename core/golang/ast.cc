/*
 * Holds the slow path of the node arena and the generic walk over the Go syntax tree. Children is
 * the one place that knows which members of a node are its children: it picks a helper by the
 * node's kind, drops null members and hands the rest to a callback. Inspect and ForEachChild are
 * both built on it, so a child left out there is missed by both. IsTypeElem stands apart and looks
 * only at the expression kinds it needs.
 */
#include "core/golang/ast.h"

#include <algorithm>
#include <memory>

namespace vn::golang {

// Starts a fresh block and serves the request from its front. The block has at least 64 KiB, or
// size + align for a larger request, so that padding still fits: 100000 bytes aligned to 8 get a
// block of 100008. Blocks are owned through pointers, so growth of blocks_ does not move nodes
// already handed out.
void* Arena::AllocateInNewBlock(size_t size, size_t align) {
  size_t block = std::max<size_t>(size + align, 64 * 1024);
  // Every node and list is written whole when made: the block needs no
  // zeroing.
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
  // From here on allocation continues in the new block; what was left of the previous one is given
  // up.
  cur_ = blocks_.back().get();
  left_ = block;
  const size_t pad = Pad(cur_, align);
  char* p = cur_ + pad;
  cur_ = p + size;
  // Keeps cur_ + left_ at the end of the block. A 40-byte request without padding leaves 65536 -
  // 40 = 65496 bytes.
  left_ -= pad + size;
  return p;
}

int FieldList::NumFields() const {
  int n = 0;
  // In a struct with "a, b int" and an embedded "T", the first field counts 2 and the second,
  // having no names, counts 1: 3 in all.
  for (const Field* f : list) n += f->names.empty() ? 1 : f->names.size();
  return n;
}

namespace {

template <class Fn>
void Each(const List<Ident*>& l, Fn& fn) {
  for (const Node* c : l) fn(c);
}
// Entries are passed on as const Node*, so one callback serves lists of different node types. Fn&
// does not bind to a temporary lambda, so callers pass a named one.
template <class T, class Fn>
void Each(const List<T*>& l, Fn& fn) {
  for (const Node* c : l) fn(c);
}

// The children of expressions other than type literals; leaves have none.
template <class Fn>
void ExprChildren(const Node* n, Fn& one) {
  // The casts are unchecked and rely on kind naming the real struct. A kind without a case falls
  // to default and counts as a leaf, so a new node with children needs a case here or its subtree
  // is silently skipped.
  switch (n->kind) {
    case NodeKind::kEllipsis:
      return one(static_cast<const Ellipsis*>(n)->elt);
    case NodeKind::kFuncLit: {
      auto* x = static_cast<const FuncLit*>(n);
      one(x->type);
      one(x->body);
      return;
    }
    case NodeKind::kCompositeLit: {
      auto* x = static_cast<const CompositeLit*>(n);
      one(x->type);
      Each(x->elts, one);
      return;
    }
    case NodeKind::kParenExpr:
      return one(static_cast<const ParenExpr*>(n)->x);
    case NodeKind::kSelectorExpr: {
      auto* x = static_cast<const SelectorExpr*>(n);
      one(x->x);
      one(x->sel);
      return;
    }
    case NodeKind::kIndexExpr: {
      auto* x = static_cast<const IndexExpr*>(n);
      one(x->x);
      one(x->index);
      return;
    }
    case NodeKind::kIndexListExpr: {
      auto* x = static_cast<const IndexListExpr*>(n);
      one(x->x);
      Each(x->indices, one);
      return;
    }
    case NodeKind::kSliceExpr: {
      auto* x = static_cast<const SliceExpr*>(n);
      // Null bounds are dropped, so the position among the children does not tell which bound it
      // is: after x, the next child may be low, high or max. Code that must know reads the members
      // themselves.
      one(x->x);
      one(x->low);
      one(x->high);
      one(x->max);
      return;
    }
    case NodeKind::kTypeAssertExpr: {
      auto* x = static_cast<const TypeAssertExpr*>(n);
      one(x->x);
      one(x->type);
      return;
    }
    case NodeKind::kCallExpr: {
      auto* x = static_cast<const CallExpr*>(n);
      one(x->fun);
      Each(x->args, one);
      return;
    }
    case NodeKind::kStarExpr:
      return one(static_cast<const StarExpr*>(n)->x);
    case NodeKind::kUnaryExpr:
      return one(static_cast<const UnaryExpr*>(n)->x);
    case NodeKind::kBinaryExpr: {
      auto* x = static_cast<const BinaryExpr*>(n);
      one(x->x);
      one(x->y);
      return;
    }
    case NodeKind::kKeyValueExpr: {
      auto* x = static_cast<const KeyValueExpr*>(n);
      one(x->key);
      one(x->value);
      return;
    }
    default:
      return;
  }
}

// The children of type literals; leaves have none.
template <class Fn>
void TypeChildren(const Node* n, Fn& one) {
  switch (n->kind) {
    case NodeKind::kArrayType: {
      auto* x = static_cast<const ArrayType*>(n);
      // A slice type has a null len and so yields only its element type; "[4]T" yields the length
      // first.
      one(x->len);
      one(x->elt);
      return;
    }
    case NodeKind::kStructType:
      return one(static_cast<const StructType*>(n)->fields);
    case NodeKind::kFuncType: {
      auto* x = static_cast<const FuncType*>(n);
      one(x->type_params);
      one(x->params);
      one(x->results);
      return;
    }
    case NodeKind::kInterfaceType:
      return one(static_cast<const InterfaceType*>(n)->methods);
    case NodeKind::kMapType: {
      auto* x = static_cast<const MapType*>(n);
      one(x->key);
      one(x->value);
      return;
    }
    case NodeKind::kChanType:
      return one(static_cast<const ChanType*>(n)->value);
    default:
      return;
  }
}

// The children of statements; leaves have none.
template <class Fn>
void StmtChildren(const Node* n, Fn& one) {
  switch (n->kind) {
    case NodeKind::kDeclStmt:
      return one(static_cast<const DeclStmt*>(n)->decl);
    case NodeKind::kLabeledStmt: {
      auto* x = static_cast<const LabeledStmt*>(n);
      one(x->label);
      one(x->stmt);
      return;
    }
    case NodeKind::kExprStmt:
      return one(static_cast<const ExprStmt*>(n)->x);
    case NodeKind::kSendStmt: {
      auto* x = static_cast<const SendStmt*>(n);
      one(x->chan);
      one(x->value);
      return;
    }
    case NodeKind::kIncDecStmt:
      return one(static_cast<const IncDecStmt*>(n)->x);
    case NodeKind::kAssignStmt: {
      auto* x = static_cast<const AssignStmt*>(n);
      Each(x->lhs, one);
      Each(x->rhs, one);
      return;
    }
    case NodeKind::kGoStmt:
      return one(static_cast<const GoStmt*>(n)->call);
    case NodeKind::kDeferStmt:
      return one(static_cast<const DeferStmt*>(n)->call);
    case NodeKind::kReturnStmt:
      return Each(static_cast<const ReturnStmt*>(n)->results, one);
    case NodeKind::kBranchStmt:
      return one(static_cast<const BranchStmt*>(n)->label);
    case NodeKind::kBlockStmt:
      return Each(static_cast<const BlockStmt*>(n)->list, one);
    case NodeKind::kIfStmt: {
      auto* x = static_cast<const IfStmt*>(n);
      one(x->init);
      one(x->cond);
      one(x->body);
      // An "else if" is itself an IfStmt hanging here, so a long chain of them nests one level
      // deeper per link.
      one(x->else_stmt);
      return;
    }
    case NodeKind::kCaseClause: {
      auto* x = static_cast<const CaseClause*>(n);
      // The statements of a clause are direct children of the clause, after its expressions, with
      // no BlockStmt between. For "default" the list is empty and only the body follows.
      Each(x->list, one);
      Each(x->body, one);
      return;
    }
    case NodeKind::kSwitchStmt: {
      auto* x = static_cast<const SwitchStmt*>(n);
      one(x->init);
      one(x->tag);
      one(x->body);
      return;
    }
    case NodeKind::kTypeSwitchStmt: {
      auto* x = static_cast<const TypeSwitchStmt*>(n);
      one(x->init);
      one(x->assign);
      one(x->body);
      return;
    }
    case NodeKind::kCommClause: {
      auto* x = static_cast<const CommClause*>(n);
      one(x->comm);
      Each(x->body, one);
      return;
    }
    case NodeKind::kSelectStmt:
      return one(static_cast<const SelectStmt*>(n)->body);
    case NodeKind::kForStmt: {
      auto* x = static_cast<const ForStmt*>(n);
      // The order is that of the text, not of execution: post comes before body.
      one(x->init);
      one(x->cond);
      one(x->post);
      one(x->body);
      return;
    }
    case NodeKind::kRangeStmt: {
      auto* x = static_cast<const RangeStmt*>(n);
      one(x->key);
      one(x->value);
      one(x->x);
      one(x->body);
      return;
    }
    default:
      return;
  }
}

// The children of specs, declarations, comment groups, fields and the file;
// leaves have none.
template <class Fn>
void DeclChildren(const Node* n, Fn& one) {
  switch (n->kind) {
    case NodeKind::kImportSpec: {
      auto* x = static_cast<const ImportSpec*>(n);
      one(x->doc);
      one(x->name);
      one(x->path);
      one(x->comment);
      return;
    }
    case NodeKind::kValueSpec: {
      auto* x = static_cast<const ValueSpec*>(n);
      // Leading doc first and trailing comment last keep source order. "var a, b int = 1, 2"
      // yields a, b, int, 1, 2 between them.
      one(x->doc);
      Each(x->names, one);
      one(x->type);
      Each(x->values, one);
      one(x->comment);
      return;
    }
    case NodeKind::kTypeSpec: {
      auto* x = static_cast<const TypeSpec*>(n);
      one(x->doc);
      one(x->name);
      one(x->type_params);
      one(x->type);
      one(x->comment);
      return;
    }
    case NodeKind::kGenDecl: {
      auto* x = static_cast<const GenDecl*>(n);
      one(x->doc);
      Each(x->specs, one);
      return;
    }
    case NodeKind::kFuncDecl: {
      auto* x = static_cast<const FuncDecl*>(n);
      one(x->doc);
      one(x->recv);
      one(x->name);
      one(x->type);
      one(x->body);
      return;
    }
    case NodeKind::kCommentGroup:
      return Each(static_cast<const CommentGroup*>(n)->list, one);
    case NodeKind::kField: {
      auto* x = static_cast<const Field*>(n);
      one(x->doc);
      Each(x->names, one);
      one(x->type);
      one(x->tag);
      one(x->comment);
      return;
    }
    case NodeKind::kFieldList:
      return Each(static_cast<const FieldList*>(n)->list, one);
    case NodeKind::kFile: {
      // The imports and comments lists are not walked. Import specs are reached through the specs
      // of a GenDecl, and a comment group only through the doc or comment member of some node, so
      // a group that no node points to must be read from File::comments.
      auto* x = static_cast<const File*>(n);
      one(x->doc);
      one(x->name);
      Each(x->decls, one);
      return;
    }
    default:
      return;
  }
}

// Calls fn on each child of n that is there, in source order.
template <class Fn>
void Children(const Node* n, Fn& fn) {
  // The only null check for children: the helpers pass optional members and list entries through
  // it unchecked, and callbacks can rely on a non-null node.
  auto one = [&](const Node* c) {
    if (c != nullptr) fn(c);
  };
  const NodeKind k = n->kind;
  // A kind must reach the helper that has its case. A type literal, though its struct derives from
  // Expr, would fall to the default of ExprChildren and lose its children.
  if (IsExprKind(k)) return ExprChildren(n, one);
  if (IsTypeKind(k)) return TypeChildren(n, one);
  if (IsStmtKind(k)) return StmtChildren(n, one);
  return DeclChildren(n, one);
}

}  // namespace

// Walks in preorder with a stack of nodes still to visit. A null n makes no call. There is no call
// on leaving a node, so visit cannot track depth by itself.
void Inspect(const Node* n, const std::function<bool(const Node*)>& visit) {
  if (n == nullptr) return;
  // An explicit stack rather than recursion: a long chain of operators or
  // calls makes a tree as deep as the chain is long.
  std::vector<const Node*> stack{n};
  std::vector<const Node*> children;
  while (!stack.empty()) {
    const Node* cur = stack.back();
    stack.pop_back();
    // Returning false prunes only the subtree below cur; its siblings are already on the stack and
    // are still visited.
    if (!visit(cur)) continue;
    // The buffer is reused to save allocations, and must be emptied or the children of the
    // previous node would be pushed again.
    children.clear();
    auto add = [&](const Node* c) { children.push_back(c); };
    Children(cur, add);
    // Pushed in reverse so that the first child is popped first. For "a + b*c" the stack becomes
    // [b*c, a], and the visits run +, a, *, b, c.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

// Goes one level down only and does not call fn on n itself; a null n makes no call.
void ForEachChild(const Node* n, const std::function<void(const Node*)>& fn) {
  if (n == nullptr) return;
  auto f = [&](const Node* c) { fn(c); };
  Children(n, f);
}

// x must not be null, as its kind is read at once. Names and "*T" fall to the default and give
// false, since they can also be ordinary expressions.
bool IsTypeElem(const Expr* x) {
  switch (x->kind) {
    case NodeKind::kArrayType:
    case NodeKind::kStructType:
    case NodeKind::kFuncType:
    case NodeKind::kInterfaceType:
    case NodeKind::kMapType:
    case NodeKind::kChanType:
      return true;
    case NodeKind::kBinaryExpr: {
      auto* b = static_cast<const BinaryExpr*>(x);
      // One such operand is enough, and the operator is not looked at: "int | ~string" is true
      // through its right side, while "int | string" is false. The recursion goes as deep as the
      // operand chain.
      return IsTypeElem(b->x) || IsTypeElem(b->y);
    }
    case NodeKind::kUnaryExpr:
      return static_cast<const UnaryExpr*>(x)->op == Token::kTilde;
    case NodeKind::kParenExpr:
      return IsTypeElem(static_cast<const ParenExpr*>(x)->x);
    default:
      return false;
  }
}

}  // namespace vn::golang
