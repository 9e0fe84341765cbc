// The Model Context Protocol server of vn mcp: JSON-RPC 2.0 messages, one per
// line, read from an input stream and answered on an output stream. It knows
// nothing of slices or changesets: it is given a table of tools and calls the
// one a tools/call request names, wrapping the tool's result or failure in the
// protocol's tool-result envelope. The host program takes part through two
// hooks: a trace of every tool call and the formatter of a tool's failure.
#ifndef VN_CONTRACTS_MCPSERVER_SERVER_H_
#define VN_CONTRACTS_MCPSERVER_SERVER_H_

#include <cstddef>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::mcpserver {

using Json = encoding::Json;

// The longest input line the server decodes, its newline included; a longer
// line is read to its end, dropped and answered with -32600.
inline constexpr size_t kMaxLineBytes = 64u << 20;
// The input is read through a buffer of this size.
inline constexpr size_t kReadBufferBytes = 1u << 20;

// The coded failure of a tool for a problem the caller can fix. It travels as
// the detail of a vn::Error whose text is Text().
struct UserError : ErrorDetail {
  std::string code;  // stable, lower snake case
  std::string message;
  std::string hint;  // may be empty

  // The message alone, or the message, "\nhint: " and the hint.
  std::string Text() const;
};

// The failure value carrying a UserError.
Error MakeUserError(std::string code, std::string message,
                    std::string hint = "");
inline std::unexpected<Error> FailUser(std::string code, std::string message,
                                       std::string hint = "") {
  return std::unexpected<Error>(
      MakeUserError(std::move(code), std::move(message), std::move(hint)));
}

// What a tool's call gives: any JSON value.
using ToolResult = Result<Json>;
// A tool's operation: the call's context and the raw JSON text of its
// arguments ("{}" when the call named none).
using ToolCall =
    std::function<ToolResult(const Context& ctx, std::string_view args)>;

struct Tool {
  std::string name;
  std::string description;
  Json input_schema;  // a JSON-schema object
  ToolCall call;
};

// Appends the protocol's tool-result envelope of a tool's payload, as a
// tools/call answer carries it: {"content":[{"text":T,"type":"text"}],
// "isError":is_error,"structuredContent":P} with sorted keys, where T is the
// indented text of the payload and P (for an object payload only) its compact
// form. A failure to write it (no memory) throws, as EncodeJSON does.
void AppendToolResult(std::string& out, const Json& payload, bool is_error);

// The error object of a failed tool: {"code": "error"} without an error;
// {"code", "message", "hint"?} for an error that is or wraps a UserError;
// {"code": "error", "message": the text} for any other.
Json DefaultFormatToolError(const Error* err);

class Server {
 public:
  std::vector<Tool> tools;
  std::string version;
  // Called once per tool call, before its reply is written, with {"tool",
  // "duration_ms", "ok", "error"?}.
  std::function<void(const Json&)> trace;
  // The error object of a failed tool; DefaultFormatToolError when unset.
  std::function<Json(const Error&)> format_error;
  std::ostream* out = nullptr;

  // Serves until the input ends: success at its end, the read error
  // otherwise. Lines are handled one at a time, in input order.
  Status Serve(const Context& ctx, std::istream* in);

  // One input line (its newline may be present): the reply line written, if
  // any. Exposed for the benchmark and tests that drive single messages.
  void HandleLine(const Context& ctx, std::string_view line);

 private:
  // The result or JSON-RPC error of one method call.
  struct Outcome {
    bool ok = true;
    Json result;
    // The result is a tool's payload, sent in its tool-result envelope
    // (AppendToolResult) with is_error.
    bool tool_result = false;
    bool is_error = false;
    // Objects of the result are maps, written with sorted keys.
    bool sort_keys = true;
    int code = 0;
    std::string message;
  };
  Outcome Dispatch(const Context& ctx, std::string_view method,
                   std::string_view params);
  Outcome CallTool(const Context& ctx, const Tool& tool, std::string_view args);
  void Reply(std::string_view raw_id, const Outcome& outcome);

  std::mutex out_mu_;
};

}  // namespace vn::mcpserver

#endif  // VN_CONTRACTS_MCPSERVER_SERVER_H_
