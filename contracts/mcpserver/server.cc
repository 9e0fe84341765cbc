#include "contracts/mcpserver/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <streambuf>

#include "contracts/mcpserver/args.h"
#include "core/encoding/json_twice.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::mcpserver {
namespace {

// The request that stands in for a line over the limit; the line's own id is
// never read, so the answer carries null.
constexpr std::string_view kTooLargeLine =
    R"({"jsonrpc":"2.0","method":"vn/too-large"})";

constexpr std::array<std::string_view, 3> kProtocolVersions = {
    "2025-06-18", "2025-03-26", "2024-11-05"};

constexpr std::string_view kInstructions =
    "Vornwell tools work on slices of one repository without a checkout. "
    "Paths are repository paths such as /acme/app/main.go; a path without a "
    "leading slash is taken inside the slice's included folder. Changes are "
    "changesets: create_changeset makes one (supporting op: \"patch\" "
    "search-and-replace as well as write/delete/move/copy/mkdir, and submit: "
    "true), update_changeset pushes a new patchset to an open draft "
    "(defaulting to overlay mode so untouched edits from the prior patchset "
    "are preserved), validate_changeset checks .vornwell/*.yaml configs, "
    "slice bounds, path overlaps, and submit readiness without mutating "
    "state, and get_changeset says where a changeset stands.";

bool Blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  });
}

// Lines of the input, read through one buffer of kReadBufferBytes. A line
// longer than kMaxLineBytes is consumed to its end and replaced by
// kTooLargeLine.
class LineReader {
 public:
  explicit LineReader(std::istream& in)
      : sb_(in.rdbuf()), buf_(kReadBufferBytes, '\0') {}

  // The next line with its newline (the last may have none); false at the end
  // of input.
  bool Next(std::string* line) {
    line->clear();
    bool over = false;
    bool any = false;
    while (true) {
      if (pos_ == len_ && !Fill()) return any;
      any = true;
      std::string_view avail(buf_.data() + pos_, len_ - pos_);
      size_t nl = avail.find('\n');
      std::string_view piece =
          nl == std::string_view::npos ? avail : avail.substr(0, nl + 1);
      pos_ += piece.size();
      if (!over) {
        if (line->size() + piece.size() > kMaxLineBytes) {
          over = true;
          line->clear();
          line->shrink_to_fit();
        } else {
          line->append(piece);
        }
      }
      if (nl != std::string_view::npos) break;
    }
    if (over) *line = std::string(kTooLargeLine);
    return true;
  }

 private:
  // Reads what the stream has ready (at least one byte, waiting for it).
  bool Fill() {
    if (sb_ == nullptr) return false;
    std::streamsize ready = sb_->in_avail();
    if (ready < 0) return false;
    std::streamsize want = std::clamp<std::streamsize>(
        ready, 1, static_cast<std::streamsize>(buf_.size()));
    std::streamsize got = sb_->sgetn(buf_.data(), want);
    if (got <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(got);
    return true;
  }

  std::streambuf* sb_;
  std::string buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

Json SortedCopy(const Json& v) {
  if (v.is_object()) {
    std::vector<const std::string*> keys;
    for (const auto& item : v.items()) keys.push_back(&item.key());
    std::sort(
        keys.begin(), keys.end(),
        [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const std::string* k : keys) out[*k] = SortedCopy(v.at(*k));
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) out.push_back(SortedCopy(e));
    return out;
  }
  return v;
}

// The raw id of a request that is refused only for invalid UTF-8 in it: the
// line with those bytes replaced is a JSON object, and its id is valid JSON on
// its own. Empty when the id cannot be read so (the reply then carries null).
std::string_view IdOfInvalidUTF8Request(std::string_view line) {
  if (encoding::ValidUTF8(line)) return {};
  auto repaired = ParseJSONText(encoding::ToValidUTF8(line));
  if (!repaired || !repaired->is_object()) return {};
  std::string_view raw_id = RawMemberValue(line, "id");
  if (raw_id.empty() || !encoding::ValidUTF8(raw_id)) return {};
  auto id = ParseJSONText(raw_id);
  return id && (id->is_string() || id->is_number() || id->is_null())
             ? raw_id
             : std::string_view();
}

}  // namespace

std::string UserError::Text() const {
  return hint.empty() ? message : message + "\nhint: " + hint;
}

Error MakeUserError(std::string code, std::string message, std::string hint) {
  auto detail = std::make_shared<UserError>();
  detail->code = std::move(code);
  detail->message = std::move(message);
  detail->hint = std::move(hint);
  Error e(detail->Text());
  e.With(std::move(detail));
  return e;
}

Json DefaultFormatToolError(const Error* err) {
  Json out = Json::object();
  if (err == nullptr) {
    out["code"] = "error";
    return out;
  }
  if (const UserError* ue = err->As<UserError>()) {
    out["code"] = ue->code;
    out["message"] = ue->message;
    if (!ue->hint.empty()) out["hint"] = ue->hint;
    return out;
  }
  out["code"] = "error";
  out["message"] = err->Text();
  return out;
}

Status Server::Serve(const Context& ctx, std::istream* in) {
  if (in == nullptr) return Fail("vn mcp needs stdin");
  LineReader reader(*in);
  std::string line;
  while (reader.Next(&line)) {
    if (!Blank(line)) HandleLine(ctx, line);
  }
  return Ok();
}

void Server::HandleLine(const Context& ctx, std::string_view line) {
  Outcome bad{.ok = false, .code = -32700};
  auto parsed = ParseJSONText(line);
  std::string method, raw_params_text;
  Json id = nullptr, params = nullptr;
  std::string jsonrpc;
  Status decoded =
      parsed
          ? DecodeObject(
                *parsed,
                {StringField("jsonrpc", &jsonrpc), ValueField("id", &id),
                 StringField("method", &method), ValueField("params", &params)},
                "request")
          : Status(std::unexpected(parsed.error()));
  if (!decoded) {
    bad.message = "not JSON: " + decoded.error().Text();
    Reply(IdOfInvalidUTF8Request(line), bad);
    return;
  }
  if (method == "vn/too-large") {
    Reply("", Outcome{.ok = false,
                      .code = -32600,
                      .message =
                          fmt::format("message over {} bytes", kMaxLineBytes)});
    return;
  }
  // An absent id makes a notification; a present one, null included, is
  // echoed byte for byte.
  std::string_view raw_id = RawMemberValue(line, "id");
  std::string_view raw_params = RawMemberValue(line, "params");
  Outcome outcome = Dispatch(ctx, method, raw_params);
  if (!raw_id.empty()) Reply(raw_id, outcome);
}

Server::Outcome Server::Dispatch(const Context& ctx, std::string_view method,
                                 std::string_view params) {
  if (method == "ping" || method == "notifications/initialized" ||
      method == "notifications/cancelled") {
    return Outcome{.result = Json::object()};
  }
  if (method == "initialize") {
    std::string requested;
    if (auto p = ParseJSONText(params.empty() ? "null" : params); p) {
      (void)DecodeObject(*p, {StringField("protocolVersion", &requested)});
    }
    std::string_view chosen = kProtocolVersions[0];
    for (std::string_view v : kProtocolVersions) {
      if (v == requested) chosen = v;
    }
    Json result = Json::object();
    result["capabilities"] = {{"tools", {{"listChanged", false}}}};
    result["instructions"] = kInstructions;
    result["protocolVersion"] = chosen;
    result["serverInfo"] = {{"name", "vornwell"}, {"version", version}};
    return Outcome{.result = std::move(result)};
  }
  if (method == "tools/list") {
    Json list = Json::array();
    for (const Tool& t : tools) {
      Json entry = Json::object();
      entry["name"] = t.name;
      entry["description"] = t.description;
      entry["inputSchema"] = SortedCopy(t.input_schema);
      list.push_back(std::move(entry));
    }
    Json result = Json::object();
    result["tools"] = std::move(list);
    // Tool records keep their field order; their schemas are sorted above.
    return Outcome{.result = std::move(result), .sort_keys = false};
  }
  if (method == "tools/call") {
    std::string name;
    Json arguments = nullptr;
    auto p = ParseJSONText(params.empty() ? "null" : params);
    Status st = p ? DecodeObject(*p,
                                 {StringField("name", &name),
                                  ValueField("arguments", &arguments)},
                                 "params")
                  : Status(std::unexpected(p.error()));
    if (!st) {
      return Outcome{.ok = false,
                     .code = -32602,
                     .message = "tools/call params: " + st.error().Text()};
    }
    for (const Tool& t : tools) {
      if (t.name != name) continue;
      std::string_view raw_args = RawMemberValue(params, "arguments");
      return CallTool(ctx, t, raw_args);
    }
    return Outcome{
        .ok = false, .code = -32602, .message = "no tool named " + name};
  }
  return Outcome{.ok = false,
                 .code = -32601,
                 .message = "method not found: " + std::string(method)};
}

Server::Outcome Server::CallTool(const Context& ctx, const Tool& tool,
                                 std::string_view args) {
  if (args.empty() || args == "null") args = "{}";
  auto start = std::chrono::steady_clock::now();
  ToolResult result = tool.call(ctx, args);
  auto elapsed = std::chrono::steady_clock::now() - start;

  Json record = Json::object();
  record["tool"] = tool.name;
  record["duration_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  record["ok"] = result.has_value();
  Outcome outcome{.tool_result = true, .is_error = !result.has_value()};
  if (!result) {
    Json error = format_error ? format_error(result.error())
                              : DefaultFormatToolError(&result.error());
    outcome.result = Json::object();
    outcome.result["error"] = std::move(error);
    record["error"] = result.error().Text();
  } else {
    outcome.result = std::move(*result);
  }
  if (trace) trace(record);
  return outcome;
}

void AppendToolResult(std::string& out, const Json& payload, bool is_error) {
  // The indented text and the compact form come from one walk of the
  // payload, in which each string (a file's text) is read once and escaped
  // for both, straight to its twice-escaped form inside T; the answer is
  // written here as it is sent, not built as a value to be written again.
  const bool structured = payload.is_object();
  size_t text_bytes = 0;
  if (structured) {
    for (const auto& item : payload.items()) {
      if (item.value().is_string()) {
        text_bytes += item.value().get_ref<const std::string&>().size();
      }
    }
  }
  // Room for a text about twice over, so that the answer is not moved as it
  // grows.
  out.reserve(out.size() + 2 * text_bytes + text_bytes / 4 + 256);
  std::string compact;
  if (structured) compact.reserve(text_bytes + text_bytes / 8 + 128);
  encoding::JsonOptions opts;
  opts.final_newline = false;
  opts.sort_keys = true;
  out += R"({"content":[{"text":)";
  encoding::EncodeJSONQuoted(payload, opts, &out, "",
                             structured ? &compact : nullptr);
  out += R"(,"type":"text"}],"isError":)";
  out += is_error ? "true" : "false";
  if (structured) {
    out += R"(,"structuredContent":)";
    out += compact;
  }
  out += '}';
}

namespace {

// The envelope of a payload that could not be written: the failure as its
// text, the payload as structured content.
Json FailedToolResult(const std::exception& e, const Json& payload,
                      bool is_error) {
  Json envelope = Json::object();
  Json content = Json::object();
  content["type"] = "text";
  content["text"] =
      fmt::format(R"({{"error":{{"message":{}}}}})", encoding::Quote(e.what()));
  envelope["content"] = Json::array();
  envelope["content"].push_back(std::move(content));
  envelope["isError"] = is_error;
  if (payload.is_object()) envelope["structuredContent"] = payload;
  return envelope;
}

}  // namespace

void Server::Reply(std::string_view raw_id, const Outcome& outcome) {
  // The whole line is written in one piece, so that the client is woken once
  // for it.
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += raw_id.empty() ? std::string_view("null") : raw_id;
  try {
    encoding::JsonOptions opts;
    opts.indent.clear();
    opts.final_newline = false;
    opts.sort_keys = outcome.sort_keys;
    if (outcome.ok) {
      line += R"(,"result":)";
      const size_t at = line.size();
      try {
        if (outcome.tool_result) {
          AppendToolResult(line, outcome.result, outcome.is_error);
        } else {
          line += encoding::EncodeJSON(outcome.result, opts);
        }
      } catch (const std::exception& e) {
        if (!outcome.tool_result) throw;
        // The payload is written as a value, as any other result; a failure
        // there is answered as such.
        line.resize(at);
        line += encoding::EncodeJSON(
            FailedToolResult(e, outcome.result, outcome.is_error), opts);
      }
    } else {
      line += fmt::format(R"(,"error":{{"code":{},"message":)", outcome.code);
      encoding::AppendJSONString(line, outcome.message);
      line += '}';
    }
  } catch (const std::exception& e) {
    line = fmt::format(
        R"({{"jsonrpc":"2.0","id":null,"error":{{"code":-32603,"message":{}}})",
        encoding::Quote(e.what()));
  }
  line += "}\n";
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(out_mu_);
  out->write(line.data(), static_cast<std::streamsize>(line.size()));
  out->flush();
  out->clear();
}

}  // namespace vn::mcpserver
