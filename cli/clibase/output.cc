/*
 * Turns a command's result into the text the user asked for, and records on a command which fields
 * its JSON has. WriteJSONOutput narrows the value to the chosen fields, then hands it to jq, to a
 * template or to the plain JSON writer. Selection, jq and templates work on a copy made by
 * GenericJSON, with sorted keys and numbers as doubles. The annotation functions store strings in
 * a command's map, which SchemaOutputFields and the Is functions read back; field lists made on
 * demand also go through a registry shared by the process.
 */
#include "cli/clibase/output.h"

#include <map>

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "core/encoding/number.h"
#include "core/encoding/utf8.h"
#include "core/tmpl/template.h"
#include "platform/dynlib.h"

namespace vn::clibase {

namespace {

// An empty string passes, so ParseJSONFields tests for it first.
bool ValidFieldName(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

vn::Status Put(std::ostream& w, std::string_view text) {
  w.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A stream keeps its failed state, so this check also reports a failure left by an earlier
  // write.
  if (!w) return vn::Fail("write output: stream failed");
  return vn::Ok();
}

// Objects rebuilt with sorted keys and every number made a double.
Json Normalize(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      // Keys are sorted before they are inserted, so the object comes out sorted even where Json
      // keeps insertion order.
      std::vector<std::string> keys;
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
      std::sort(keys.begin(), keys.end());
      Json out = Json::object();
      for (const std::string& k : keys) out[k] = Normalize(v.at(k));
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& e : v) out.push_back(Normalize(e));
      return out;
    }
    // Integers become doubles, the form in which jq also returns its numbers; whole values up to
    // 2^53 stay exact.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return Json(v.get<double>());
    default:
      return v;
  }
}

// Compact JSON with sorted keys and <, >, & escaped: how jq results and the
// template function json print compound values.
std::string CompactJSON(const Json& v) {
  vn::encoding::JsonOptions o;
  o.indent = "";
  o.escape_html = true;
  o.final_newline = false;
  o.sort_keys = true;
  return vn::encoding::EncodeJSON(v, o);
}

using vn::platform::JqApi;

// jv_is_valid is inline in jq's header, in terms of jv_get_kind.
bool IsValid(const JqApi& lib, jv v) {
  return lib.jv_get_kind(v) != JV_KIND_INVALID;
}

// State for the error callback. lib is borrowed, and the object must live as long as the engine
// may report errors, since set_error_cb is given its address.
struct JqMessages {
  const JqApi* lib;
  std::vector<std::string> messages;
};

// Takes over msg and releases it once: the string branch frees it after copying the text, the
// other passes it to jv_dump_string and frees the dump instead.
void CollectJqMessage(void* data, jv msg) {
  auto* m = static_cast<JqMessages*>(data);
  const JqApi& lib = *m->lib;
  if (lib.jv_get_kind(msg) == JV_KIND_STRING) {
    m->messages.emplace_back(lib.jv_string_value(msg));
  } else {
    jv dumped = lib.jv_dump_string(msg, 0);  // consumes msg
    m->messages.emplace_back(lib.jv_string_value(dumped));
    lib.jv_free(dumped);
    return;
  }
  lib.jv_free(msg);
}

// The engine's first compile message on one line, without its "jq: error: ".
std::string CompileMessage(const JqMessages& m) {
  if (m.messages.empty()) return "compile error";
  // A first message of "jq: error: syntax error:" with more lines after it comes out as "syntax
  // error". The 11 below is the length of the prefix.
  std::string_view s = m.messages.front();
  s = s.substr(0, s.find('\n'));
  if (s.starts_with("jq: error: ")) s.remove_prefix(11);
  while (!s.empty() && s.back() == ':') s.remove_suffix(1);
  return std::string(s);
}

// One jq result as a line of text (without the line feed). Consumes v.
vn::Result<std::string> JqResultText(const JqApi& lib, jv v) {
  std::string out;
  switch (lib.jv_get_kind(v)) {
    case JV_KIND_NULL:
      out = "null";
      break;
    case JV_KIND_TRUE:
      out = "true";
      break;
    case JV_KIND_FALSE:
      out = "false";
      break;
    case JV_KIND_STRING:
      // jv_string_length_bytes consumes its argument, so it gets a copy and v stays valid for the
      // free at the end. Passing the length keeps text after an embedded NUL. Strings are written
      // without quotes.
      out.assign(
          lib.jv_string_value(v),
          static_cast<size_t>(lib.jv_string_length_bytes(lib.jv_copy(v))));
      break;
    case JV_KIND_NUMBER:
      out = vn::encoding::FormatFloatV(lib.jv_number_value(v));
      break;
    default: {
      // Arrays and objects go through text and back, so that they print in the form CompactJSON
      // gives. The depth check comes first because parsing and the recursive Normalize follow the
      // nesting. The dump has spent v, so these paths return without reaching the free at the end.
      jv dumped = lib.jv_dump_string(v, JV_PRINT_SORTED);  // consumes v
      std::string text = lib.jv_string_value(dumped);
      lib.jv_free(dumped);
      VN_CHECK_OK(vn::encoding::CheckJSONDepth(text));
      try {
        return CompactJSON(Normalize(Json::parse(text)));
      } catch (const std::exception& e) {
        return vn::Fail(std::string("jq result: ") + e.what());
      }
    }
  }
  lib.jv_free(v);
  return out;
}

// Consumes msg. A program that raises the object {"a":1} is reported as {"a":1} (not a string).
std::string JqErrorText(const JqApi& lib, jv msg) {
  if (lib.jv_get_kind(msg) == JV_KIND_STRING) {
    std::string s = lib.jv_string_value(msg);
    lib.jv_free(msg);
    return s;
  }
  jv dumped = lib.jv_dump_string(msg, 0);
  std::string s = lib.jv_string_value(dumped);
  lib.jv_free(dumped);
  return s + " (not a string)";
}

// Owns one jq engine and tears it down on every return from WriteJQOutput. It must not be copied,
// since both copies would tear down the same engine.
struct JqState {
  explicit JqState(const JqApi& l) : lib(l), jq(l.init()) {}
  ~JqState() {
    if (jq != nullptr) lib.teardown(&jq);
  }
  const JqApi& lib;
  jq_state* jq;
};

}  // namespace

vn::Result<std::vector<std::string>> ParseJSONFields(std::string_view text) {
  text = vn::encoding::TrimSpace(text);
  std::vector<std::string> out;
  // An empty list means no selection, so a blank value and * both stand for the whole output.
  if (text.empty() || text == "*") return out;
  std::set<std::string, std::less<>> seen;
  while (true) {
    size_t comma = text.find(',');
    // With no comma left, substr takes the rest. "a, b,a" gives a and b, while "a," fails because
    // an empty piece follows the comma.
    std::string_view piece = vn::encoding::TrimSpace(text.substr(0, comma));
    if (piece.empty()) {
      return vn::Fail(UserError("invalid_json_fields",
                                "empty JSON field selector",
                                "Use --json=field or --json=field,field."));
    }
    if (!ValidFieldName(piece)) {
      return vn::Fail(
          UserError("invalid_json_fields",
                    "invalid JSON field selector " + std::string(piece),
                    "Use field names from vn schema."));
    }
    if (seen.emplace(piece).second) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

vn::Status WriteJSON(std::ostream& w, const Json& value) {
  return Put(w, vn::encoding::MarshalIndentJSON(value, /*escape_html=*/false));
}

// Writing the value and parsing it again leaves plain JSON, whatever it was built from. A parse
// exception becomes a failed result here, so callers need no try block.
vn::Result<Json> GenericJSON(const Json& value) {
  std::string text = vn::encoding::MarshalJSON(value, /*escape_html=*/false);
  try {
    return Normalize(Json::parse(text));
  } catch (const std::exception& e) {
    return vn::Fail(std::string("json: ") + e.what());
  }
}

vn::Result<Json> SelectJSONFields(const Json& value,
                                  const std::vector<std::string>& fields) {
  VN_TRY(generic, GenericJSON(value));
  // null passes this test, but a field asked of it is then reported as unknown.
  if (!generic.is_object() && !generic.is_null()) {
    return vn::Fail(UserError(
        "invalid_json_fields", "JSON field selection requires an object output",
        "Run without field selection to inspect the full JSON output."));
  }
  // The map sorts the names, so --json=b,a prints a before b.
  std::map<std::string, Json> chosen;
  for (const std::string& f : fields) {
    if (!generic.is_object() || !generic.contains(f)) {
      return vn::Fail(UserError("unknown_json_field", "unknown JSON field " + f,
                                "Run the command with --json to inspect "
                                "available fields or use vn schema."));
    }
    chosen[f] = generic.at(f);
  }
  Json out = Json::object();
  for (auto& [k, v] : chosen) out[k] = std::move(v);
  return out;
}

vn::Status WriteJQOutput(std::ostream& w, std::string_view expr,
                         const Json& value) {
  VN_TRY(generic, GenericJSON(value));
  std::string input = vn::encoding::MarshalJSON(generic, false);
  VN_TRY(loaded, vn::platform::Jq());
  const JqApi& lib = *loaded;
  JqState state(lib);
  if (state.jq == nullptr) return vn::Fail("jq: cannot start the engine");
  JqMessages messages{&lib, {}};
  lib.set_error_cb(state.jq, CollectJqMessage, &messages);
  // compile takes a terminated string, which a string_view does not promise.
  std::string program(expr);
  if (!lib.compile(state.jq, program.c_str())) {
    return vn::Fail(UserError(
        "invalid_jq", "invalid jq expression: " + CompileMessage(messages),
        "Use jq syntax over fields from vn schema."));
  }
  jv parsed = lib.jv_parse_sized(input.data(), static_cast<int>(input.size()));
  if (!IsValid(lib, parsed)) {
    // Both jv_invalid_has_msg and jv_invalid_get_msg consume their argument. The test therefore
    // gets a copy, and parsed itself is spent once, by the get or by the free.
    std::string why = lib.jv_invalid_has_msg(lib.jv_copy(parsed))
                          ? JqErrorText(lib, lib.jv_invalid_get_msg(parsed))
                          : (lib.jv_free(parsed), std::string("invalid input"));
    return vn::Fail("jq input: " + why);
  }
  // start consumes parsed, so it is not freed here.
  lib.start(state.jq, parsed, 0);
  while (true) {
    jv result = lib.next(state.jq);
    // An invalid value ends the run: without a message the program has no more results, with one
    // it failed. Lines already written stay written, so .a, error("x") prints .a and then fails.
    if (!IsValid(lib, result)) {
      if (!lib.jv_invalid_has_msg(lib.jv_copy(result))) {
        lib.jv_free(result);
        return vn::Ok();
      }
      return vn::Fail(UserError(
          "jq_failed",
          "jq execution failed: " +
              JqErrorText(lib, lib.jv_invalid_get_msg(result)),
          "Check field names and value types, or run the command with "
          "--json."));
    }
    VN_TRY(line, JqResultText(lib, result));
    line += '\n';
    VN_CHECK_OK(Put(w, line));
  }
}

vn::Status WriteTemplateOutput(std::ostream& w, std::string_view text,
                               const Json& value) {
  VN_TRY(generic, GenericJSON(value));
  vn::tmpl::Options topts;
  topts.missing_key_error = true;
  // The engine itself offers json: compact JSON, keys sorted, <, > and &
  // escaped.
  auto t = vn::tmpl::Template::Parse("vn", text, {}, topts);
  if (!t) {
    return vn::Fail(
        UserError("invalid_template", "invalid template: " + t.error().Text(),
                  "Use {{ }} template syntax (fields, if, range, with, printf, "
                  "json) over fields from vn schema."));
  }
  std::string out;
  vn::Status run = t->Execute(generic, out);
  // Text produced before a failure is written too, ahead of the error. If the write fails as well,
  // the write error is the one returned.
  VN_CHECK_OK(Put(w, out));
  if (!run) {
    return vn::Fail(UserError(
        "template_failed", "template execution failed: " + run.error().Text(),
        "Check field names with vn schema or run the command with --json."));
  }
  return vn::Ok();
}

vn::Status WriteJSONOutput(std::ostream& w, const Json& value,
                           const Options& opts) {
  Json v = value;
  // Selection comes first, so a filter or template sees just the chosen fields. If both jq and a
  // template are set, jq wins and the template is not run. Plain output without a selection does
  // not pass through Normalize.
  if (!opts.json_fields.empty()) {
    VN_TRY(selected, SelectJSONFields(value, opts.json_fields));
    v = std::move(selected);
  }
  if (!opts.jq.empty()) return WriteJQOutput(w, opts.jq, v);
  if (!opts.template_text.empty())
    return WriteTemplateOutput(w, opts.template_text, v);
  return WriteJSON(w, v);
}

std::vector<std::string> UniqueFields(const std::vector<std::string>& fields) {
  std::vector<std::string> out;
  // Names keep the order of their first appearance: b, a, b gives b, a.
  std::set<std::string, std::less<>> seen;
  for (const std::string& f : fields) {
    if (seen.insert(f).second) out.push_back(f);
  }
  return out;
}

void WithSchemaOutputFields(Annotations* cmd,
                            const std::vector<std::string>& fields) {
  if (cmd == nullptr) return;
  // A separate mark records that a list was given, so an empty list, stored as an empty string,
  // differs from none. A name must hold no comma, since the list is split at commas when read.
  std::string joined;
  for (const std::string& f : fields) {
    if (!joined.empty()) joined += ',';
    joined += f;
  }
  (*cmd)[std::string(kSchemaOutputSet)] = "true";
  (*cmd)[std::string(kSchemaOutput)] = joined;
}

namespace {
// The lazily made field lists by key, registered as commands are built.
std::map<std::string, std::vector<std::string> (*)(), std::less<>>&
FieldSources() {
  // Made on first use and never freed, so it is ready whenever commands are built and still there
  // while static objects are destroyed.
  static auto* m =
      new std::map<std::string, std::vector<std::string> (*)(), std::less<>>;
  return *m;
}
}  // namespace

void WithSchemaOutputFieldsFrom(Annotations* cmd, std::string_view key,
                                std::vector<std::string> (*fields)()) {
  if (cmd == nullptr) return;
  // The first function under a key stays and a later one is ignored, so a key must belong to one
  // list. The annotation holds the key, and the function runs when the fields are read.
  FieldSources().try_emplace(std::string(key), fields);
  (*cmd)[std::string(kSchemaOutputSet)] = "true";
  (*cmd)[std::string(kSchemaOutputFrom)] = std::string(key);
}

void MarkSchemaGroup(Annotations* cmd) {
  if (cmd != nullptr) (*cmd)[std::string(kSchemaGroup)] = "true";
}

void MarkSchemaExcluded(Annotations* cmd) {
  if (cmd != nullptr) (*cmd)[std::string(kSchemaExcluded)] = "true";
}

void WithSchemaCollapsed(Annotations* cmd, std::string_view use,
                         std::string_view summary) {
  // IsSchemaCollapsedCommand tests just the mark; the use and summary texts are stored beside it.
  if (cmd == nullptr) return;
  (*cmd)[std::string(kSchemaCollapsed)] = "true";
  (*cmd)[std::string(kSchemaUse)] = std::string(use);
  (*cmd)[std::string(kSchemaSummary)] = std::string(summary);
}

namespace {
bool Marked(const Annotations* cmd, std::string_view key) {
  if (cmd == nullptr) return false;
  auto it = cmd->find(std::string(key));
  // A key counts for the exact value "true", which is what the marking functions store.
  return it != cmd->end() && it->second == "true";
}
}  // namespace

bool IsSchemaCollapsedCommand(const Annotations* cmd) {
  return Marked(cmd, kSchemaCollapsed);
}
bool IsSchemaGroupCommand(const Annotations* cmd) {
  return Marked(cmd, kSchemaGroup);
}
bool IsSchemaExcludedCommand(const Annotations* cmd) {
  return Marked(cmd, kSchemaExcluded);
}

std::optional<std::vector<std::string>> SchemaOutputFields(
    const Annotations* cmd) {
  // This also guards the pointer: a null command returns here, so the code below may use cmd.
  if (!Marked(cmd, kSchemaOutputSet)) return std::nullopt;
  if (auto from = cmd->find(std::string(kSchemaOutputFrom));
      from != cmd->end()) {
    // A registered source wins over a stored list; a key that was not registered falls through to
    // that list.
    auto src = FieldSources().find(from->second);
    if (src != FieldSources().end()) return src->second();
  }
  std::vector<std::string> out;
  auto it = cmd->find(std::string(kSchemaOutput));
  // Splitting an empty string would give one empty name, so a list declared empty returns here
  // with no names.
  if (it == cmd->end() || it->second.empty()) return out;
  std::string_view s = it->second;
  while (true) {
    size_t comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace vn::clibase
