// The names one token walk of a Java, C# (and for some, C or C++) text finds
// bound twice in one scope, which the compilers reject and a count of
// declarations does not see: a list's parameters or type parameters, a
// block's locals, a switch's case labels, the types a type extends.
#ifndef VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_REPEATED_NAMES_H_
#define VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_REPEATED_NAMES_H_

#include <optional>
#include <string>

#include "contracts/merge/kinds/c_java_csharp/jc.h"

namespace vn::merge::cfamily {

// A parameter name that one method's, constructor's, local function's or
// lambda's list of the Java or C# tokens binds twice ("void f(int a, int a)",
// "(a, a) -> a", a variable already defined), or with c one C or C++
// function definition's list (a
// conflicting declaration), or nullopt.
std::optional<std::string> RepeatedParameter(const jc::Tokens& t,
                                             bool c = false);

// A local variable that one Java or C# block declares twice ("int a = 1;"
// and later "String a;"), or that a scope nested in it declares again while
// the outer one is in scope (a nested block's local, a for's, catch's or
// resource's variable, a lambda's parameter or local, a pattern's
// variable, a method's body that repeats a parameter), which both compilers
// reject, or nullopt. With csharp a local's
// scope is its whole block: one a nested scope declared before the block
// declares it repeats too, and the variables of patterns and out arguments
// in an if's condition or an expression statement are the block's. Sibling
// blocks, a method's or a class's body start afresh.
std::optional<std::string> RepeatedLocal(const jc::Tokens& t, bool csharp);

// A label that one switch statement's or expression's body of the Java or
// C# tokens gives two of its cases ("case 3:" twice, two defaults), which
// the compilers reject as a duplicate case label, or nullopt.
std::optional<std::string> RepeatedCaseLabel(const jc::Tokens& t);

// A type parameter that one Java or C# list declares twice ("class A<T, T>",
// "<T, T> void f()", "void M<T, T>()"), or nullopt.
std::optional<std::string> RepeatedTypeParameter(const jc::Tokens& t);

// A type that one Java or C# type declaration lists twice among those it
// implements or extends ("implements A, A", "class C : B, I, I"), which
// the compilers reject, or nullopt.
std::optional<std::string> RepeatedBaseType(const jc::Tokens& t, bool csharp);

}  // namespace vn::merge::cfamily

#endif  // VN_CONTRACTS_MERGE_KINDS_C_JAVA_CSHARP_REPEATED_NAMES_H_
