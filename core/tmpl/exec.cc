// Execution: the syntax tree walked over a JSON value.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/encoding/gofmt.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/tmpl/internal.h"

namespace vn::tmpl::internal {
namespace {

// A value during execution. Invalid (p == nullptr) is Go's missing value: what
// a map gives for a key it lacks. Values point into the data or into holder.
struct Value {
  // Keeps a computed value alive; null when p points into the data given to Execute, which has to
  // outlive the run.
  std::shared_ptr<const Json> holder;
  const Json* p = nullptr;
  // Changes only the type name in EvalField's errors.
  bool boxed =
      false;  // read out of a map or array, so its static type is interface {}

  // A value that execution computed itself. p is taken after the move, from the shared object, and
  // stays right when the Value is copied, since copies share the holder.
  static Value Own(Json j) {
    Value v;
    v.holder = std::make_shared<const Json>(std::move(j));
    v.p = v.holder.get();
    return v;
  }
  // A child of parent. It shares parent's holder, so an element of a computed array keeps the
  // whole array alive even after the parent Value is gone.
  static Value Ref(const Json& j, const Value& parent) {
    Value v;
    v.holder = parent.holder;
    v.p = &j;
    v.boxed = true;
    return v;
  }
  bool valid() const { return p != nullptr; }
  // What a function receives for it: a missing value becomes nil.
  Json Arg() const { return p ? *p : Json(nullptr); }
};

// Thrown by Walk for break and continue and caught in WalkRange, passing through any if and with
// between them. Those skip their own trimming of vars_, so WalkRange cuts the stack back itself.
struct BreakSignal {};
struct ContinueSignal {};

// Empty counts as false: a missing value, null, false, zero, "" and empty arrays or objects. The
// string "0" is not empty and so is true.
bool Truth(const Value& v) {
  if (!v.valid()) return false;
  const Json& j = *v.p;
  switch (j.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return j.get<uint64_t>() != 0;
    case Json::value_t::number_float:
      return j.get<double>() != 0;
    case Json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !j.empty();
    case Json::value_t::binary:
      return !j.get_binary().empty();
    default:
      return false;
  }
}

enum class BasicKind { kInvalid, kBool, kInt, kUint, kFloat, kString };

BasicKind KindOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return BasicKind::kBool;
    case Json::value_t::number_integer:
      return BasicKind::kInt;
    case Json::value_t::number_unsigned:
      return BasicKind::kUint;
    case Json::value_t::number_float:
      return BasicKind::kFloat;
    case Json::value_t::string:
      return BasicKind::kString;
    default:
      return BasicKind::kInvalid;
  }
}

// Compares across signed and unsigned integers, but not across other kinds: 1 against 1.0 fails,
// and so does 1 against "1". Null may be compared with anything and equals only null. Two arrays
// or two objects fail.
Result<bool> Equal(const Json& a, const Json& b) {
  BasicKind ka = KindOf(a), kb = KindOf(b);
  if (ka != kb) {
    // The sign test comes before the cast, since -1 cast to uint64_t would be 18446744073709551615
    // and could equal a large unsigned number.
    if (ka == BasicKind::kInt && kb == BasicKind::kUint) {
      return a.get<int64_t>() >= 0 &&
             static_cast<uint64_t>(a.get<int64_t>()) == b.get<uint64_t>();
    }
    if (ka == BasicKind::kUint && kb == BasicKind::kInt) {
      return b.get<int64_t>() >= 0 &&
             static_cast<uint64_t>(b.get<int64_t>()) == a.get<uint64_t>();
    }
    if (!a.is_null() && !b.is_null())
      return Fail("incompatible types for comparison");
    return false;
  }
  switch (ka) {
    case BasicKind::kBool:
      return a.get<bool>() == b.get<bool>();
    case BasicKind::kInt:
      return a.get<int64_t>() == b.get<int64_t>();
    case BasicKind::kUint:
      return a.get<uint64_t>() == b.get<uint64_t>();
    case BasicKind::kFloat:
      return a.get<double>() == b.get<double>();
    case BasicKind::kString:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case BasicKind::kInvalid:
      break;
  }
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null();
  return Fail("non-comparable type " + encoding::FormatValue(b) + ": " +
              encoding::GoTypeName(b));
}

// Orders numbers of the same kind, signed against unsigned integers, and strings byte by byte.
// Null, booleans, arrays and objects have no order and fail, as does an integer against a float.
Result<bool> Less(const Json& a, const Json& b) {
  BasicKind ka = KindOf(a), kb = KindOf(b);
  if (ka == BasicKind::kInvalid || ka == BasicKind::kBool ||
      kb == BasicKind::kInvalid || kb == BasicKind::kBool) {
    return Fail("invalid type for comparison");
  }
  if (ka != kb) {
    if (ka == BasicKind::kInt && kb == BasicKind::kUint) {
      return a.get<int64_t>() < 0 ||
             static_cast<uint64_t>(a.get<int64_t>()) < b.get<uint64_t>();
    }
    if (ka == BasicKind::kUint && kb == BasicKind::kInt) {
      return b.get<int64_t>() >= 0 &&
             a.get<uint64_t>() < static_cast<uint64_t>(b.get<int64_t>());
    }
    return Fail("incompatible types for comparison");
  }
  switch (ka) {
    case BasicKind::kInt:
      return a.get<int64_t>() < b.get<int64_t>();
    case BasicKind::kUint:
      return a.get<uint64_t>() < b.get<uint64_t>();
    case BasicKind::kFloat:
      return a.get<double>() < b.get<double>();
    default:
      return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
  }
}

// Applies each index to the result of the one before: [{"a": 7}] indexed with 0 and "a" gives 7.
// With no indexes the item itself comes back.
Result<Json> Index(const Json& item, std::span<const Json> indexes) {
  const Json* cur = &item;
  Json holder;
  for (const Json& ix : indexes) {
    if (cur->is_null()) return Fail("index of untyped nil");
    if (cur->is_array() || cur->is_string()) {
      if (!ix.is_number_integer()) {
        return Fail("cannot index slice/array with type " +
                    encoding::GoTypeName(ix));
      }
      // An unsigned index above the int64_t range turns negative in the cast and is caught by the
      // range test below.
      int64_t i = ix.is_number_unsigned()
                      ? static_cast<int64_t>(ix.get<uint64_t>())
                      : ix.get<int64_t>();
      size_t n = cur->is_array() ? cur->size()
                                 : cur->get_ref<const std::string&>().size();
      if (i < 0 || static_cast<uint64_t>(i) >= n) {
        return Fail("index out of range: " + std::to_string(i));
      }
      // Indexing a string gives the byte as a number, "abc" at 1 giving 98. The cast to unsigned
      // char keeps bytes from 0x80 up positive.
      if (cur->is_string()) {
        holder = static_cast<int64_t>(
            static_cast<unsigned char>(cur->get_ref<const std::string&>()[i]));
        cur = &holder;
      } else {
        cur = &(*cur)[static_cast<size_t>(i)];
      }
    } else if (cur->is_object()) {
      if (!ix.is_string()) {
        if (ix.is_null()) return Fail("value is nil; should be of type string");
        return Fail("value has type " + encoding::GoTypeName(ix) +
                    "; should be string");
      }
      auto it = cur->find(ix.get_ref<const std::string&>());
      // A key the object lacks gives null and ends the walk; it is not an error.
      if (it == cur->end()) return Json(nullptr);
      cur = &*it;
    } else {
      return Fail("can't index item of type " + encoding::GoTypeName(*cur));
    }
  }
  return *cur;
}

// One run of a template. Walk follows the tree and appends to out_, EvalPipeline and the functions
// below it compute values, and vars_ is the stack of variables in scope. Failures leave as
// ExecFailure through Errorf, so the evaluating methods need no error returns.
class Exec {
 public:
  Exec(const Tree& tree, std::string& out) : tree_(tree), out_(out) {}

  void Run(const Json& data) {
    Value root;
    root.p = &data;
    // "$" goes in first and lies below every later mark, so it stays for the whole run.
    vars_.push_back({"$", root});
    Walk(root, tree_.root);
  }

 private:
  struct Var {
    std::string name;
    Value value;
  };

  // The line counts from 1 and the column from 0, in bytes: for the text "ab\n{{.x}}" and pos 5,
  // the newline is at 2, line_start is 3, and the place reads 2:2. Being noreturn, it lets callers
  // end a branch without a return.
  [[noreturn]] void Errorf(size_t pos, size_t end, std::string msg) {
    std::string_view text = tree_.text;
    size_t line_start = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    line_start =
        (line_start == std::string_view::npos || pos == 0) ? 0 : line_start + 1;
    int line = 1 + static_cast<int>(
                       std::count(text.begin(), text.begin() + pos, '\n'));
    std::string location = tree_.name + ":" + std::to_string(line) + ":" +
                           std::to_string(pos - line_start);
    std::string context(text.substr(pos, end - pos));
    throw ExecFailure{Error(&kErrExec, "template: " + location +
                                           ": executing " +
                                           encoding::Quote(tree_.name) +
                                           " at <" + context + ">: " + msg)};
  }

  void Walk(const Value& dot, const List& list) {
    for (const Node& n : list) Walk(dot, n);
  }

  void Walk(const Value& dot, const Node& n) {
    switch (n.kind) {
      case Node::kText:
        out_ += n.text;
        return;
      case Node::kAction: {
        Value v = EvalPipeline(dot, *n.pipe);
        if (n.pipe->decl.empty()) Print(v);
        return;
      }
      case Node::kIf:
      case Node::kWith: {
        // Taken before the pipeline runs, so that variables declared in the condition are seen in
        // both branches and dropped after them.
        size_t mark = vars_.size();
        Value v = EvalPipeline(dot, *n.pipe);
        if (Truth(v)) {
          Walk(n.kind == Node::kWith ? v : dot, *n.list);
        } else if (n.else_list) {
          Walk(dot, *n.else_list);
        }
        vars_.resize(mark);
        return;
      }
      case Node::kRange:
        WalkRange(dot, n);
        return;
      case Node::kBreak:
        throw BreakSignal{};
      case Node::kContinue:
        throw ContinueSignal{};
    }
  }

  // outer marks the stack before the pipeline and mark after it. The loop's own variables lie
  // between the two and live on from pass to pass, while those of the body are cut off after each.
  void WalkRange(const Value& dot, const Node& n) {
    size_t outer = vars_.size();
    Value v = EvalPipeline(dot, *n.pipe);
    size_t mark = vars_.size();
    const PipeNode& pipe = *n.pipe;
    bool ran = false;
    auto one = [&](const Value& index, const Value& elem) {
      ran = true;
      if (!pipe.decl.empty()) {
        // With := the names are the top entries of the stack: for $i, $e, mark - 2 is $i and mark
        // - 1 is $e. With = they may sit anywhere, so SetVar looks them up. A single name gets the
        // element.
        if (pipe.is_assign) {
          SetVar(pipe.decl[0], pipe.decl.size() > 1 ? index : elem);
        } else {
          vars_[mark - 1].value = elem;
        }
      }
      if (pipe.decl.size() > 1) {
        if (pipe.is_assign) {
          SetVar(pipe.decl[1], elem);
        } else {
          vars_[mark - 2].value = index;
        }
      }
      // continue ends only this pass; the resize below then drops what the body had declared.
      try {
        Walk(elem, *n.list);
      } catch (const ContinueSignal&) {
      }
      vars_.resize(mark);
    };
    try {
      if (v.valid()) {
        const Json& j = *v.p;
        if (j.is_array()) {
          for (size_t i = 0; i < j.size(); ++i) {
            one(Value::Own(static_cast<int64_t>(i)), Value::Ref(j[i], v));
          }
        } else if (j.is_object()) {
          std::vector<Json::const_iterator> items;
          for (auto it = j.begin(); it != j.end(); ++it) items.push_back(it);
          // Sorting iterators by key fixes the order of the output, however the object stores its
          // members, without copying a value.
          std::sort(
              items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.key() < b.key(); });
          for (const auto& it : items)
            one(Value::Own(it.key()), Value::Ref(it.value(), v));
        } else if (j.is_number_integer()) {
          int64_t count = j.is_number_unsigned()
                              ? static_cast<int64_t>(j.get<uint64_t>())
                              : j.get<int64_t>();
          if (pipe.decl.size() > 1) {
            Errorf(n.pos, n.pos + 5,
                   "can't use " + encoding::FormatValue(j) +
                       " to iterate over more than one variable");
          }
          // 3 runs the body with 0, 1 and 2; zero and negative numbers run nothing and fall to the
          // else branch.
          for (int64_t i = 0; i < count; ++i) {
            Value iv = Value::Own(i);
            one(iv, iv);
          }
        } else if (!j.is_null()) {
          Errorf(n.pos, n.pos + 5,
                 "range can't iterate over " + encoding::FormatValue(j));
        }
      }
    } catch (const BreakSignal&) {
      vars_.resize(mark);
    }
    // ran is set before the body, so a break in the first pass still rules out else. This stands
    // outside the try, so a break in the else branch goes to the enclosing range.
    if (!ran && n.else_list) Walk(dot, *n.else_list);
    vars_.resize(outer);
  }

  // Writes to the innermost variable of that name in place, so an assignment inside an if or range
  // outlasts the block when the variable was declared outside it. An unknown name changes nothing.
  void SetVar(const std::string& name, const Value& v) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = v;
        return;
      }
    }
  }

  // The reference points into vars_ and holds only until the stack grows; EvalOperand copies the
  // value at once.
  const Value& VarValue(const std::string& name) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) return vars_[i].value;
    }
    static const Value kMissing;
    return kMissing;
  }

  void Print(const Value& v) {
    if (!v.valid()) {
      out_ += "<no value>";
      return;
    }
    out_ += encoding::FormatValue(*v.p);
  }

  // Feeds each command the value of the one before. The optional is empty for the first command,
  // which tells "nothing piped" from a piped missing value. Variables are pushed after evaluation,
  // so {{$x := $x.name}} reads the outer $x.
  Value EvalPipeline(const Value& dot, const PipeNode& pipe) {
    std::optional<Value> value;
    for (const Command& cmd : pipe.cmds) value = EvalCommand(dot, cmd, value);
    Value v = value.value_or(Value{});
    for (const std::string& name : pipe.decl) {
      if (pipe.is_assign) {
        SetVar(name, v);
      } else {
        vars_.push_back({name, v});
      }
    }
    return v;
  }

  // final is the value piped in from the previous command, if any.
  Value EvalCommand(const Value& dot, const Command& cmd,
                    const std::optional<Value>& final) {
    const Operand& first = cmd.args[0];
    switch (first.kind) {
      case Operand::kFunc:
        // Only a bare function gets the command's arguments and the piped value.
        if (first.fields.empty()) return EvalFunction(dot, cmd, final);
        return EvalOperand(dot, first, &cmd, final);
      case Operand::kField:
      case Operand::kVariable:
      case Operand::kPipe:
        return EvalOperand(dot, first, &cmd, final);
      default:
        break;
    }
    if (cmd.args.size() > 1 || final) {
      Errorf(first.pos, first.end,
             "can't give argument to non-function " +
                 tree_.text.substr(first.pos, first.end - first.pos));
    }
    if (first.kind == Operand::kNil)
      Errorf(first.pos, first.end, "nil is not a command");
    return EvalOperand(dot, first, nullptr, std::nullopt);
  }

  // An operand's value; with cmd set, the rest of the command's arguments (and
  // the piped value) are arguments to the operand, which only functions accept.
  Value EvalOperand(const Value& dot, const Operand& op, const Command* cmd,
                    const std::optional<Value>& final) {
    bool has_args = cmd != nullptr && (cmd->args.size() > 1 || final);
    Value base;
    std::vector<std::string> chain = op.fields;
    switch (op.kind) {
      case Operand::kField:
        base = dot;
        break;
      case Operand::kVariable:
        base = VarValue(op.name);
        if (chain.empty() && has_args) {
          Errorf(op.pos, op.end,
                 "can't give argument to non-function " + op.name);
        }
        break;
      case Operand::kPipe: {
        base = EvalPipeline(dot, *op.pipe);
        if (chain.empty() && has_args) {
          Errorf(op.pos, op.end,
                 "can't give argument to non-function " +
                     tree_.text.substr(op.pos, op.end - op.pos));
        }
        break;
      }
      // For a function followed by fields: it is called with no arguments, and the chain below
      // reads the fields from its result.
      case Operand::kFunc: {
        Command c;
        c.pos = op.pos;
        c.end = op.end;
        c.args.push_back(op);
        c.args.back().fields.clear();
        base = EvalFunction(dot, c, std::nullopt);
        break;
      }
      case Operand::kDot:
        return dot;
      case Operand::kNil:
        return Value::Own(nullptr);
      default:
        return Value::Own(op.literal);
    }
    for (size_t i = 0; i < chain.size(); ++i) {
      bool last = i + 1 == chain.size();
      base = EvalField(base, chain[i], op, last && has_args);
    }
    return base;
  }

  Value EvalField(const Value& receiver, const std::string& name,
                  const Operand& op, bool has_args) {
    // A missing receiver passes on as missing, so .a.b.c over {} prints <no value>, unless
    // missing_key_error is set. A null receiver is valid and fails further down.
    if (!receiver.valid()) {
      if (tree_.options.missing_key_error) {
        Errorf(op.pos, op.end,
               "nil data; no entry for key " + encoding::Quote(name));
      }
      return Value{};
    }
    const Json& j = *receiver.p;
    if (j.is_object()) {
      if (has_args)
        Errorf(op.pos, op.end, name + " is not a method but has arguments");
      auto it = j.find(name);
      if (it == j.end()) {
        if (tree_.options.missing_key_error) {
          Errorf(op.pos, op.end,
                 "map has no entry for key " + encoding::Quote(name));
        }
        return Value{};
      }
      return Value::Ref(*it, receiver);
    }
    // With {"a": 1}, .a was read out of the object, so .a.b reports interface {} rather than the
    // type of 1.
    std::string type =
        receiver.boxed ? "interface {}" : encoding::GoTypeName(j);
    if (j.is_null())
      Errorf(op.pos, op.end, "nil pointer evaluating " + type + "." + name);
    Errorf(op.pos, op.end, "can't evaluate field " + name + " in type " + type);
  }

  // Gives an argument as a Json of its own. A missing value becomes null here, so functions can't
  // tell the two apart. A bare function name as an argument is called with no arguments.
  Json EvalArg(const Value& dot, const Operand& op) {
    if (op.kind == Operand::kFunc && op.fields.empty()) {
      Command c;
      c.pos = op.pos;
      c.end = op.end;
      c.args.push_back(op);
      return EvalFunction(dot, c, std::nullopt).Arg();
    }
    return EvalOperand(dot, op, nullptr, std::nullopt).Arg();
  }

  // Puts the piped value last and looks in tree_.funcs before the built-in names, so a registered
  // function replaces a built-in one of the same name. Only the built-in and and or leave
  // arguments unevaluated.
  Value EvalFunction(const Value& dot, const Command& cmd,
                     const std::optional<Value>& final) {
    const std::string& name = cmd.args[0].name;
    size_t nargs = cmd.args.size() - 1 + (final ? 1 : 0);
    auto fail_call = [&](const Error& e) {
      Errorf(cmd.pos, cmd.end, "error calling " + name + ": " + e.Text());
    };
    auto want = [&](size_t n, bool at_least) {
      if (at_least ? nargs >= n : nargs == n) return;
      Errorf(cmd.args[0].pos, cmd.args[0].end,
             "wrong number of args for " + name + ": want " +
                 (at_least ? "at least " : "") + std::to_string(n) + " got " +
                 std::to_string(nargs));
    };
    // and and or stop at the first argument that decides them.
    if ((name == "and" || name == "or") && !tree_.funcs.contains(name)) {
      want(1, true);
      Value v;
      for (size_t i = 1; i < cmd.args.size(); ++i) {
        v = Value::Own(EvalArg(dot, cmd.args[i]));
        // and returns the first false argument, or the first true one: or 0 "x" (f) gives "x" and
        // never runs f.
        if (Truth(v) == (name == "or")) return v;
      }
      // The piped value is last, so reaching it decides the result without a test: "b" | and "a"
      // gives "b".
      if (final) v = Value::Own(final->Arg());
      return v;
    }
    std::vector<Json> args;
    args.reserve(nargs);
    for (size_t i = 1; i < cmd.args.size(); ++i)
      args.push_back(EvalArg(dot, cmd.args[i]));
    if (final) args.push_back(final->Arg());

    if (auto it = tree_.funcs.find(name); it != tree_.funcs.end()) {
      Result<Json> r = it->second(args);
      if (!r) fail_call(r.error());
      return Value::Own(std::move(*r));
    }
    if (name == "not") {
      want(1, false);
      Value v;
      v.p = &args[0];
      return Value::Own(!Truth(v));
    }
    if (name == "len") {
      want(1, false);
      const Json& a = args[0];
      // A string's length is in bytes, so "é" counts 2 in UTF-8. Null, numbers and booleans fail.
      if (a.is_string())
        return Value::Own(
            static_cast<int64_t>(a.get_ref<const std::string&>().size()));
      if (a.is_array() || a.is_object())
        return Value::Own(static_cast<int64_t>(a.size()));
      fail_call(a.is_null() ? Error("len of nil pointer")
                            : Error("len of type " + encoding::GoTypeName(a)));
    }
    if (name == "index") {
      want(1, true);
      Result<Json> r = Index(args[0], std::span<const Json>(args).subspan(1));
      if (!r) fail_call(r.error());
      return Value::Own(std::move(*r));
    }
    if (name == "print") return Value::Own(encoding::Sprint(args));
    if (name == "println") return Value::Own(encoding::Sprintln(args));
    if (name == "printf") {
      want(1, true);
      if (!args[0].is_string()) {
        Errorf(cmd.pos, cmd.end,
               "wrong type for value; expected string; got " +
                   encoding::GoTypeName(args[0]));
      }
      return Value::Own(
          encoding::Sprintf(args[0].get_ref<const std::string&>(),
                            std::span<const Json>(args).subspan(1)));
    }
    if (name == "json") {
      want(1, false);
      // Compact, with no newline at the end; sorting the keys keeps the text independent of the
      // member order.
      encoding::JsonOptions opts;
      opts.indent.clear();
      opts.final_newline = false;
      opts.sort_keys = true;
      return Value::Own(encoding::EncodeJSON(args[0], opts));
    }
    if (name == "eq") {
      want(1, true);
      if (args.size() < 2) fail_call(Error("missing argument for comparison"));
      // True at the first match, as in eq 3 1 2 3. A value of another kind before the match fails
      // the call, so eq 1 "a" 1 is an error.
      for (size_t i = 1; i < args.size(); ++i) {
        Result<bool> r = Equal(args[0], args[i]);
        if (!r) fail_call(r.error());
        if (*r) return Value::Own(true);
      }
      return Value::Own(false);
    }
    if (name == "ne") {
      want(2, false);
      Result<bool> r = Equal(args[0], args[1]);
      if (!r) fail_call(r.error());
      return Value::Own(!*r);
    }
    // lt, le, gt, ge
    want(2, false);
    Result<bool> r;
    // All four come from Less: gt is b < a, ge negates a < b and le negates b < a, so le 2 2 is
    // true. A name not matched earlier ends up here and acts as gt, so a new built-in needs its
    // branch above.
    if (name == "lt" || name == "ge") {
      r = Less(args[0], args[1]);
      if (r && name == "ge") r = !*r;
    } else {
      r = Less(args[1], args[0]);
      if (r && name == "le") r = !*r;
    }
    if (!r) fail_call(r.error());
    return Value::Own(*r);
  }

  const Tree& tree_;
  std::string& out_;
  std::vector<Var> vars_;
};

}  // namespace

// data is referred to, not copied, and must not change during the call. A failure leaves as an
// ExecFailure exception, with what was already written still in out.
void Execute(const Tree& tree, const Json& data, std::string& out) {
  Exec(tree, out).Run(data);
}

}  // namespace vn::tmpl::internal
