// Devicetree: the board files of the kernel's arm and arm64 trees
// (linux-source-6.1, unpacked by scripts/setup). The edits add properties
// after properties of nodes, properties at the head of node bodies, and
// #include lines after the last one; the C preprocessor with the kernel's
// include folders and dtc judge the files, as the kernel's own build does.
#include <string>
#include <vector>

#include "testing/mergecorpus/line_edits.h"
#include "testing/mergecorpus/profiles.h"

#define VN_DTS_KERNEL "/var/cache/vn-corpus/linux-source-6.1"

namespace vn::mergecorpus {
namespace {

LineEdits Scan(std::string_view text) {
  LineEdits e;
  std::optional<std::vector<ScannedLine>> lines = ScanLines(text, {});
  if (!lines) return e;
  const std::vector<ScannedLine>& l = *lines;
  bool seen_node = false;
  for (size_t i = 0; i < l.size(); ++i) {
    const ScannedLine& b = l[i];
    if (b.depth_start == 0 && b.last == '{') seen_node = true;
    if (!seen_node && b.depth_start == 0 && b.code.starts_with("#include")) {
      e.imports = EditPoint{b.end, ""};
    }
    if (b.depth_start >= 1 && b.depth_end == b.depth_start && b.last == ';' &&
        !b.code.ends_with("};") && !b.indent.empty()) {
      e.decls.push_back({b.end, b.indent});
    }
    if (b.last == '{' && b.depth_end == b.depth_start + 1) {
      e.bodies.push_back({b.end, InnerIndent(l, i)});
    }
  }
  return e;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return indent + m + " = <1>;\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + m + " = <0>;\n";
}
std::string Import(const std::string& m) {
  return "#include <dt-bindings/gpio/gpio.h> // " + m + "\n";
}

std::vector<Triple> DTSTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  return LineEditTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                      mk);
}

// The kernel's way: cpp with its include folders (the boards' own .dtsi
// files stand in the folders of every vendor), then dtc.
Oracle DTSOracle() {
  return PythonOracle(
      "import glob, subprocess\n"
      "K = '" VN_DTS_KERNEL "'\n"
      "INC = [K + '/include', K + '/scripts/dtc/include-prefixes',\n"
      "       K + '/arch/arm/boot/dts', K + '/arch/arm64/boot/dts']\n"
      "INC += sorted(glob.glob(K + '/arch/arm64/boot/dts/*/'))\n"
      "ARGS = ['cpp', '-nostdinc', '-undef', '-D__DTS__',\n"
      "        '-x', 'assembler-with-cpp']\n"
      "for d in INC:\n"
      "    ARGS += ['-I', d]\n"
      "def check(path):\n"
      "    pre = subprocess.run(ARGS + [path], capture_output=True)\n"
      "    if pre.returncode != 0:\n"
      "        raise ValueError('cpp failed')\n"
      "    r = subprocess.run(['dtc', '-q', '-I', 'dts', '-O', 'dtb',\n"
      "                        '-o', '/dev/null', '-'], input=pre.stdout,\n"
      "                       capture_output=True)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError('dtc failed')\n",
      "device-tree-compiler, cpp");
}

}  // namespace

extern const Profile kDTSProfile = {
    "dts",
    merge::FileKind::kBraceLang,
    {VN_DTS_KERNEL "/arch/arm/boot/dts", VN_DTS_KERNEL "/arch/arm64/boot/dts"},
    "linux-source-6.1 (its devicetree folders unpacked by scripts/setup), "
    "device-tree-compiler, cpp",
    DTSTriples,
    DTSOracle,
    [](std::string_view path) { return path.ends_with(".dts"); },
};

}  // namespace vn::mergecorpus
