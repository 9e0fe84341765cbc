// The ground the syntax tree stands on: the arena its nodes and lists are
// allocated in, the fixed lists of nodes, the kinds of node, the four
// abstract bases (expression, statement, spec clause, declaration) and the
// checked downcast from a node to its concrete type.
#ifndef VN_CORE_GOLANG_AST_BASE_H_
#define VN_CORE_GOLANG_AST_BASE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace vn::golang {

// A bump allocator for nodes and lists; nothing in it has a destructor.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // align is a power of two, as every alignof is.
  void* Allocate(size_t size, size_t align) {
    const size_t pad = Pad(cur_, align);
    if (cur_ == nullptr || pad + size > left_)
      return AllocateInNewBlock(size, align);
    char* p = cur_ + pad;
    cur_ = p + size;
    left_ -= pad + size;
    return p;
  }

  template <class T>
  T* New() {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T();
  }

 private:
  static size_t Pad(const char* at, size_t align) {
    return (0 - reinterpret_cast<uintptr_t>(at)) & (align - 1);
  }
  void* AllocateInNewBlock(size_t size, size_t align);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
};

// A fixed list of nodes in the arena.
template <class T>
class List {
 public:
  List() = default;
  List(T* data, uint32_t size) : data_(data), size_(size) {}

  T* begin() const { return data_; }
  T* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) const { return data_[i]; }
  T& front() const { return data_[0]; }
  T& back() const { return data_[size_ - 1]; }

 private:
  T* data_ = nullptr;
  uint32_t size_ = 0;
};

template <class T>
List<T> CopyToArena(Arena& arena, const std::vector<T>& v) {
  if (v.empty()) return {};
  T* data = static_cast<T*>(arena.Allocate(sizeof(T) * v.size(), alignof(T)));
  for (size_t i = 0; i < v.size(); ++i) data[i] = v[i];
  return List<T>(data, static_cast<uint32_t>(v.size()));
}

enum class NodeKind : uint8_t {
  // Expressions and types.
  kBadExpr,
  kIdent,
  kEllipsis,
  kBasicLit,
  kFuncLit,
  kCompositeLit,
  kParenExpr,
  kSelectorExpr,
  kIndexExpr,
  kIndexListExpr,
  kSliceExpr,
  kTypeAssertExpr,
  kCallExpr,
  kStarExpr,
  kUnaryExpr,
  kBinaryExpr,
  kKeyValueExpr,
  kArrayType,
  kStructType,
  kFuncType,
  kInterfaceType,
  kMapType,
  kChanType,
  // Statements.
  kBadStmt,
  kDeclStmt,
  kEmptyStmt,
  kLabeledStmt,
  kExprStmt,
  kSendStmt,
  kIncDecStmt,
  kAssignStmt,
  kGoStmt,
  kDeferStmt,
  kReturnStmt,
  kBranchStmt,
  kBlockStmt,
  kIfStmt,
  kCaseClause,
  kSwitchStmt,
  kTypeSwitchStmt,
  kCommClause,
  kSelectStmt,
  kForStmt,
  kRangeStmt,
  // Import, value and type clauses (specs).
  kImportSpec,
  kValueSpec,
  kTypeSpec,
  // Declarations.
  kBadDecl,
  kGenDecl,
  kFuncDecl,
  // The rest.
  kComment,
  kCommentGroup,
  kField,
  kFieldList,
  kFile,
};

// The kinds stand in groups, in the order above; a walk that handles each
// group in its own step tests the ranges.
constexpr bool IsExprKind(NodeKind k) { return k <= NodeKind::kKeyValueExpr; }
constexpr bool IsTypeKind(NodeKind k) {
  return k >= NodeKind::kArrayType && k <= NodeKind::kChanType;
}
constexpr bool IsStmtKind(NodeKind k) {
  return k >= NodeKind::kBadStmt && k <= NodeKind::kRangeStmt;
}

struct Node {
  NodeKind kind;
};
struct Expr : Node {};
struct Stmt : Node {};
struct Spec : Node {};
struct Decl : Node {};

// The node as T when it is one, else nullptr.
template <class T>
T* As(Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<T*>(n) : nullptr;
}
template <class T>
const T* As(const Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<const T*>(n)
                                             : nullptr;
}

// The base of every concrete node: its kind, fixed at construction.
template <NodeKind K, class Base>
struct NodeOf : Base {
  static constexpr NodeKind kKind = K;
  NodeOf() { this->kind = K; }
};

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_AST_BASE_H_
