// Lua: Penlight's modules (lua-penlight) and SWIG's Lua examples. The edits
// add module functions after others, statements at the start of function
// bodies (a statement after a "return" would not parse) and require lines
// after the last one; `luac -p` is the oracle.
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  s.decls = IndentedBlocks(text, {"function", "local function"}, "end", 0,
                           true);
  for (auto [start, end] : LinesOf(text)) {
    std::string_view l = text.substr(start, end - start);
    if (l.find("require") != std::string_view::npos &&
        (l.starts_with("local ") || l.starts_with("require")) &&
        l.find("function") == std::string_view::npos) {
      s.imports = end;
    } else if (l.starts_with("function") || l.starts_with("local function")) {
      break;
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return indent + "function " + m + "()\n" + indent + "  return '" + m +
         "'\n" + indent + "end\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "local _ = '" + m + "'\n";
}
std::string Import(const std::string& m) {
  return "local " + m + " = require '" + m + "'\n";
}

std::vector<Triple> LuaTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle LuaOracle() { return PerFileOracle({"luac5.4", "-p"}, "lua5.4"); }

}  // namespace

extern const Profile kLuaProfile = {
    "lua",
    merge::FileKind::kLua,
    {"/usr/share/lua/5.1", "/usr/share/doc/swig4.0-examples/Examples"},
    "lua5.4, lua-penlight",
    LuaTriples,
    LuaOracle,
};

}  // namespace vn::mergecorpus
