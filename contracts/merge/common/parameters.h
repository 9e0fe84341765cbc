// The names one parameter list binds, read token by token: the walk every
// kind's validator uses to find a list that names one parameter twice, which
// each language it serves rejects.
#ifndef VN_CONTRACTS_MERGE_COMMON_PARAMETERS_H_
#define VN_CONTRACTS_MERGE_COMMON_PARAMETERS_H_

#include <optional>
#include <string_view>
#include <unordered_set>

namespace vn::merge {

// What a token standing at a parameter list's own depth is to the walk.
enum class ParamToken {
  kSeparator,  // the comma between two parameters
  kModifier,   // a word or mark that may stand before a name ("*", "mut")
  kName,       // a word that names the parameter where it heads one
  kOther,      // anything else: a pattern, a type, a default
};

// The names of one parameter list, fed its tokens at the list's own depth in
// order (the tokens of brackets nested in it left out): each parameter's name
// is the first kName token at its head, past any modifiers; a parameter that
// begins with anything else (a destructuring pattern) binds no name read.
// Where the language writes generic types with angle brackets its lexer does
// not pair ("m: Map<K, V>", "Map<K, V> m"), the walk pairs them itself in a
// parameter's type, up to the "=" of a default, whose expression may compare.
class ParameterNames {
 public:
  explicit ParameterNames(bool angles = false) : angles_(angles) {}

  // Reads one token; the name when it is one the list bound before.
  std::optional<std::string_view> Read(ParamToken kind, std::string_view text) {
    if (angles_ && !in_default_) {
      if (text == "<") ++angle_;
      if (text == ">" || text == ">>" || text == ">>>") {
        angle_ -= static_cast<int>(text.size());
        if (angle_ < 0) angle_ = 0;
        return std::nullopt;
      }
      if (angle_ > 0) return std::nullopt;
      if (text == "=") in_default_ = true;
    }
    switch (kind) {
      case ParamToken::kSeparator:
        head_ = true;
        in_default_ = false;
        break;
      case ParamToken::kModifier:
        break;
      case ParamToken::kName:
        if (head_ && !seen_.insert(text).second) return text;
        head_ = false;
        break;
      case ParamToken::kOther:
        head_ = false;
        break;
    }
    return std::nullopt;
  }

 private:
  std::unordered_set<std::string_view> seen_;
  bool angles_ = false;
  bool head_ = true;  // the next token begins a parameter
  int angle_ = 0;     // the angle brackets open in the parameter's type
  bool in_default_ = false;
};

}  // namespace vn::merge

#endif  // VN_CONTRACTS_MERGE_COMMON_PARAMETERS_H_
