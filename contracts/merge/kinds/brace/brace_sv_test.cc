/*
 * Pins how SystemVerilog text is split into keyed declarations, merged three ways and validated,
 * by feeding in small sources and comparing exact results. Keys lists the declarations found in
 * one text; RunMerges and TryAutoMerge take a base with two changed sides and expect either a
 * merged text or nullopt for a refusal; ValidateMerged judges a merged text that the test itself
 * supplies. The key tests help to read the rest, because the merge and validation cases turn on
 * which declarations end up with equal keys. The tests share constant text pieces but no changing
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge::brace {
namespace sv_test {

using testing_keys::Keys;
using testing_keys::MergeCase;
using testing_keys::RunMerges;

// Keys come out in source order, with "::" between a container and its member. A declaration list
// is keyed by its first name only, so "logic [7:0] a, b;" yields just var:a, and "parameter int A
// = 1, B = 2;" just param:A. Nets, variables, module instances and gate instances share the var
// kind. A labeled block carries its label (always_ff:seq), while unlabeled ones carry the bare
// keyword, which is why module:top::always is expected twice.
TEST(SystemVerilogKeys, NameDesignUnitsAndTheirMembers) {
  struct Case {
    std::string src;
    // Vector equality makes this list exact: a missing, extra or reordered key fails the case. The
    // class case relies on that too, since the "pure virtual function" prototype inside new() must
    // neither add a key nor use up the endfunction that closes new.
    std::vector<std::string> want;
  } cases[] = {
      {"module top #(parameter W = 8) (input clk);\n"
       "  logic [7:0] a, b;\n"
       "  wire [3:0] mem [0:7];\n"
       "  int x = 5;\n"
       "  rand bit [7:0] data;\n"
       "  fifo u_fifo (.clk(clk), .din(d));\n"
       "  fifo #(.W(8)) u_wide (.clk(clk));\n"
       "  and g1 (y, a, b);\n"
       "  assign y = a & b;\n"
       "  assign {c, s} = a + b;\n"
       "  always_ff @(posedge clk) begin : seq\n    x <= 1;\n  end : seq\n"
       "  always @* begin\n    y = a;\n  end\n"
       "  always #5 clk = ~clk;\n"
       "  initial $display(\"hi\");\n"
       "  typedef enum logic [1:0] {IDLE, RUN} state_t;\n"
       "  typedef int arr_t [4];\n"
       "  parameter int A = 1, B = 2;\n"
       "  localparam DEPTH = 16;\n"
       "  function automatic int add(int a, int b);\n"
       "    return a + b;\n  endfunction : add\n"
       "  covergroup cg @(posedge clk);\n    coverpoint x;\n  endgroup\n"
       "  module inner;\n  endmodule\n"
       "endmodule : top\n",
       {"module:top",
        "module:top::var:a",
        "module:top::var:mem",
        "module:top::var:x",
        "module:top::var:data",
        "module:top::var:u_fifo",
        "module:top::var:u_wide",
        "module:top::var:g1",
        "module:top::assign:y",
        "module:top::assign:{c,s}",
        "module:top::always_ff:seq",
        "module:top::always",
        "module:top::always",
        "module:top::initial",
        "module:top::typedef:state_t",
        "module:top::typedef:arr_t",
        "module:top::param:A",
        "module:top::param:DEPTH",
        "module:top::function:add",
        "module:top::covergroup:cg",
        "module:top::module:inner"}},
      {"virtual class base;\n"
       "  extern function void f();\n"
       "  pure virtual task run();\n"
       "  constraint c_len { len < 16; }\n"
       "  function new();\n    pure virtual function void g();\n"
       "  endfunction\n"
       "endclass\n"
       "function void base::f();\nendfunction\n"
       "interface bus;\n  modport master (output req, input gnt);\n"
       "endinterface\n"
       "package p;\n  import q::*;\nendpackage\n",
       {"class:base", "class:base::function:f", "class:base::task:run",
        "class:base::constraint:c_len", "class:base::function:new",
        "function:base::f", "interface:bus", "interface:bus::modport:master",
        "package:p", "package:p::import:q::*"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(".sv", c.src), c.want) << c.src;
}

// Two grades of failure are told apart here. When a top-level unit cannot be delimited, the whole
// file yields the single entry <fails>. When the module has its header and endmodule but a member
// cannot be read, the module keeps its key and only its body is marked.
TEST(SystemVerilogKeys, RefusesWhatItCannotDelimit) {
  for (std::string_view src : {
           "module top;\n",                       // no endmodule
           "assign y = a;\n",                     // only inside a unit
           "module top\n  logic a\nendmodule\n",  // no header ";"
       }) {
    EXPECT_EQ(Keys(".sv", src), std::vector<std::string>{"<fails>"}) << src;
  }
  // "assign #5;" has a delay but no target to take a key from, so module:m is still listed and
  // <body fails> stands where its members would be.
  EXPECT_EQ(Keys(".sv", "module m;\n  assign #5;\nendmodule\n"),
            std::vector<std::string>({"module:m", "module:m::<body fails>"}));
}

const char kHead[] = "`timescale 1ns/1ps\n`include \"types.svh\"\n\n";
const char kHeader[] =
    "module top (\n  input logic clk,\n  output logic q\n);\n";
// The keys in this body (var:a, var:b and always_ff:seq) are all different, so a refusal in a case
// built on it comes from what the sides change and not from the base.
const char kMembers[] =
    "  logic a;\n  logic b;\n\n  always_ff @(posedge clk) begin : seq\n"
    "    q <= a;\n  end : seq\n";

// Wraps a module body in the fixed head, header and labeled endmodule, so that two results differ
// only in their members. The argument has to end with a newline, or endmodule would join its last
// line; text appended to kMembers lands directly before endmodule.
std::string Top(std::string_view members) {
  return std::string(kHead) + kHeader + std::string(members) +
         "endmodule : top\n";
}

// Each case gives a name, the base, the two changed sides and the expected text, where nullopt
// means that the merge must refuse. When both sides add in the same gap, the second side's
// addition is expected above the first's: with x added by one and y by the other, "logic y;" comes
// before "logic x;", and a.svh likewise comes before b.svh.
TEST(SystemVerilogMerge, MergesModulesMemberByMember) {
  // Several refusals pair a harmless addition with one obstacle. In the macro case the sides only
  // add b and c, which merges in the CRLF case, so the `define alone must cause the refusal. The
  // two always_comb blocks share one key and cannot be matched across versions, so even the
  // unrelated m and n are not merged. In the timescale case modules n and o would not clash, but
  // the directive differs on both sides.
  std::vector<MergeCase> cases = {
      {"both add different members at the end of one module", Top(kMembers),
       Top(std::string(kMembers) + "  logic x;\n"),
       Top(std::string(kMembers) + "  logic y;\n"),
       "`timescale 1ns/1ps\n`include \"types.svh\"\n"
       "\nmodule top (\n  input logic clk,\n  output logic q\n"
       ");\n  logic a;\n  logic b;\n\n  always_ff @(posedge clk) begin : seq"
       "\n    q <= a;\n  end : seq\n  logic y;\n  logic x;\n"
       "endmodule : top\n"},
      {"instances are told apart by their instance names", Top(kMembers),
       Top(std::string(kMembers) + "  fifo u_a (.clk(clk), .q(x));\n"),
       Top(std::string(kMembers) + "  fifo u_b (.clk(clk), .q(x));\n"),
       "`timescale 1ns/1ps\n`include \"types.svh\"\n"
       "\nmodule top (\n  input logic clk,\n  output logic q\n"
       ");\n  logic a;\n  logic b;\n\n  always_ff @(posedge clk) begin : seq"
       "\n    q <= a;\n  end : seq\n  fifo u_b (.clk(clk), .q(x));\n"
       "  fifo u_a (.clk(clk), .q(x));\nendmodule : top\n"},
      {"both extend the includes, whose order is kept", Top(kMembers),
       "`timescale 1ns/1ps\n`include \"types.svh\"\n`include \"b.svh\"\n\n" +
           std::string(kHeader) + kMembers + "endmodule : top\n",
       "`timescale 1ns/1ps\n`include \"types.svh\"\n`include \"a.svh\"\n\n" +
           std::string(kHeader) + kMembers + "endmodule : top\n",
       "`timescale 1ns/1ps\n`include \"types.svh\"\n"
       "`include \"a.svh\"\n`include \"b.svh\"\n\n"
       "module top (\n  input logic clk,\n  output logic q\n"
       ");\n  logic a;\n  logic b;\n\n  always_ff @(posedge clk) begin : seq"
       "\n    q <= a;\n  end : seq\nendmodule : top\n"},
      {"a block changed differently on both sides", Top(kMembers),
       Top("  logic a;\n  logic b;\n\n  always_ff @(posedge clk) begin : seq\n"
           "    q <= b;\n  end : seq\n"),
       Top("  logic a;\n  logic b;\n\n  always_ff @(posedge clk) begin : seq\n"
           "    q <= ~a;\n  end : seq\n"),
       std::nullopt},
      {"unlabeled blocks of one kind keep their module whole",
       Top("  always_comb x = a;\n  always_comb y = b;\n"),
       Top("  always_comb x = a;\n  always_comb y = b;\n  logic m;\n"),
       Top("  always_comb x = a;\n  always_comb y = b;\n  logic n;\n"),
       std::nullopt},
      {"a macro definition refuses the file",
       "`define W 8\nmodule m;\n  logic a;\nendmodule\n",
       "`define W 8\nmodule m;\n  logic a;\n  logic b;\nendmodule\n",
       "`define W 8\nmodule m;\n  logic a;\n  logic c;\nendmodule\n",
       std::nullopt},
      {"the timescale changed differently on both sides",
       "`timescale 1ns/1ps\nmodule m;\nendmodule\n",
       "`timescale 1ps/1ps\nmodule m;\nendmodule\nmodule n;\nendmodule\n",
       "`timescale 10ns/1ps\nmodule m;\nendmodule\nmodule o;\nendmodule\n",
       std::nullopt},
      {"a CRLF base keeps its line ends",
       "module m;\r\n  logic a;\r\nendmodule\r\n",
       "module m;\r\n  logic a;\r\n  logic b;\r\nendmodule\r\n",
       "module m;\r\n  logic a;\r\n  logic c;\r\nendmodule\r\n",
       "module m;\r\n  logic a;\r\n  logic c;\r\n"
       "  logic b;\r\nendmodule\r\n"},
      {"a lone carriage return refuses", "module m;\n  logic a;\nendmodule\n",
       "module m;\n  logic a;\r  logic b;\nendmodule\n",
       "module m;\n  logic a;\n  logic c;\nendmodule\n", std::nullopt},
      {"a NUL byte refuses", "module m;\n  logic a;\nendmodule\n",
       std::string("module m;\n  logic a;\n  logic b;") + '\0' +
           "\nendmodule\n",
       "module m;\n  logic a;\n  logic c;\nendmodule\n", std::nullopt},
  };
  // All cases run under one .sv path, so they go through the same language rules.
  RunMerges("rtl/top.sv", cases);
}

// Unlabeled procedural blocks may repeat legally, so a repeated always_comb key must not count as
// a duplicate declaration, while a repeated variable must.
TEST(SystemVerilogValidate, LeavesProceduralBlocksUncounted) {
  const std::string base = "module m;\n  always_comb x = a;\nendmodule\n";
  const std::string ours = base + "module n;\nendmodule\n";
  const std::string theirs = base + "module o;\nendmodule\n";
  // The merged text has two always_comb blocks where the base and both sides have one, and it
  // still passes. It also contains neither module n nor module o, so an ok verdict does not show
  // that the sides' additions were kept.
  EXPECT_TRUE(ValidateMerged("m.sv", base, ours, theirs,
                             "module m;\n  always_comb x = a;\n"
                             "  always_comb y = b;\nendmodule\n")
                  .ok);
  // "logic a" and "wire a" differ in type but both get the key var:a inside module:m, and that is
  // enough for the duplicate to be reported.
  Verdict v = ValidateMerged("m.sv", base, ours, theirs,
                             "module m;\n  always_comb x = a;\n  logic a;\n"
                             "  wire a;\nendmodule\n");
  EXPECT_EQ(v.reason,
            "systemverilog: duplicate declaration \"module:m::var:a\"");
}

// Guards against work or stack depth that grows badly with nesting. One side holds 100000 nested
// parentheses, about 200 KB of text; a scanner that recursed for each level would go that many
// frames deep, and one that rescanned for each level would take quadratic time.
TEST(SystemVerilogMerge, DeepNestingRefusesQuickly) {
  std::string deep = "module m;\n  assign y = " + std::string(100000, '(') +
                     "a" + std::string(100000, ')') + ";\nendmodule\n";
  // CPU time of this thread is measured rather than wall time, so a busy machine does not fail the
  // limit.
  auto start = testutil::ThreadCpuTime();
  EXPECT_EQ(TryAutoMerge("m.sv", "module m;\nendmodule\n", deep,
                         "module m;\nendmodule\nmodule n;\nendmodule\n"),
            std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(2));
}

// Both sides declare one name in one module's scope at different places: a
// port of an ANSI header, a parameter port, a later name of a declaration
// list, and a body declaration. Verilator rejects the name declared twice,
// so both roads refuse; one name in two modules, and a non-ANSI port the
// body declares, are legal.
TEST(SystemVerilogValidate, CountsPortsAndEveryDeclaredName) {
  // Every anchor passed to InsertAfter below occurs exactly once in this text, so the insertion
  // point is unambiguous; keep that true when editing it. top has an ANSI header, sub has a bare
  // port list whose ports the body declares, and the cases need both styles.
  const std::string base =
      "module top #(parameter W = 8) (\n  input  logic clk,\n"
      "  input  logic [W-1:0] d,\n  output logic [W-1:0] q\n);\n"
      "  logic [W-1:0] r;\n\n  always_ff @(posedge clk) r <= d;\n"
      "  assign q = r;\nendmodule\n\nmodule sub (a, b);\n  input a;\n"
      "  output b;\n  assign b = a;\nendmodule\n";
  using testing_refusals::InsertAfter;
  // Used as the first side of several cases: it adds port en to top's header between clk and d.
  const std::string port = InsertAfter(base, "clk,\n", "  input  logic en,\n");
  // The last field is the expected validation reason, and an empty one marks a pair that is legal.
  // In the list case "logic s, t;" would be keyed by s alone, so the clash with "logic t;" is
  // found only if the count covers each name in the list.
  testing_refusals::ExpectRefusals(
      "top.sv",
      {
          {"a port and a body variable of one name", base, port,
           InsertAfter(base, "logic [W-1:0] r;\n", "  logic en;\n"),
           "systemverilog: duplicate declaration \"module:top::var:en\""},
          {"two ports of one name", base, port,
           InsertAfter(base, "[W-1:0] d,\n", "  input  wire en,\n"),
           "systemverilog: duplicate declaration \"module:top::var:en\""},
          {"a parameter port and a local parameter", base,
           InsertAfter(base, "parameter W = 8", ", parameter D = 2"),
           InsertAfter(base, "logic [W-1:0] r;\n", "  localparam D = 4;\n"),
           "systemverilog: duplicate declaration \"module:top::param:D\""},
          {"a declaration list's second name", base,
           InsertAfter(base, "logic [W-1:0] r;\n", "  logic s, t;\n"),
           InsertAfter(base, "r <= d;\n", "  logic t;\n"),
           "systemverilog: duplicate declaration \"module:top::var:t\""},
          {"one name in two modules", base, port,
           InsertAfter(base, "output b;\n", "  logic en;\n"), ""},
          {"a non-ANSI port the body declares", base,
           InsertAfter(InsertAfter(base, "sub (a, b", ", c"), "output b;\n",
                       "  input c;\n"),
           InsertAfter(base, "r <= d;\n", "  wire w;\n"), ""},
      });
  // Both sides add in one gap: ports of the header (the order of ports is
  // the order of positional connections, so neither is written first), or
  // declarations of the body binding one name, which the structural merge
  // would write both.
  const std::string body = "logic [W-1:0] r;\n";
  // The last pair shows why keys alone do not suffice in one gap: the declarations are keyed var:s
  // and var:t, which differ, yet both bind t. The middle pair has no shared name at all and must
  // be refused for port order alone.
  const struct {
    std::string ours, theirs;
  } one_gap[] = {
      {port, InsertAfter(base, "clk,\n", "  input  wire en,\n")},
      {port, InsertAfter(base, "clk,\n", "  input  logic rst,\n")},
      {InsertAfter(base, body, "  logic s, t;\n"),
       InsertAfter(base, body, "  logic t;\n")},
  };
  for (const auto& c : one_gap) {
    SCOPED_TRACE(c.theirs);
    EXPECT_EQ(TryAutoMerge("top.sv", base, c.ours, c.theirs), std::nullopt);
  }
}

// Both sides add one member to one struct, or one constant to two enums of
// one scope, at different places: verilator rejects the name declared
// twice, so both roads refuse; one member in two structs is legal.
TEST(SystemVerilogValidate, CountsStructMembersAndEnumConstants) {
  // The expected reasons show two scopes. A struct member is counted under its typedef
  // (typedef:s_t::member:z), so z in s_t and z in u_t do not meet. An enum constant is counted
  // under the enclosing module (enum:E), because SystemVerilog makes it visible there, so E in e_t
  // and E in f_t collide.
  const std::string base =
      "module m;\n  typedef struct packed {\n    logic a;\n    logic [3:0] b;\n"
      "  } s_t;\n  typedef struct packed {\n    logic c;\n  } u_t;\n"
      "  typedef enum logic [1:0] {\n    A,\n    B\n  } e_t;\n"
      "  typedef enum logic [1:0] {\n    C,\n    D\n  } f_t;\nendmodule\n";
  using testing_refusals::InsertAfter;
  // In the first case z is a single bit on one side and two bits wide on the other; the clash is
  // by name, whatever the type.
  testing_refusals::ExpectRefusals(
      "m.sv",
      {
          {"a member after a and after b", base,
           InsertAfter(base, "    logic a;\n", "    logic z;\n"),
           InsertAfter(base, "    logic [3:0] b;\n", "    logic [1:0] z;\n"),
           "systemverilog: duplicate declaration "
           "\"module:m::typedef:s_t::member:z\""},
          {"a constant in two enums", base,
           InsertAfter(base, "    A,\n", "    E,\n"),
           InsertAfter(base, "    C,\n", "    E,\n"),
           "systemverilog: duplicate declaration \"module:m::enum:E\""},
          {"one member in two structs", base,
           InsertAfter(base, "    logic a;\n", "    logic z;\n"),
           InsertAfter(base, "    logic c;\n", "    logic z;\n"), ""},
      });
}

}  // namespace sv_test
}  // namespace vn::merge::brace
