// The Protocol Buffers, Rust, Java/C# and C/C++ extractors.
#include <re2/re2.h>

#include <optional>
#include <string>
#include <vector>

#include "contracts/codesearch/symbols_internal.h"

namespace vn::codesearch::internal {
namespace {

// A declaration must start the line, and the only capture is its name. The extractor tries these
// at any brace depth.
struct ProtoPatterns {
  RE2 service{R"(^service\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 rpc{R"(^rpc\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 message{R"(^message\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 enumeration{R"(^enum\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
};

// An optional "pub " or "pub(crate) " prefix, joined to the patterns as a string literal. Its
// groups do not capture, so the name stays the first capture, which is the one Capture returns.
#define VN_RUST_VIS R"((?:pub(?:\s*\([^)]*\))?\s+)?)"

struct RustPatterns {
  // The optional part up to "for" skips the trait, so the methods are filed under the implementing
  // type: both "impl<T> Show for Point" and "impl Point" capture "Point". Colons are allowed, so a
  // path such as "a::Point" is kept whole.
  RE2 impl{
      R"(^(?:unsafe\s+)?impl(?:<[^>]*>)?\s+(?:.+\s+for\s+)?([A-Za-z_][A-Za-z0-9_:]*))"};
  RE2 function{
      "^" VN_RUST_VIS
      R"((?:default\s+)?(?:const\s+)?(?:async\s+)?(?:unsafe\s+)?(?:extern\s+"[^"]*"\s+)?fn\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 structure{"^" VN_RUST_VIS R"(struct\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 trait{"^" VN_RUST_VIS
            R"((?:unsafe\s+)?trait\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 enumeration{"^" VN_RUST_VIS R"(enum\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 type{"^" VN_RUST_VIS R"(type\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 constant{"^" VN_RUST_VIS
               R"((?:const|static(?:\s+mut)?)\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
};

#undef VN_RUST_VIS

// Carries the "^" anchor, so it must come first in a pattern. The group repeats, which lets
// modifiers stand in any order and number, and it captures nothing.
#define VN_JAVA_MODS                                                       \
  "^(?:(?:public|private|protected|internal|static|final|abstract|sealed|" \
  "partial|readonly|virtual|override|async|extern|unsafe|synchronized|"    \
  "native|strictfp|default|new)\\s+)*"

struct JavaPatterns {
  RE2 klass{VN_JAVA_MODS R"((?:class|record)\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 interface { VN_JAVA_MODS R"(interface\s+([A-Za-z_][A-Za-z0-9_]*)\b)" };
  RE2 structure{VN_JAVA_MODS R"(struct\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 enumeration{VN_JAVA_MODS R"(enum\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  // The modifier run gives back "static final" when this part needs it: "public static final int
  // MAX = 3" captures "MAX". A field that is only final, as in "private final int n = 3", does not
  // match.
  RE2 constant{
      VN_JAVA_MODS
      R"((?:const|static\s+final|final\s+static)\s+[\w<>\[\].,?\s]+\s+([A-Za-z_][A-Za-z0-9_]*)\s*=)"};
  // Some word must precede the name as its type. In "public Foo(int a) {" the modifier run can
  // match nothing and "public" takes that place, so this constructor is found, while a bare "Foo()
  // {" is not.
  RE2 method{
      VN_JAVA_MODS
      R"((?:<[^>]+>\s+)?[\w<>\[\].,?]+\s+([A-Za-z_][A-Za-z0-9_]*)\s*(?:<[^>]+>)?\s*\()"};
};

#undef VN_JAVA_MODS

struct CPatterns {
  RE2 define{R"(^#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  // An upper-case word between "class" and the name is passed over, so "class BASE_EXPORT Widget
  // {" captures "Widget". In "class FOO {" no name would be left after it, so "FOO" itself is
  // captured.
  RE2 klass{
      R"(^(?:template\s*<[^>]*>\s*)?class\s+(?:[A-Z0-9_]+\s+)?([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 structure{
      R"(^(?:template\s*<[^>]*>\s*)?(?:typedef\s+)?struct\s+([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 enumeration{
      R"(^(?:typedef\s+)?enum\s+(?:class\s+|struct\s+)?([A-Za-z_][A-Za-z0-9_]*)\b)"};
  RE2 alias{R"(^using\s+([A-Za-z_][A-Za-z0-9_]*)\s*=)"};
  RE2 typedef_{R"(^typedef\s+.+\s+([A-Za-z_][A-Za-z0-9_]*)\s*;)"};
  RE2 constant{
      R"(^(?:static\s+)?(?:constexpr|const)\s+[\w:<>*&\s]+\s+([A-Za-z_][A-Za-z0-9_]*)\s*=)"};
  // Needs a type before the name and lets the name hold "::" and "~". "void Foo::Bar(int x)"
  // captures "Foo::Bar", which ExtractCCppSymbols splits.
  RE2 function{
      R"(^(?:(?:static|inline|extern|virtual|explicit|constexpr|const|unsigned|signed|struct|class|typename)\s+)*[\w:<>~]+(?:\s*[*&]+\s*|\s+)([A-Za-z_~][A-Za-z0-9_:~]*)\s*\()"};
};

// Each pattern struct gets its own instance, built on first use and never deleted.
template <class T>
const T& Patterns() {
  static const T* p = new T;
  return *p;
}

}  // namespace

std::vector<Symbol> ExtractProtoSymbols(std::string_view path,
                                        std::string_view content) {
  const auto& p = Patterns<ProtoPatterns>();
  return LineScan(path, content,
                  [&](std::string_view text, int depth,
                      std::vector<Scope>& scopes) -> std::optional<Symbol> {
                    // One service at a time: a new one replaces the current.
                    if (auto n = Capture(text, p.service)) {
                      scopes.clear();
                      // The members of a service opened at depth 0 stand at depth 1. The scope
                      // serves to give the rpcs below their receiver.
                      scopes.push_back({*n, depth + 1});
                      return Make(*n, "interface", TrimBraceTail(text));
                    }
                    if (auto n = Capture(text, p.rpc)) {
                      return Make(*n, "method", TrimBraceTail(text),
                                  scopes.empty() ? "" : scopes.back().name);
                    }
                    // Messages and enums are taken at any depth, so nested ones are listed too,
                    // without a receiver.
                    if (auto n = Capture(text, p.message)) {
                      return Make(*n, "struct", TrimBraceTail(text));
                    }
                    if (auto n = Capture(text, p.enumeration)) {
                      return Make(*n, "type", TrimBraceTail(text));
                    }
                    return std::nullopt;
                  });
}

std::vector<Symbol> ExtractRustSymbols(std::string_view path,
                                       std::string_view content) {
  const auto& p = Patterns<RustPatterns>();
  return LineScan(
      path, content,
      [&](std::string_view text, int depth,
          std::vector<Scope>& scopes) -> std::optional<Symbol> {
        std::optional<std::string> impl = Capture(text, p.impl);
        // An impl block declares no symbol of its own. It only opens a scope whose type name
        // becomes the receiver of the functions and constants inside.
        if (depth == 0 && impl) {
          scopes.push_back({*impl, 1});
          return std::nullopt;
        }
        if (depth > 0) {
          // Lets through only lines directly in an impl or trait body. Code inside function bodies
          // is deeper and yields nothing.
          if (scopes.empty() || scopes.back().body_depth != depth) {
            return std::nullopt;
          }
          // Functions go before constants here and at depth 0, since the constant pattern would
          // read "const fn size()" as a constant called "fn".
          if (auto n = Capture(text, p.function)) {
            return Make(*n, "method", TrimBraceTail(text), scopes.back().name);
          }
          if (auto n = Capture(text, p.constant)) {
            return Make(*n, "const", TrimBraceTail(text), scopes.back().name);
          }
          return std::nullopt;
        }
        if (auto n = Capture(text, p.function)) {
          return Make(*n, "function", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.structure)) {
          return Make(*n, "struct", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.trait)) {
          // Unlike an impl, a trait is both a symbol and a scope, so its methods carry the trait's
          // name as receiver.
          scopes.push_back({*n, 1});
          return Make(*n, "interface", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.enumeration)) {
          return Make(*n, "type", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.type)) {
          return Make(*n, "type", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.constant)) {
          return Make(*n, "const", TrimBraceTail(text));
        }
        return std::nullopt;
      });
}

std::vector<Symbol> ExtractJavaCSharpSymbols(std::string_view path,
                                             std::string_view content) {
  const auto& p = Patterns<JavaPatterns>();
  return LineScan(
      path, content,
      [&](std::string_view text, int depth,
          std::vector<Scope>& scopes) -> std::optional<Symbol> {
        // Annotation and attribute lines are skipped whole, along with a declaration on the same
        // line. front() requires that the scan passes no empty text.
        if (text.front() == '@' || text.front() == '[') return std::nullopt;
        if (auto n = Capture(text, p.klass)) {
          // Types may be nested or stand inside a namespace block, so the body depth is relative:
          // a class found at depth 1 has its members at depth 2.
          scopes.push_back({*n, depth + 1});
          return Make(*n, "class", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.interface)) {
          scopes.push_back({*n, depth + 1});
          return Make(*n, "interface", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.structure)) {
          scopes.push_back({*n, depth + 1});
          return Make(*n, "struct", TrimBraceTail(text));
        }
        // An enum opens no scope, so the lines of its body do not pass the depth test below and no
        // members are listed for it.
        if (auto n = Capture(text, p.enumeration)) {
          return Make(*n, "type", TrimBraceTail(text));
        }
        if (scopes.empty() || scopes.back().body_depth != depth) {
          return std::nullopt;
        }
        if (auto n = Capture(text, p.constant)) {
          return Make(*n, "const", TrimBraceTail(text), scopes.back().name);
        }
        auto n = Capture(text, p.method);
        // A "=" normally rules a method out, but "=>" contains one too. The second search readmits
        // expression bodies such as "int Size() => count;".
        if (n && !IsNonCallWord(*n) &&
            (text.find('=') == std::string_view::npos ||
             text.find("=>") != std::string_view::npos)) {
          return Make(*n, "method", TrimBraceTail(text), scopes.back().name);
        }
        return std::nullopt;
      });
}

std::vector<Symbol> ExtractCCppSymbols(std::string_view path,
                                       std::string_view content) {
  const auto& p = Patterns<CPatterns>();
  return LineScan(
      path, content,
      [&](std::string_view text, int depth,
          std::vector<Scope>& scopes) -> std::optional<Symbol> {
        // Distinguishes declarations from definitions below. The text must not be empty, or back()
        // has no character to read.
        char last = text.back();
        if (auto n = Capture(text, p.define)) {
          // Uses CollapseSignature because a macro's value may hold a brace: TrimBraceTail would
          // cut "#define INIT {0}" down to "#define INIT".
          return Make(*n, "const", CollapseSignature(text));
        }
        // A final ";" marks a forward declaration such as "class Foo;", which is not listed. Such
        // a line falls through to the later tests instead of returning, so "struct Node* Next();"
        // is still found as the function "Next".
        if (auto n = Capture(text, p.klass); n && last != ';') {
          scopes.push_back({*n, depth + 1});
          return Make(*n, "class", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.structure); n && last != ';') {
          scopes.push_back({*n, depth + 1});
          return Make(*n, "struct", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.enumeration)) {
          return Make(*n, "type", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.alias)) {
          return Make(*n, "type", TrimBraceTail(text));
        }
        if (auto n = Capture(text, p.typedef_)) {
          return Make(*n, "type", TrimBraceTail(text));
        }
        // Limited to depth 0 so that constants local to a function are not listed.
        if (depth == 0) {
          if (auto n = Capture(text, p.constant)) {
            return Make(*n, "const", TrimBraceTail(text));
          }
        }
        bool in_scope = !scopes.empty() && scopes.back().body_depth == depth;
        // Functions are accepted at depth 0 or directly in a class or struct body. Deeper lines
        // are statements, and "return f(x);" would otherwise look like a function f with the type
        // "return".
        if ((depth != 0 && !in_scope) || text.front() == '#' ||
            text.starts_with("return ")) {
          return std::nullopt;
        }
        auto n = Capture(text, p.function);
        if (!n || IsNonCallWord(*n)) return std::nullopt;
        std::string name = *n;
        std::string receiver;
        // An explicit qualifier wins over the enclosing scope. "Foo::Bar" gives receiver "Foo" and
        // name "Bar", and "a::b::C" splits at the last "::" into "a::b" and "C".
        if (size_t colons = name.rfind("::"); colons != std::string::npos) {
          receiver = name.substr(0, colons);
          name = name.substr(colons + 2);
        } else if (in_scope) {
          receiver = scopes.back().name;
        }
        if (name.empty() || IsNonCallWord(name)) return std::nullopt;
        // A final ")" admits heads whose brace follows on the next line. A head broken after a
        // comma, as in "void F(int a,", is dropped.
        if (text.find('{') == std::string_view::npos && last != ';' &&
            last != ')') {
          return std::nullopt;
        }
        // The text does not show whether a qualifier is a class or a namespace, so "int
        // util::Parse(...)" counts as a method of "util".
        bool method = !receiver.empty() || name != *n;
        return Make(name, method ? "method" : "function", TrimBraceTail(text),
                    receiver);
      });
}

}  // namespace vn::codesearch::internal
