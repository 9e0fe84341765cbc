// Text templates with {{ }} actions, the subset of Go's text/template that
// output templates need, executed over JSON values:
//   {{.a.b}} {{.}} {{$}} {{$x := pipeline}} {{$x = pipeline}} {{f a b | g}}
//   {{if p}} {{else if p}} {{else with p}} {{else}} {{end}}
//   {{range p}} {{range $v := p}} {{range $i, $v := p}} {{break}} {{continue}}
//   {{with p}}, comments {{/* */}}, trim markers {{- and -}}
// and the functions and, or, not, len, index, print, printf, println, eq, ne,
// lt, le, gt, ge and json (compact JSON with sorted keys and <, >, & escaped).
//
// Values behave as Go's interface{} values decoded from JSON: integers are ints
// and other numbers float64 (so eq of 3 and 3.0 is an error, as in Go), objects
// are maps ranged in sorted key order, null is nil. Messages follow Go's, for
// example
//   template: vn:1: function "foo" not defined
//   template: vn:1:2: executing "vn" at <.x>: map has no entry for key "x"
#ifndef VN_CORE_TMPL_TEMPLATE_H_
#define VN_CORE_TMPL_TEMPLATE_H_

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::tmpl {

using Json = nlohmann::ordered_json;

// An extra function: takes the evaluated arguments, gives a value or a failure
// (reported as "error calling NAME: failure").
using Func = std::function<Result<Json>(std::span<const Json> args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

// The kinds of the two failure families.
inline constexpr ErrorKind kErrParse{"template parse error"};
inline constexpr ErrorKind kErrExec{"template execution error"};

// Control actions (if, with, range) and parenthesized pipelines nested deeper
// than this fail to parse with "max expression depth exceeded".
inline constexpr int kMaxNesting = 100;

struct Options {
  // Go's missingkey=error: reading a key that a map lacks fails. Otherwise the
  // value is missing and prints as "<no value>".
  bool missing_key_error = false;
};

namespace internal {
struct Tree;
}

class Template {
 public:
  // Parses text; name appears in messages. funcs adds functions to the built-in
  // ones (and may replace them).
  static Result<Template> Parse(std::string_view name, std::string_view text,
                                FuncMap funcs = {}, Options options = {});

  // Runs the template over data, appending to out. On failure out keeps what
  // was written before it.
  Status Execute(const Json& data, std::string& out) const;

  const std::string& name() const;

 private:
  std::shared_ptr<const internal::Tree> tree_;
};

}  // namespace vn::tmpl

#endif  // VN_CORE_TMPL_TEMPLATE_H_
