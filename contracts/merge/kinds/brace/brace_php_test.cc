/*
 * Pins how PHP sources are cut into keyed declarations, merged and validated, with small PHP
 * programs held as string literals. The first tests check the keys alone, since a wrong key would
 * pair or separate the wrong declarations in a merge. The merge tests then compare whole output
 * texts to the byte, or expect a refusal. The validation tests expect an exact reason, such as a
 * duplicate key or a parameter named twice. The tests share just constant text and a helper that
 * wraps class members, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/kinds/brace/brace_langs_testing.h"
#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge::brace {
namespace php_test {

using testing_keys::Keys;
using testing_keys::MergeCase;
using testing_keys::RunMerges;

// Keys come in source order, with a container's members after it under its own key and "::". Type
// and function names are lowered, so "INTERFACE Shape" gives type:shape and Make gives fn:make,
// while LIMIT, $cache and Hearts keep their case. A function is a leaf, so the "static $x" inside
// ref() yields no key.
TEST(PHPKeys, NameDeclarationsAndMembers) {
  struct Case {
    // A statement that declares several names takes the first one. For "const A = 1, B = 2;" the
    // recogniser stops at the first "=" and walks back to A, which is also how "const int LIMIT =
    // 10" gives LIMIT and not int. "private $a, $b;" is keyed by its first "$" name.
    std::string src;
    // A trait use is keyed by its whole normalised statement, closing ";" or block included, so
    // changing its adaptation block also changes its key.
    std::vector<std::string> want;
  } cases[] = {
      {"<?php\nfinal class Foo extends Bar implements Baz {\n"
       "    use LoggerTrait;\n"
       "    use A, B { A::x insteadof B; }\n"
       "    public const int LIMIT = 10;\n"
       "    const A = 1, B = 2;\n"
       "    private ?array $cache = null;\n"
       "    private $a, $b;\n"
       "    var $y;\n"
       "    #[Attr(1)] public static function Make(): static { return new "
       "static(); }\n"
       "    abstract public function run(int $x): void;\n"
       "}\n",
       {"type:foo", "type:foo::trait_use:LoggerTrait;",
        "type:foo::trait_use:A,B{A::x insteadof B;}", "type:foo::const:LIMIT",
        "type:foo::const:A", "type:foo::prop:$cache", "type:foo::prop:$a",
        "type:foo::prop:$y", "type:foo::fn:make", "type:foo::fn:run"}},
      {"<?php\nenum Suit: string {\n    case Hearts = 'H';\n    case Spades "
       "= 'S';\n    public function color(): string { return 'Red'; }\n}\n"
       "INTERFACE Shape { Function area(): float; }\n"
       "trait T { }\n"
       "function &ref() { static $x; return $x; }\n"
       "const VERSION = '1.0';\n",
       {"type:suit", "type:suit::case:Hearts", "type:suit::case:Spades",
        "type:suit::fn:color", "type:shape", "type:shape::fn:area", "type:t",
        "fn:ref", "const:VERSION"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(".php", c.src), c.want) << c.src;
}

// At the top level a statement needs a recognised keyword and a name: "$x = 1;" reaches the
// property rule, which takes nothing outside a container, and the closure has "(" where the
// function's name should stand.
TEST(PHPKeys, RefusesCodeThatDeclaresNothing) {
  for (std::string_view src : {
           "<?php\necho 'x';\n",                     // top-level code
           "<?php\n$x = 1;\n",                       // likewise
           "<?php\nfunction () {};\n",               // a closure
           "<?php\nnamespace A {\nclass B {}\n}\n",  // a braced namespace
           "class A {}\n",                           // no open tag
           "<?php\nclass A {}\n?>\n<p>html</p>\n",   // markup after the tag
       }) {
    // One statement that no rule takes fails the whole file, so the single "<fails>" stands in
    // place of all keys.
    EXPECT_EQ(Keys(".php", src), std::vector<std::string>{"<fails>"}) << src;
  }
  // A nested class or a property assigned before its name refuses the body.
  for (std::string_view src : {"<?php\nclass A { class B {} }\n",
                               "<?php\nclass A { public = $x; }\n"}) {
    // Here the class itself still gets its key, because its braces balance and its members are
    // read in a separate step. That step then fails: a class inside a container is refused, and in
    // "public = $x;" the "=" comes before any "$" name.
    EXPECT_EQ(Keys(".php", src),
              std::vector<std::string>({"type:a", "type:a::<body fails>"}))
        << src;
  }
}

// Ends with an empty line, so a declaration can follow directly. Merge cases that alter the use
// list spell the head out instead of using this constant.
const char kHead[] =
    "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n\n"
    "use App\\Util\\Clock;\nuse Psr\\Log\\LoggerInterface;\n\n";

// Adds no indentation or line break of its own: members must bring their four spaces and end with
// a newline, or the closing brace would land on the last member's line.
std::string Account(std::string_view members) {
  return std::string(kHead) + "final class Account\n{\n" +
         std::string(members) + "}\n";
}

// The two properties stand on adjacent lines on purpose, so that edits to both would touch in a
// merge by lines. No empty line follows deposit(), hence text appended to this starts with "\n".
const char kMembers[] =
    "    private int $balance = 0;\n    private ?string $owner = null;\n\n"
    "    public function deposit(int $amount): void\n    {\n"
    "        $this->balance += $amount;\n    }\n";

// Edits to different members combine even when their lines touch, while two different edits to one
// member, or to the namespace, refuse.
TEST(PHPMerge, MergesClassesMemberByMember) {
  // Each case holds a name, the base, the two sides and the expected text, where nullopt means a
  // refusal. When both sides add at the same place, the second side's addition comes first: a()
  // and b() come out as b(), a(), and g() and h() as h(), g(). Imports are checked by the name
  // they bind, so App\Util\Money and Vendor\Money refuse. In the attribute case each side leaves
  // #[Pure] above its new method and old() bare, and the merge must refuse.
  std::vector<MergeCase> cases = {
      {"both add different methods at the end of one class", Account(kMembers),
       Account(std::string(kMembers) +
               "\n    public function a(): int\n    {\n        return 1;\n"
               "    }\n"),
       Account(std::string(kMembers) + "\n    public function b(): void {}\n"),
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n"
       "\nuse App\\Util\\Clock;\nuse Psr\\Log\\LoggerInterface;\n"
       "\nfinal class Account\n{\n    private int $balance = 0;\n"
       "    private ?string $owner = null;\n\n    public function deposit(in"
       "t $amount): void\n    {\n        $this->balance += $amount;\n"
       "    }\n\n    public function b(): void {}\n"
       "\n    public function a(): int\n    {\n        return 1;\n"
       "    }\n}\n"},
      {"both edit different properties standing next to each other",
       Account(kMembers),
       Account("    private int $balance = 5;\n"
               "    private ?string $owner = null;\n\n"
               "    public function deposit(int $amount): void\n    {\n"
               "        $this->balance += $amount;\n    }\n"),
       Account("    private int $balance = 0;\n"
               "    private ?string $owner = 'me';\n\n"
               "    public function deposit(int $amount): void\n    {\n"
               "        $this->balance += $amount;\n    }\n"),
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n"
       "\nuse App\\Util\\Clock;\nuse Psr\\Log\\LoggerInterface;\n"
       "\nfinal class Account\n{\n    private int $balance = 5;\n"
       "    private ?string $owner = 'me';\n\n    public function deposit(in"
       "t $amount): void\n    {\n        $this->balance += $amount;\n"
       "    }\n}\n"},
      {"both extend the use list", Account(kMembers),
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n\n"
       "use App\\Util\\Clock;\nuse App\\Util\\Money;\n"
       "use Psr\\Log\\LoggerInterface;\n\nfinal class Account\n{\n" +
           std::string(kMembers) + "}\n",
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n\n"
       "use function App\\fmt;\nuse App\\Util\\Clock;\n"
       "use Psr\\Log\\LoggerInterface;\n\nfinal class Account\n{\n" +
           std::string(kMembers) + "}\n",
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n\n"
       "use function App\\fmt;\nuse App\\Util\\Clock;\n"
       "use App\\Util\\Money;\nuse Psr\\Log\\LoggerInterface;\n\n"
       "final class Account\n{\n" +
           std::string(kMembers) + "}\n"},
      {"two imports that bind one name refuse", Account(kMembers),
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n\n"
       "use App\\Util\\Clock;\nuse App\\Util\\Money;\n"
       "use Psr\\Log\\LoggerInterface;\n\nfinal class Account\n{\n" +
           std::string(kMembers) + "}\n",
       "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Model;\n\n"
       "use App\\Util\\Clock;\nuse Psr\\Log\\LoggerInterface;\n"
       "use Vendor\\Money;\n\nfinal class Account\n{\n" +
           std::string(kMembers) + "}\n",
       std::nullopt},
      {"a method changed differently on both sides", Account(kMembers),
       Account("    private int $balance = 0;\n"
               "    private ?string $owner = null;\n\n"
               "    public function deposit(int $amount): void\n    {\n"
               "        $this->balance += 2 * $amount;\n    }\n"),
       Account("    private int $balance = 0;\n"
               "    private ?string $owner = null;\n\n"
               "    public function deposit(int $amount): void\n    {\n"
               "        $this->balance += $amount + 1;\n    }\n"),
       std::nullopt},
      {"top-level code refuses",
       "<?php\n\nrequire 'a.php';\n\nfunction f() {}\n",
       "<?php\n\nrequire 'a.php';\n\nfunction f() {}\nfunction g() {}\n",
       "<?php\n\nrequire 'a.php';\n\nfunction f() {}\nfunction h() {}\n",
       std::nullopt},
      {"the namespace changed differently on both sides",
       "<?php\n\nnamespace A;\n\nfunction f() {}\n",
       "<?php\n\nnamespace B;\n\nfunction f() {}\nfunction g() {}\n",
       "<?php\n\nnamespace C;\n\nfunction f() {}\nfunction h() {}\n",
       std::nullopt},
      {"a closing tag stays the last line", "<?php\nfunction f() {}\n?>\n",
       "<?php\nfunction f() {}\nfunction g() {}\n?>\n",
       "<?php\nfunction f() {}\nfunction h() {}\n?>\n",
       "<?php\nfunction f() {}\nfunction h() {}\n"
       "function g() {}\n?>\n"},
      {"a CRLF base keeps its line ends", "<?php\r\nfunction f() {}\r\n",
       "<?php\r\nfunction f() {}\r\nfunction g() {}\r\n",
       "<?php\r\nfunction f() {}\r\nfunction h() {}\r\n",
       "<?php\r\nfunction f() {}\r\nfunction h() {}\r\n"
       "function g() {}\r\n"},
      {"a lone carriage return refuses", "<?php\nfunction f() {}\n",
       "<?php\nfunction f() {}\rfunction g() {}\n",
       "<?php\nfunction f() {}\nfunction h() {}\n", std::nullopt},
      {"a NUL byte refuses", "<?php\nfunction f() {}\n",
       std::string("<?php\nfunction f() {}\nfunction g() {}") + '\0' + "\n",
       "<?php\nfunction f() {}\nfunction h() {}\n", std::nullopt},
      {"both insert methods under an attribute",
       "<?php\n\nclass C {\n    #[Pure]\n    public function old() {\n"
       "        return 1;\n    }\n}\n",
       "<?php\n\nclass C {\n    #[Pure]\n    public function a() {\n"
       "        return 2;\n    }\n\n    public function old() {\n"
       "        return 1;\n    }\n}\n",
       "<?php\n\nclass C {\n    #[Pure]\n    public function b() {\n"
       "        return 3;\n    }\n\n    public function old() {\n"
       "        return 1;\n    }\n}\n",
       std::nullopt},
  };
  // The NUL case appends '\0' as a char, because a string built from a plain literal would end at
  // that byte and lose the input under test.
  RunMerges("src/Model/Account.php", cases);
}

// Hands the validator a finished merge result directly, so the check is tested apart from the
// merge that would produce one.
TEST(PHPValidate, ReportsNewDuplicatesCaseInsensitively) {
  const std::string base = "<?php\nclass A {\n    function f() {}\n}\n";
  const std::string ours = base + "function g() {}\n";
  const std::string theirs = base + "function h() {}\n";
  // f and F both lower to fn:f inside type:a. The base has that key once, so the second one is new
  // and is reported with the full path of the member.
  Verdict v = ValidateMerged("a.php", base, ours, theirs,
                             "<?php\nclass A {\n    function f() {}\n"
                             "    function F() {}\n}\n");
  EXPECT_EQ(v.reason, "php: duplicate declaration \"type:a::fn:f\"");
  // The sound result holds f, g and h once each. f lives under type:a and the others at the top
  // level, so no key repeats.
  EXPECT_TRUE(ValidateMerged("a.php", base, ours, theirs,
                             "<?php\nclass A {\n    function f() {}\n}\n"
                             "function g() {}\nfunction h() {}\n")
                  .ok);
}

// Guards against stack exhaustion and slow scans on extreme nesting.
TEST(PHPMerge, DeepNestingRefusesQuickly) {
  // The 100,000 opening brackets are all closed again, so depth is the sole oddity. One side
  // changes f and the other adds g, edits that would otherwise not collide.
  std::string deep = "<?php\nfunction f() { return " +
                     std::string(100000, '[') + std::string(100000, ']') +
                     "; }\n";
  // Measures the CPU time of this thread, not wall time, so a busy machine does not fail the
  // limit.
  auto start = testutil::ThreadCpuTime();
  EXPECT_EQ(TryAutoMerge("a.php", "<?php\nfunction f() {}\n", deep,
                         "<?php\nfunction f() {}\nfunction g() {}\n"),
            std::nullopt);
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(2));
}

// Both sides add one parameter to one function's or method's list at
// different places: PHP rejects the redefinition of the parameter, so both
// roads refuse; typed, promoted and variadic parameters of two names are
// legal.
TEST(PHPValidate, CountsTheParametersOfEachFunction) {
  // Both lists end in a trailing comma, so a line inserted after any parameter keeps the list well
  // formed. The types, visibility, "?" and "&" must all be passed over to reach each "$" name.
  const std::string base =
      "<?php\n\nfunction f(\n    int $a,\n    ?string $b = null,\n) {\n"
      "    return $a;\n}\n\nclass K\n{\n    public function __construct(\n"
      "        private readonly int $x,\n        array &$y,\n    ) {\n    "
      "}\n}\n";
  using testing_refusals::InsertAfter;
  // The last field is the expected reason, empty when the merge must be accepted. In the first
  // case the combined list reads $a, $c, $b, $c. The $z case gives the two parameters different
  // types, since the name alone decides.
  testing_refusals::ExpectRefusals(
      "a.php",
      {
          {"a function's parameter after a and after b", base,
           InsertAfter(base, "    int $a,\n", "    $c,\n"),
           InsertAfter(base, "$b = null,\n", "    int ...$c\n"),
           "php: duplicate parameter \"$c\""},
          {"a constructor's parameter after x and after y", base,
           InsertAfter(base, "int $x,\n", "        public int $z,\n"),
           InsertAfter(base, "&$y,\n", "        \\Foo\\Bar $z = null,\n"),
           "php: duplicate parameter \"$z\""},
          {"parameters of two names, typed alike", base,
           InsertAfter(base, "int $x,\n", "        protected int $z,\n"),
           InsertAfter(base, "&$y,\n", "        int ...$w,\n"), ""},
      });
}

}  // namespace php_test
// Both sides import one name at different places: PHP rejects the name
// already in use (php -l: "Cannot use Y\\D as D"), so both roads refuse; a
// class and a function of one name are legal.
TEST(PHPValidate, CountsTheNamesUsesBind) {
  // The line "use A\C;" separates the two insertion points, so the added imports do not touch and
  // a merge by lines could take both.
  const std::string base = "<?php\n\nuse A\\B;\nuse A\\C;\n\nclass K {}\n";
  using testing_refusals::InsertAfter;
  // An import's key joins its kind and the name it binds, and the kind is empty for a class: X\D
  // and Y\D both give import::d. A function import carries "function" in its key, so it does not
  // clash with a class of the same name.
  testing_refusals::ExpectRefusals(
      "k.php",
      {
          {"a class name from two namespaces", base,
           InsertAfter(base, "use A\\B;\n", "use X\\D;\n"),
           InsertAfter(base, "use A\\C;\n", "use Y\\D;\n"),
           "php: duplicate declaration \"import::d\""},
          {"a function name from two namespaces", base,
           InsertAfter(base, "use A\\B;\n", "use function X\\h;\n"),
           InsertAfter(base, "use A\\C;\n", "use function Y\\h;\n"),
           "php: duplicate declaration \"import:function:h\""},
          {"a class and a function of one name", base,
           InsertAfter(base, "use A\\B;\n", "use X\\D;\n"),
           InsertAfter(base, "use A\\C;\n", "use function Y\\D;\n"), ""},
      });
}

}  // namespace vn::merge::brace
