/*
 * Parses template text into a shared tree and runs that tree over JSON data, turning the
 * exceptions thrown by the internal parsing and execution code into error results.
 */
#include "core/tmpl/template.h"

#include <memory>
#include <string>

#include "core/tmpl/internal.h"

namespace vn::tmpl {

Result<Template> Template::Parse(std::string_view name, std::string_view text,
                                 FuncMap funcs, Options options) {
  auto tree = std::make_shared<internal::Tree>();
  tree->name = std::string(name);
  tree->text = std::string(text);
  tree->funcs = std::move(funcs);
  tree->options = options;
  try {
    // The lexer is given the tree's own copy of the text, so the caller's view need not outlive
    // this call.
    tree->root = internal::Parse(internal::Lex(tree->text), tree->funcs);
  } catch (const internal::ParseFailure& f) {
    return vn::Fail(kErrParse, "template: " + tree->name + ":" +
                                   std::to_string(f.line) + ": " + f.msg);
  }
  Template t;
  t.tree_ = std::move(tree);
  return t;
}

Status Template::Execute(const Json& data, std::string& out) const {
  try {
    internal::Execute(*tree_, data, out);
  } catch (const internal::ExecFailure& f) {
    return std::unexpected(f.err);
  }
  return Ok();
}

const std::string& Template::name() const { return tree_->name; }

}  // namespace vn::tmpl
