/*
 * Tests the devicetree rules from three directions: the keys found in a source, the text of a
 * three-way merge, and the verdict on a merged text supplied by hand. Key tests compare the whole
 * list in source order, with a child's key written after its parent's and "::". Merge tests run
 * tables of base, ours, theirs and the expected text, where nullopt stands for a refusal. When
 * both sides insert at one place, the expected texts put theirs before ours.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge::brace {
namespace dts_test {

using testing_keys::Keys;
using testing_keys::MergeCase;
using testing_keys::RunMerges;

// One source covers the forms side by side. "/dts-v1/;" yields no key, and neither the label
// "uart0" nor the "/omit-if-no-ref/" prefix shows up in the key of its node. The path reference is
// expected with a blank before "@", since its key is built from normalised tokens.
TEST(DTSKeys, NameNodesPropertiesAndReferences) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
  } cases[] = {
      {"/dts-v1/;\n/ {\n"
       "\tmodel = \"board\";\n"
       "\t#address-cells = <1>;\n"
       "\tlinux,code = <28>;\n"
       "\tgpio-controller;\n"
       "\t/delete-property/ status;\n"
       "\t/delete-node/ &led0;\n"
       "\tuart0: serial@4000 { };\n"
       "\t/omit-if-no-ref/ node_a: pinmux { };\n"
       "};\n"
       "&uart1 { status = \"okay\"; };\n"
       "&{/soc/i2c@1000} { clock-frequency = <100000>; };\n",
       {"node:/", "node:/::prop:model", "node:/::prop:#address-cells",
        "node:/::prop:linux,code", "node:/::prop:gpio-controller",
        "node:/::delete-property:status", "node:/::delete-node:&led0",
        "node:/::node:serial@4000", "node:/::node:pinmux", "ref:&uart1",
        "ref:&uart1::prop:status", "ref:&{/soc/i2c @1000}",
        "ref:&{/soc/i2c @1000}::prop:clock-frequency"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(".dts", c.src), c.want) << c.src;
}

// Refusal has two levels. A fault at the top level fails the whole source, while a fault inside a
// node leaves "node:/" recognised and marks just its body as failing.
TEST(DTSKeys, RefusesWhatItCannotDelimit) {
  for (std::string_view src : {
           "/ { };\n/dts-v1/;\n",  // a header directive after a node
           "/ { }\n",              // a node closed without ";"
           "model = \"x\";\n",     // a property at the top level
           "& { };\n",             // a reference without a label
       }) {
    // The single "<fails>" also replaces keys of declarations that are well formed, such as the "/
    // { };" ahead of the late "/dts-v1/;".
    EXPECT_EQ(Keys(".dts", src), std::vector<std::string>{"<fails>"}) << src;
  }
  for (std::string_view src : {
           "/ {\n\t&uart1 { };\n};\n",        // a reference inside a node
           "/ {\n\tserial @4000 { };\n};\n",  // a blank inside a name
       }) {
    // Both roots close properly with "};", so the outer node is delimited before its body is
    // looked at. Inside, "&uart1" is refused because references are taken only at the top level,
    // and "serial @4000" because the name ends at the blank.
    EXPECT_EQ(Keys(".dts", src),
              std::vector<std::string>({"node:/", "node:/::<body fails>"}))
        << src;
  }
}

const char kHead[] =
    "// SPDX-License-Identifier: GPL-2.0\n/dts-v1/;\n\n"
    "#include \"board.dtsi\"\n\n";

// Wraps the root's body lines in a full file with two top-level declarations, the root and
// "&uart0". The argument must bring its own tabs and final newline, because "};" is appended
// straight after it.
std::string Board(std::string_view root) {
  return std::string(kHead) + "/ {\n" + std::string(root) +
         "};\n\n&uart0 {\n\tstatus = \"okay\";\n};\n";
}

// A property, a blank line and a child node: the cases below insert after "model" or after "leds",
// and the blank line has to survive in the expected text.
const char kRoot[] =
    "\tmodel = \"board\";\n\n\tleds {\n\t\tcompatible = \"gpio-leds\";\n"
    "\t};\n";

// Several refusal cases also add a different property on each side, an edit that merges elsewhere
// in this table, so the refusal must come from the macro, header directive, carriage return or
// NUL. The NUL is appended as a char because a string built from a literal would stop at it.
TEST(DTSMerge, MergesNodesPropertyByProperty) {
  std::vector<MergeCase> cases = {
      {"both add different properties at one place", Board(kRoot),
       Board("\tmodel = \"board\";\n\tserial-number = \"a\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n"),
       Board("\tmodel = \"board\";\n\tchassis-type = \"b\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n"),
       Board("\tmodel = \"board\";\n\tchassis-type = \"b\";\n"
             "\tserial-number = \"a\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n")},
      {"both edit different members of one node", Board(kRoot),
       Board("\tmodel = \"board v2\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n"),
       Board("\tmodel = \"board\";\n\tchassis-type = \"b\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n"),
       Board("\tmodel = \"board v2\";\n\tchassis-type = \"b\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n")},
      {"both add child nodes at one place, set off by blank lines",
       Board(kRoot),
       Board(std::string(kRoot) + "\n\tkeys {\n\t\tcompatible = \"gpio-keys\";"
                                  "\n\t};\n"),
       Board(std::string(kRoot) + "\n\tfan {\n\t\tcompatible = \"pwm-fan\";"
                                  "\n\t};\n"),
       Board(std::string(kRoot) +
             "\n\tfan {\n\t\tcompatible = \"pwm-fan\";\n\t};\n"
             "\n\tkeys {\n\t\tcompatible = \"gpio-keys\";\n\t};\n")},
      {"both extend the includes, whose order is kept", Board(kRoot),
       "// SPDX-License-Identifier: GPL-2.0\n/dts-v1/;\n\n"
       "#include \"board.dtsi\"\n#include <dt-bindings/gpio/gpio.h>\n\n/ {\n" +
           std::string(kRoot) + "};\n\n&uart0 {\n\tstatus = \"okay\";\n};\n",
       "// SPDX-License-Identifier: GPL-2.0\n/dts-v1/;\n\n"
       "#include \"board.dtsi\"\n#include \"pins.dtsi\"\n\n/ {\n" +
           std::string(kRoot) + "};\n\n&uart0 {\n\tstatus = \"okay\";\n};\n",
       "// SPDX-License-Identifier: GPL-2.0\n/dts-v1/;\n\n"
       "#include \"board.dtsi\"\n#include \"pins.dtsi\"\n"
       "#include <dt-bindings/gpio/gpio.h>\n\n/ {\n" +
           std::string(kRoot) + "};\n\n&uart0 {\n\tstatus = \"okay\";\n};\n"},
      {"a property changed differently on both sides", Board(kRoot),
       Board("\tmodel = \"board a\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n"),
       Board("\tmodel = \"board b\";\n\n\tleds {\n"
             "\t\tcompatible = \"gpio-leds\";\n\t};\n"),
       std::nullopt},
      {"a macro definition refuses the file",
       "/dts-v1/;\n#define W 8\n/ {\n\ta = <W>;\n};\n",
       "/dts-v1/;\n#define W 8\n/ {\n\ta = <W>;\n\tb = <1>;\n};\n",
       "/dts-v1/;\n#define W 8\n/ {\n\ta = <W>;\n\tc = <1>;\n};\n",
       std::nullopt},
      {"a header directive changed differently on both sides",
       "/dts-v1/;\n/memreserve/ 0x1000 0x100;\n/ {\n\ta = <1>;\n};\n",
       "/dts-v1/;\n/memreserve/ 0x2000 0x100;\n/ {\n\ta = <1>;\n\tb = <1>;\n"
       "};\n",
       "/dts-v1/;\n/memreserve/ 0x3000 0x100;\n/ {\n\ta = <1>;\n\tc = <1>;\n"
       "};\n",
       std::nullopt},
      {"a CRLF base keeps its line ends", "/ {\r\n\ta = <1>;\r\n};\r\n",
       "/ {\r\n\ta = <1>;\r\n\tb = <2>;\r\n};\r\n",
       "/ {\r\n\ta = <1>;\r\n\tc = <3>;\r\n};\r\n",
       "/ {\r\n\ta = <1>;\r\n\tc = <3>;\r\n\tb = <2>;\r\n};\r\n"},
      {"a lone carriage return refuses", "/ {\n\ta = <1>;\n};\n",
       "/ {\n\ta = <1>;\r\tb = <2>;\n};\n", "/ {\n\ta = <1>;\n\tc = <3>;\n};\n",
       std::nullopt},
      {"a NUL byte refuses", "/ {\n\ta = <1>;\n};\n",
       std::string("/ {\n\ta = <1>;\n\tb = <2>;") + '\0' + "\n};\n",
       "/ {\n\ta = <1>;\n\tc = <3>;\n};\n", std::nullopt},
  };
  RunMerges("arch/arm/boot/dts/board.dts", cases);
}

// A node whose "{" carries a comment, nodes set one under another without
// blank lines, and two sides that each add a property at one place of a node
// two levels down (after a real board file's I2C multiplexer): what neither
// side touched stays as base has it, line for line and at its depth.
TEST(DTSMerge, KeepsTheLayoutOfWhatNeitherSideTouched) {
  // Puts at_b directly before node "b", inside "i2c@0" inside "mux@75", so each variant differs
  // from base by one inserted line at the same spot.
  auto board = [](std::string_view at_b) {
    return "/ {\n"
           "\tmux@75 { /* u23 */\n"
           "\t\tcompatible = \"nxp,pca9544\";\n"
           "\t\treg = <0x75>;\n"
           "\t\ti2c@0 {\n"
           "\t\t\treg = <0>;\n"
           "\t\t\ta: ina226@40 { /* u76 */\n"
           "\t\t\t\treg = <0x40>;\n"
           "\t\t\t};\n" +
           std::string(at_b) +
           "\t\t\tb: ina226@41 { /* u77 */\n"
           "\t\t\t\treg = <0x41>;\n"
           "\t\t\t};\n"
           "\t\t};\n"
           "\t\ti2c@1 {\n"
           "\t\t\treg = <1>;\n"
           "\t\t};\n"
           "\t};\n"
           "};\n";
  };
  const std::string base = board("");
  const std::string ours = board("\t\t\tp = <1>;\n");
  const std::string theirs = board("\t\t\tq = <2>;\n");
  // These two hold the same properties as ours and theirs but are indented by four and two tabs
  // instead of three. Indentation is the sole difference, and it turns the expected merge into a
  // refusal.
  const std::string deep_ours = board("\t\t\t\tp = <1>;\n");
  const std::string shallow_theirs = board("\t\tq = <2>;\n");
  std::vector<MergeCase> cases = {
      {"both add a property at one place two levels down", base, ours, theirs,
       board("\t\t\tq = <2>;\n\t\t\tp = <1>;\n")},
      {"and each at a depth of its own", base, deep_ours, shallow_theirs,
       std::nullopt},
  };
  RunMerges("arch/arm64/boot/dts/xilinx/board.dts", cases);
}

// The merged text is handed over directly, so it can hold duplicates whatever a merge would have
// produced. Both sides are valid edits of base, each adding one property.
TEST(DTSValidate, CountsLabelsAcrossNodesButNotReferences) {
  const std::string base = "/ {\n\ta: x { };\n};\n&r { };\n";
  const std::string ours = "/ {\n\ta: x { };\n\tp;\n};\n&r { };\n";
  const std::string theirs = "/ {\n\ta: x { };\n\tq;\n};\n&r { };\n";
  // "&r" stands twice and the verdict is still ok: a reference reopens a node that exists
  // elsewhere, so repeating it declares nothing new.
  EXPECT_TRUE(ValidateMerged("b.dts", base, ours, theirs,
                             "/ {\n\ta: x { };\n};\n&r { };\n&r { };\n")
                  .ok);
  // The second "a" labels node "z" inside "y". The keys "node:x" and "node:z" differ and sit at
  // different depths, so only the symbol "label:a" can reveal the clash.
  Verdict v = ValidateMerged("b.dts", base, ours, theirs,
                             "/ {\n\ta: x { };\n\ty { a: z { }; };\n};\n"
                             "&r { };\n");
  EXPECT_EQ(v.reason, "dts: duplicate declaration \"label:a\"");
}

// Guards against recursion that overflows the stack and against rescanning each body from every
// level, which would grow with the square of the depth.
TEST(DTSMerge, DeepNestingRefusesQuickly) {
  std::string deep = "/ {\n";
  // Opens 100000 nodes inside one another and then closes each with "};", so the text is balanced
  // and depth alone is the reason to refuse.
  for (int i = 0; i < 100000; ++i) deep += "n {";
  for (int i = 0; i < 100000; ++i) deep += "};";
  deep += "\n};\n";
  auto start = testutil::ThreadCpuTime();
  EXPECT_EQ(TryAutoMerge("b.dts", "/ {\n};\n", deep, "/ {\n\ta;\n};\n"),
            std::nullopt);
  // The limit is on this thread's CPU time, not elapsed time, so a busy machine doesn't make the
  // test fail.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(2));
}

}  // namespace dts_test
}  // namespace vn::merge::brace
