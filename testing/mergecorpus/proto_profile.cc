// Protocol Buffers: the schema files of libprotobuf-dev, the example of
// protobuf-compiler and this project's own proto/ folder. The edits add
// top-level messages after others and fields at the start of message
// bodies (numbered from the marker, so two sides never pick one number by
// chance); protoc is the oracle, with the system's and the project's
// import roots.
#include <cstdlib>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

constexpr std::string_view kProjectRoot = VN_MERGECORPUS_FIXTURES "/../../..";
constexpr std::string_view kProjectProto =
    VN_MERGECORPUS_FIXTURES "/../../../proto";

std::string_view Bare(std::string_view l) {
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r' ||
                        l.back() == ' ' || l.back() == '\t')) {
    l.remove_suffix(1);
  }
  return l;
}

// Top-level messages whose header line ends in "{" and whose closing "}"
// stands alone at the left margin.
ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  auto lines = LinesOf(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = Bare(
        text.substr(lines[i].first, lines[i].second - lines[i].first));
    if (!l.starts_with("message ") || !l.ends_with("{")) continue;
    std::string indent = "  ";
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view c = Bare(
          text.substr(lines[j].first, lines[j].second - lines[j].first));
      if (j == i + 1 && !c.empty() && (c[0] == ' ' || c[0] == '\t')) {
        indent = std::string(c.substr(0, c.find_first_not_of(" \t")));
      }
      if (c == "}") {
        s.decls.push_back(
            {lines[i].first, lines[j].second, lines[i + 1].first, indent, ""});
        i = j;
        break;
      }
      if (!c.empty() && c[0] != ' ' && c[0] != '\t' && c[0] != '/') break;
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& /*indent*/) {
  return "message " + m + " {}\n";
}
// A field numbered from the marker's counter, far above real numbers.
std::string Statement(const std::string& m, const std::string& indent) {
  size_t d = m.find_first_of("0123456789");
  long n = d == std::string::npos ? 0 : std::strtol(m.c_str() + d, nullptr, 10);
  return indent + "optional int32 " + m + " = " + std::to_string(400000000 + n) +
         ";\n";
}

std::vector<Triple> ProtoTriples(std::string_view path, std::string_view text,
                                 Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, nullptr}, rng,
                       mk);
}

Oracle ProtocOracle() {
  return PythonOracle(
      "import os, subprocess\n"
      "def check(path):\n"
      "    r = subprocess.run(['protoc', '-I' + os.path.dirname(path),\n"
      "        '-I/usr/include', '-I" +
          std::string(kProjectRoot) +
          "',\n"
          "        '--descriptor_set_out=/dev/null', path],\n"
          "        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)\n"
          "    if r.returncode != 0:\n"
          "        raise ValueError(r.stderr.decode('utf-8', 'replace'))\n",
      "protobuf-compiler");
}

}  // namespace

extern const Profile kProtoProfile = {
    "proto",
    merge::FileKind::kProto,
    {"/usr/include/google/protobuf", "/usr/share/doc/protobuf-compiler/examples",
     kProjectProto},
    "libprotobuf-dev, protobuf-compiler",
    ProtoTriples,
    ProtocOracle,
};

}  // namespace vn::mergecorpus
