/*
 * Exercises the Solidity rules from three sides: the keys that a source text yields, the text that
 * a three-way merge writes or refuses to write, and the verdict on a merged text that is already
 * given. The key cases come first because the others rest on them: two declarations with one key
 * are the same declaration, edited or repeated, while different keys let both stand. The later
 * tests take a small base, insert one snippet per side at different places, and expect the reason
 * that names the repeated declaration, parameter or local. Each of those tables also holds a legal
 * neighbour with an empty reason, so that a rule grown too strict fails as well.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge::brace {
namespace solidity_test {

using testing_keys::Keys;
using testing_keys::MergeCase;
using testing_keys::RunMerges;

// The expected lists pin how ParamTypes reduces a parameter. For "uint[] calldata xs" the location
// goes first, then the last word "xs", and "uint" becomes "uint256", which leaves "uint256[]". A
// lone word such as "bytes32" is kept, since a name is dropped only when something stands before
// it. Thus f(string memory s, uint[] calldata xs) and f(bytes32) get two keys and remain
// overloads.
TEST(SolidityKeys, NameDeclarationsByKindNameAndParameterTypes) {
  // Each case is a whole source text with its complete key list. Members carry their container's
  // key and "::" in front, so one function name in two contracts gives two keys.
  struct Case {
    std::string src;
    // Compared as a vector, so order and number count too: a container comes before its members,
    // and members follow in source order. The fields of struct Pos and the values of enum Kind are
    // absent here because AddMemberNames stores them as symbols of the declaration and not as keys
    // of their own.
    std::vector<std::string> want;
  } cases[] = {
      {"contract T {\n"
       "    function transfer(address to, uint amount) public returns (bool) "
       "{ return true; }\n"
       "    function f(string memory s, uint[] calldata xs) external {}\n"
       "    function g(Lib.Point memory p) internal {}\n"
       "    function h(address payable to) internal {}\n"
       "    function f(bytes32) external {}\n"
       "    function m(mapping(address => uint) storage b) internal {}\n"
       "}\n",
       {"type:T", "type:T::fn:transfer(address,uint256)",
        "type:T::fn:f(string,uint256[])", "type:T::fn:g(Lib.Point)",
        "type:T::fn:h(address payable)", "type:T::fn:f(bytes32)",
        "type:T::fn:m(mapping(address=> uint256))"}},
      {"interface IERC20 {\n"
       "    event Transfer(address indexed from, address indexed to, uint256 "
       "value);\n"
       "    error Unauthorized();\n"
       "    function transfer(address, uint256) external returns (bool);\n"
       "    function h(address payable) external;\n"
       "}\n",
       {"type:IERC20", "type:IERC20::event:Transfer(address,address,uint256)",
        "type:IERC20::error:Unauthorized()",
        "type:IERC20::fn:transfer(address,uint256)",
        "type:IERC20::fn:h(address)"}},
      {"abstract contract Base is Ownable {\n"
       "    struct Pos { uint x; uint y; }\n"
       "    enum Kind { A, B }\n"
       "    using SafeMath for uint256;\n"
       "    uint256 public constant MAX = 100;\n"
       "    mapping(address => uint256) public balances;\n"
       "    modifier onlyOwner() { _; }\n"
       "    constructor(uint x) ERC20(\"a\", \"b\") { }\n"
       "    receive() external payable {}\n"
       "    fallback() external {}\n"
       "}\n"
       "library L { function id(uint x) internal pure returns (uint) "
       "{ return x; } }\n",
       {"type:Base", "type:Base::type:Pos", "type:Base::type:Kind",
        "type:Base::using:SafeMath for uint256", "type:Base::var:MAX",
        "type:Base::var:balances", "type:Base::modifier:onlyOwner",
        "type:Base::constructor", "type:Base::receive", "type:Base::fallback",
        "type:L", "type:L::fn:id(uint256)"}},
      {"type Price is uint128;\nuint constant FEE = 3;\n"
       "error Bad(uint code);\nfunction free(uint a) pure returns (uint) "
       "{ return a; }\n",
       {"type:Price", "var:FEE", "error:Bad(uint256)", "fn:free(uint256)"}},
  };
  // The source is streamed on failure because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(Keys(".sol", c.src), c.want) << c.src;
}

// A declaration whose end or name can't be found must fail the whole reading instead of being
// skipped, since a skipped one would be lost from the merge without notice.
TEST(SolidityKeys, RefusesWhatItCannotDelimit) {
  // These stand at file level, so each must be turned down by RecogniseSolidity itself.
  // "constructor" and "modifier" return early when ctx.inContainer is false. "contract { }" has a
  // brace where NextIdent wants a word, and "uint x" reaches the variable branch at the end, where
  // no ";" is found.
  for (std::string_view src : {
           "constructor() {}\n",     // only in a contract
           "modifier m() { _; }\n",  // likewise
           "uint x\n",               // no statement end
           "contract { }\n",         // no name
           "struct S;\n",            // no body
       }) {
    // "<fails>" is the sole entry: no keys from a partly read text are handed out.
    EXPECT_EQ(Keys(".sol", src), std::vector<std::string>{"<fails>"}) << src;
  }
  // Members that cannot be delimited make the body unmergeable.
  for (std::string_view src : {
           "contract A { contract B {} }\n",            // no nested contracts
           "contract A { function () external {} }\n",  // unnamed function
           "contract A { event E; }\n",                 // no parameter list
           "contract A { modifier m() { _; }\n",        // does not lex
       }) {
    // The contract's own braces may balance while a member is unreadable. The container key is
    // then present and its body is marked as failed, as can happen for "event E;", where the token
    // after the name is not "(".
    std::vector<std::string> keys = Keys(".sol", src);
    // Either outcome is accepted because the level at which reading stops differs by case: the
    // text with the missing brace can't even delimit contract A, while a nested contract is met
    // only when the body is read. What matters is that no member key appears.
    EXPECT_TRUE(
        keys == std::vector<std::string>{"<fails>"} ||
        keys == std::vector<std::string>({"type:A", "type:A::<body fails>"}))
        << src;
  }
}

const char kHead[] =
    "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.20;\n\n"
    "import {A} from \"./A.sol\";\n\n";

// Wraps the members in one contract after kHead. The closing brace is added without a line break
// of its own, so the members must end with a newline for it to stand on its own line.
std::string Vault(std::string_view members) {
  return std::string(kHead) + "contract Vault {\n" + std::string(members) +
         "}\n";
}

// The two variables stand on adjacent lines on purpose: when each side edits one of them, the
// edits touch with no unchanged line between, and only a merge by member can tell them apart. The
// function after the blank line serves as the unchanged neighbour, and as the member that both
// sides change in the refusal cases.
const char kMembers[] =
    "    uint256 public total;\n    uint256 public count;\n\n"
    "    function deposit(uint256 amount) external {\n"
    "        total += amount;\n    }\n";

// Where both sides add declarations in one gap, the expected text has the third input's addition
// before the second's: b() precedes a(), and Oops precedes X. The order is part of the contract
// being tested, because the results are compared as exact text.
TEST(SolidityMerge, MergesContractsMemberByMember) {
  std::vector<MergeCase> cases = {
      {"both add different functions at the end of one contract",
       Vault(kMembers),
       Vault(std::string(kMembers) +
             "\n    function a() external pure returns (uint256) {\n"
             "        return 1;\n    }\n"),
       Vault(std::string(kMembers) + "\n    function b() external {}\n"),
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.20;\n"
       "\nimport {A} from \"./A.sol\";\n\ncontract Vault {\n"
       "    uint256 public total;\n    uint256 public count;\n"
       "\n    function deposit(uint256 amount) external {\n"
       "        total += amount;\n    }\n\n    function b() external {}\n"
       "\n    function a() external pure returns (uint256) {\n"
       "        return 1;\n    }\n}\n"},
      {"both edit different members standing next to each other",
       Vault(kMembers),
       Vault("    uint256 public total = 1;\n    uint256 public count;\n\n"
             "    function deposit(uint256 amount) external {\n"
             "        total += amount;\n    }\n"),
       Vault("    uint256 public total;\n    uint256 public count = 2;\n\n"
             "    function deposit(uint256 amount) external {\n"
             "        total += amount;\n    }\n"),
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.20;\n"
       "\nimport {A} from \"./A.sol\";\n\ncontract Vault {\n"
       "    uint256 public total = 1;\n    uint256 public count = 2;\n"
       "\n    function deposit(uint256 amount) external {\n"
       "        total += amount;\n    }\n}\n"},
      {"both add different top-level declarations at one place",
       std::string(kHead) + "contract A {}\n",
       std::string(kHead) + "contract A {}\nuint constant X = 1;\n",
       std::string(kHead) + "contract A {}\nerror Oops();\n",
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.20;\n"
       "\nimport {A} from \"./A.sol\";\n\ncontract A {}\n"
       "error Oops();\nuint constant X = 1;\n"},
      {"both extend the import list", std::string(kHead) + "contract A {}\n",
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.20;\n\n"
       "import {A} from \"./A.sol\";\nimport {Z} from \"./Z.sol\";\n\n"
       "contract A {}\n",
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.20;\n\n"
       "import \"./B.sol\";\nimport {A} from \"./A.sol\";\n\ncontract A {}\n",
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.20;\n\n"
       "import \"./B.sol\";\nimport {A} from \"./A.sol\";\n"
       "import {Z} from \"./Z.sol\";\n\ncontract A {}\n"},
      {"both add items to one selective import",
       "import {A} from \"./x.sol\";\nimport {Q} from \"./q.sol\";\n\n"
       "contract C {}\n",
       "import {A, B} from \"./x.sol\";\nimport {Q} from \"./q.sol\";\n\n"
       "contract C {}\n",
       "import {A, D as E} from \"./x.sol\";\nimport {Q} from \"./q.sol\";\n\n"
       "contract C {}\n",
       "import {A, B, D as E} from \"./x.sol\";\nimport {Q} from "
       "\"./q.sol\";\n\n"
       "contract C {}\n"},
      {"a function changed differently on both sides", Vault(kMembers),
       Vault("    uint256 public total;\n    uint256 public count;\n\n"
             "    function deposit(uint256 amount) external {\n"
             "        total += amount * 2;\n    }\n"),
       Vault("    uint256 public total;\n    uint256 public count;\n\n"
             "    function deposit(uint256 amount) external {\n"
             "        total += amount + 1;\n    }\n"),
       std::nullopt},
      {"one function given two different signatures", Vault(kMembers),
       Vault("    uint256 public total;\n    uint256 public count;\n\n"
             "    function deposit(uint128 amount) external {\n"
             "        total += amount;\n    }\n"),
       Vault("    uint256 public total;\n    uint256 public count;\n\n"
             "    function deposit(uint256 amount, address from) external {\n"
             "        total += amount;\n    }\n"),
       std::nullopt},
      {"the pragma changed differently on both sides",
       std::string(kHead) + "contract A {}\n",
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.21;\n\n"
       "import {A} from \"./A.sol\";\n\ncontract A {}\nerror E1();\n",
       "// SPDX-License-Identifier: MIT\npragma solidity ^0.8.24;\n\n"
       "import {A} from \"./A.sol\";\n\ncontract A {}\nerror E2();\n",
       std::nullopt},
      {"a block comment after an import runs onto later lines",
       "import {A} from \"./A.sol\"; /* note\n   more */\n\ncontract C {}\n",
       "import {A} from \"./A.sol\"; /* note\n   more */\n"
       "import {B} from \"./B.sol\";\n\ncontract C {}\n",
       "import {A} from \"./A.sol\"; /* note\n   more */\n"
       "import {D} from \"./D.sol\";\n\ncontract C {}\n",
       std::nullopt},
      {"a CRLF base keeps its line ends",
       "contract A {\r\n    uint x;\r\n}\r\n",
       "contract A {\r\n    uint x;\r\n}\r\nerror E1();\r\n",
       "contract A {\r\n    uint x;\r\n}\r\nerror E2();\r\n",
       "contract A {\r\n    uint x;\r\n}\r\nerror E2();\r\n"
       "error E1();\r\n"},
      {"a lone carriage return refuses", "contract A {}\n",
       "contract A {}\nerror E1();\r", "contract A {}\nerror E2();\n",
       std::nullopt},
      {"a NUL byte refuses", "contract A {}\n",
       std::string("contract A {}\nerror E1();") + '\0' + "\n",
       "contract A {}\nerror E2();\n", std::nullopt},
  };
  RunMerges("contracts/Vault.sol", cases);
}

TEST(SolidityValidate, ReportsNewDuplicatesWithTheirContainer) {
  // Function f occurs once in the base and in both sides, which add just one error each. A second
  // f in the merged text can therefore be blamed on the merge and not on its inputs.
  const std::string base = "contract A {\n    function f() external {}\n}\n";
  const std::string ours = base + "error E1();\n";
  const std::string theirs = base + "error E2();\n";
  // The merged text is written by hand to stand for a bad merge. It also leaves out E1 and E2, and
  // so does the overload case below, which still passes: the verdict there turns on repeated
  // declarations, not on whether both additions survived.
  Verdict v = ValidateMerged("a.sol", base, ours, theirs,
                             "contract A {\n    function f() external {}\n"
                             "    function f() external {}\n}\n");
  EXPECT_FALSE(v.ok);
  // The reason gives the language and then the key with its container, so a reader can find the
  // repeated member among several contracts. With f(uint) as the second function the key would be
  // "fn:f(uint256)", which differs from "fn:f()".
  EXPECT_EQ(v.reason, "solidity: duplicate declaration \"type:A::fn:f()\"");
  // Overloads are different declarations.
  EXPECT_TRUE(ValidateMerged("a.sol", base, ours, theirs,
                             "contract A {\n    function f() external {}\n"
                             "    function f(uint) external {}\n}\n")
                  .ok);
  // With the brace left open there are no declarations to count, so the reason speaks of syntax
  // and names no key.
  Verdict lex = ValidateMerged("a.sol", base, ours, theirs, "contract A {\n");
  EXPECT_EQ(lex.reason,
            "solidity: merged output has syntax or unbalanced delimiter error");
}

TEST(SolidityMerge, DeepNestingRefusesQuickly) {
  // One hundred thousand nested parentheses, balanced so that the text is not turned down for a
  // missing closer. Code that recursed once per level could run out of stack here, and code that
  // rescanned the rest at each level would take quadratic time.
  std::string deep = "contract A {\n    function f() external {" +
                     std::string(100000, '(') + std::string(100000, ')') +
                     "}\n}\n";
  // CPU time of this thread is measured instead of elapsed time, so a busy machine doesn't make
  // the test fail. The clock starts once and covers both halves of the test.
  auto start = testutil::ThreadCpuTime();
  // The other side merely appends an error, so its edit does not touch the nested function. The
  // expected answer is still a refusal, not a merged text.
  EXPECT_EQ(TryAutoMerge("a.sol", "contract A {}\n", deep,
                         "contract A {}\nerror E();\n"),
            std::nullopt);
  // Braces in one long expression: each is read once as none of a block.
  std::string sum =
      "contract A {\n    function f() external {\n        uint x = 0";
  // Each "{" here follows a "(", and CodeBlock stops at that token with false, because a head may
  // hold just words, dots and closed groups. The cost per brace is thus constant. A walk back to
  // the start of the statement would pass about n earlier terms for the n-th brace, some 800
  // million steps for 40000 of them.
  for (int i = 0; i < 40000; ++i) sum += " + g({a: 1})";
  sum += ";\n    }\n}\n";
  // Unlike the first half, this text must be accepted: braces that hold named call arguments are
  // not blocks, and x is declared once.
  EXPECT_TRUE(ValidateMerged("a.sol", sum, sum + "error E();\n",
                             sum + "error F();\n",
                             sum + "error E();\nerror F();\n")
                  .ok);
  // The limit is far above what linear work on these sizes needs, yet low enough to catch
  // quadratic scanning.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(2));
}

// Both sides add a member of one name to one struct or enum at different
// places: the compiler rejects the name declared twice, so both roads
// refuse.
TEST(SolidityValidate, CountsStructAndEnumMembers) {
  // The mapping member checks the depth count in AddMemberNames: "address" and "uint" lie inside
  // parentheses and are passed over, so the last word at depth 0 before the ";" is "b". The last
  // enum value has no comma after it, which is why one case below inserts ",K" with the comma in
  // front.
  const std::string base =
      "pragma solidity ^0.8.0;\n\nstruct S {\n    uint a;\n"
      "    mapping(address => uint) b;\n}\n\nenum E {\n    A,\n    B\n}\n";
  using testing_refusals::InsertAfter;
  // The insertions are on different lines, so a merge by lines would take both. For the enum the
  // result reads A, K, B, K, and the first word after each comma gives "member:K" twice. In the
  // last case the symbols are "type:S::member:k" and "type:T::member:k", so the owner in the
  // symbol keeps equal names in two structs apart.
  testing_refusals::ExpectRefusals(
      "a.sol",
      {
          {"a struct member of one name after a and after b", base,
           InsertAfter(base, "    uint a;\n", "    uint k;\n"),
           InsertAfter(base, "address => uint) b;\n", "    address k;\n"),
           "solidity: duplicate declaration \"type:S::member:k\""},
          {"an enum value of one name after A and after B", base,
           InsertAfter(base, "    A,\n", "    K,\n"),
           InsertAfter(base, "    B\n", "    ,K\n"),
           "solidity: duplicate declaration \"type:E::member:K\""},
          {"members of one name in two structs", base,
           InsertAfter(base, "    uint a;\n", "    uint k;\n"),
           base + "\nstruct T {\n    uint k;\n}\n", ""},
      });
}

// Both sides give one name to declarations of two kinds in one contract (a
// function and an event, a state variable or a modifier) or to two errors:
// solc rejects the
// identifier declared twice, so both roads refuse, the structural merge of
// two additions in one gap included; overloads of a function or an event
// are legal.
TEST(SolidityValidate, CountsNamesAcrossDeclarationKinds) {
  // One contract with a variable and two functions gives three separate places to insert at, so
  // the two sides' additions don't overlap in the table below.
  const std::string base =
      "pragma solidity ^0.8.0;\n\ncontract C {\n    uint a;\n\n"
      "    function f() public {}\n\n    function g() public {}\n}\n";
  using testing_refusals::InsertAfter;
  // Counting full keys would miss these clashes: "event:Paid(uint256)" and "fn:Paid()" differ, as
  // do "error:Late()" and "error:Late(uint256)". The reasons therefore name an "ident:" entry,
  // which holds the bare name within its contract. Functions h(uint256) and h(string), and
  // likewise the two events E, share a name but must pass, so repeats within those two kinds don't
  // count against it.
  testing_refusals::ExpectRefusals(
      "c.sol",
      {
          {"an event and a function of one name", base,
           InsertAfter(base, "uint a;\n", "    event Paid(uint x);\n"),
           InsertAfter(base, "function g() public {}\n",
                       "\n    function Paid() public {}\n"),
           "solidity: duplicate declaration \"type:C::ident:Paid\""},
          {"a state variable and a function of one name", base,
           InsertAfter(base, "uint a;\n", "    uint total;\n"),
           InsertAfter(base, "function g() public {}\n",
                       "\n    function total() public {}\n"),
           "solidity: duplicate declaration \"type:C::ident:total\""},
          {"a modifier and a function of one name", base,
           InsertAfter(base, "function f() public {}\n",
                       "\n    modifier only() {\n        _;\n    }\n"),
           InsertAfter(base, "function g() public {}\n",
                       "\n    function only() public {}\n"),
           "solidity: duplicate declaration \"type:C::ident:only\""},
          {"two errors of one name, which do not overload", base,
           InsertAfter(base, "uint a;\n", "    error Late();\n"),
           InsertAfter(base, "function g() public {}\n",
                       "\n    error Late(uint due);\n"),
           "solidity: duplicate declaration \"type:C::ident:Late\""},
          {"overloads of a function and of an event", base,
           InsertAfter(
               base, "uint a;\n",
               "    event E(uint x);\n\n    function h(uint x) public {}\n"),
           InsertAfter(base, "function g() public {}\n",
                       "\n    event E(string s);\n\n"
                       "    function h(string memory s) public {}\n"),
           ""},
      });
  // Both additions in one gap: the structural merge writes neither twice.
  EXPECT_EQ(TryAutoMerge("c.sol", base,
                         InsertAfter(base, "function g() public {}\n",
                                     "\n    event Paid(uint x);\n"),
                         InsertAfter(base, "function g() public {}\n",
                                     "\n    function Paid() public {}\n")),
            std::nullopt);
}

// Both sides add one parameter to one function's or event's list at
// different places: solc rejects the identifier declared twice, so both roads
// refuse; unnamed parameters of one type and indexed ones of two names are
// legal.
TEST(SolidityValidate, CountsTheParametersOfEachFunction) {
  // Every parameter stands on a line of its own, which lets each side insert one at a different
  // line of the same list. The event's "indexed" and the function's "memory" check that such words
  // aren't taken for names.
  const std::string base =
      "pragma solidity ^0.8.0;\n\ncontract C {\n    event E(\n"
      "        address indexed from,\n        uint256 v\n    );\n\n"
      "    function f(\n        uint256 a,\n        string memory b\n"
      "    ) public pure returns (uint256) {\n        return a;\n    }\n}\n";
  using testing_refusals::InsertAfter;
  // The first merged list is "bytes calldata c, uint256 a, uint256 c, string memory b".
  // ParameterToken takes the last word before each comma as the name, so c is bound twice although
  // its types differ. In the legal case "uint256" stands alone and counts as a type, and in
  // "uint256[] memory" the last word is a data location, so neither binds a name.
  testing_refusals::ExpectRefusals(
      "C.sol",
      {
          {"a function's parameter after a and before it", base,
           InsertAfter(base, "        uint256 a,\n", "        uint256 c,\n"),
           InsertAfter(base, "function f(\n", "        bytes calldata c,\n"),
           "solidity: duplicate parameter \"c\""},
          {"an event's parameter after from and before it", base,
           InsertAfter(base, "indexed from,\n", "        uint256 w,\n"),
           InsertAfter(base, "event E(\n", "        address indexed w,\n"),
           "solidity: duplicate parameter \"w\""},
          {"unnamed parameters of one type, and indexed ones", base,
           InsertAfter(base, "        uint256 a,\n",
                       "        uint256,\n        uint256[] memory,\n"),
           InsertAfter(base, "function f(\n", "        uint256,\n"), ""},
      });
}

}  // namespace solidity_test
// Both sides import one name at different places: solc rejects the
// identifier already declared, so both roads refuse; two names are legal.
TEST(SolidityValidate, CountsTheNamesImportsBind) {
  // Two imports on adjacent lines offer two places to insert: between them and after them.
  const std::string base =
      "pragma solidity ^0.8.0;\n\nimport {A} from \"./A.sol\";\n"
      "import {B} from \"./B.sol\";\n\ncontract C {}\n";
  using testing_refusals::InsertAfter;
  // The entry is formed from the name bound in this file, not from the path: X from "./X.sol" and
  // X from "./Y.sol" both give "import:X". For a whole unit the alias after "as" is the bound
  // name, hence "import:L".
  testing_refusals::ExpectRefusals(
      "c.sol",
      {
          {"one symbol from two files", base,
           InsertAfter(base, "./A.sol\";\n", "import {X} from \"./X.sol\";\n"),
           InsertAfter(base, "./B.sol\";\n", "import {X} from \"./Y.sol\";\n"),
           "solidity: duplicate declaration \"import:X\""},
          {"one unit alias twice", base,
           InsertAfter(base, "./A.sol\";\n", "import \"./X.sol\" as L;\n"),
           InsertAfter(base, "./B.sol\";\n", "import \"./Y.sol\" as L;\n"),
           "solidity: duplicate declaration \"import:L\""},
          {"two symbols", base,
           InsertAfter(base, "./A.sol\";\n", "import {X} from \"./X.sol\";\n"),
           InsertAfter(base, "./B.sol\";\n", "import {Y} from \"./Y.sol\";\n"),
           ""},
      });
}

// Both sides declare one local in one block at different places: a
// function's body (a data location's local too), a loop's, an unchecked
// block's: the compiler rejects the identifier already declared, so both
// roads refuse; sibling blocks, two functions' bodies, a loop's header
// and two assembly blocks are scopes apart.
TEST(SolidityValidate, CountsTheLocalsOfEachBlock) {
  // The base holds one block of each kind under test: a function body, a loop body and an
  // unchecked block. It also has lines that must not be read as declarations. "return sum;" has
  // the shape of a type and a name before ";", and is ruled out because NotALocal lists "return";
  // "total += sum;" fails because no name follows the first word.
  const std::string base =
      "pragma solidity ^0.8.0;\n\ncontract C {\n    uint total;\n\n"
      "    function f(uint[] memory xs) public returns (uint) {\n"
      "        uint sum = 0;\n"
      "        for (uint i = 0; i < xs.length; i++) {\n"
      "            sum += xs[i];\n        }\n        unchecked {\n"
      "            total += sum;\n        }\n        return sum;\n    }\n\n"
      "    function g() public pure returns (uint) {\n        uint a = 1;\n"
      "        return a;\n    }\n}\n";
  using testing_refusals::InsertAfter;
  // DeclaresLocal steps over array marks and a data location, so "string memory s =" and "uint[]
  // memory s;" both declare s in the function body. The loop variable k is declared in the "for"
  // header and not as a statement of the body, so a later "uint k" is legal. For the assembly
  // blocks CodeBlock walks back from the brace, finds "assembly", which is not among its heads,
  // and then a ";" or "}" that ends the walk with false, so the two q are not counted.
  testing_refusals::ExpectRefusals(
      "c.sol",
      {
          {"two locals of one function's body", base,
           InsertAfter(base, "uint sum = 0;\n",
                       "        uint count = xs.length;\n"),
           InsertAfter(base, "total += sum;\n        }\n",
                       "        bool count = true;\n"),
           "solidity: duplicate local \"count\""},
          {"two locals with data locations", base,
           InsertAfter(base, "uint sum = 0;\n",
                       "        string memory s = \"a\";\n"),
           InsertAfter(base, "total += sum;\n        }\n",
                       "        uint[] memory s;\n"),
           "solidity: duplicate local \"s\""},
          {"two locals of a loop's body", base,
           InsertAfter(base, "i++) {\n", "            uint v = xs[i];\n"),
           InsertAfter(base, "sum += xs[i];\n", "            uint v = 0;\n"),
           "solidity: duplicate local \"v\""},
          {"two locals of an unchecked block", base,
           InsertAfter(base, "unchecked {\n", "            uint w = 1;\n"),
           InsertAfter(base, "total += sum;\n", "            uint w = 2;\n"),
           "solidity: duplicate local \"w\""},
          {"one name in sibling blocks", base,
           InsertAfter(base, "i++) {\n", "            uint v = xs[i];\n"),
           InsertAfter(base, "unchecked {\n", "            uint v = sum;\n"),
           ""},
          {"one name in two functions' bodies", base,
           InsertAfter(base, "uint sum = 0;\n", "        uint z = 1;\n"),
           InsertAfter(base, "uint a = 1;\n", "        uint z = 2;\n"), ""},
          {"a loop's variable and a local after the loop", base,
           InsertAfter(base, "uint sum = 0;\n",
                       "        for (uint k = 0; k < 2; k++) {\n"
                       "            sum += k;\n        }\n"),
           InsertAfter(base, "total += sum;\n        }\n",
                       "        uint k = 3;\n"),
           ""},
          {"one name in two assembly blocks", base,
           InsertAfter(base, "uint sum = 0;\n",
                       "        assembly {\n            let q := 1\n"
                       "        }\n"),
           InsertAfter(base, "total += sum;\n        }\n",
                       "        assembly {\n            let q := 2\n"
                       "        }\n"),
           ""},
      });
}

}  // namespace vn::merge::brace
