/*
 * Runs Fortran texts through TryAutoMerge, which yields a merged text or nullopt, and through
 * ValidateMerged, whose reason is empty when it accepts. The shared texts give a module, a program
 * and a fixed-form file, and most rows derive the two sides by small substitutions or insertions.
 * The merge rows fix the exact output, including the order of additions, and the validation rows
 * fix the exact message with the scoped key of the name declared twice. The scope tests go through
 * ExpectRefusals with a base, two sides and a reason. The last test bounds the CPU time spent on
 * deeply nested input.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "contracts/merge/merge.h"
#include "contracts/merge/refusal_testing.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// One three-way merge. The path matters as much as the texts, because its extension selects free
// form (.f90) or fixed form (.f).
struct FortranCase {
  std::string name;
  std::string path;
  std::string base, ours, theirs;
  std::optional<std::string> want;  // nullopt: refused
};

// Replaces the first occurrence only, so the text to replace has to be unique or come first. When
// it does not occur, find gives npos and replace throws std::out_of_range, so a mistyped row fails
// loudly instead of testing an unchanged text.
std::string Sub(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Two top-level units, a module with a specification part and two subprograms, and a program with
// a comment above it. Rows find their place in it by exact text, such as "a = 1.0" or "call
// s(1.0)", so an edit here must keep those strings and their first positions.
const std::string kBase =
    "module geometry\n  use iso_c_binding\n  implicit none\n  integer :: n\n"
    "contains\n  subroutine s(a)\n    real :: a\n    a = 1.0\n"
    "  end subroutine s\n\n  function area(r) result(x)\n    real :: r, x\n"
    "    x = r * r\n  end function area\nend module geometry\n\n"
    "! the driver\nprogram main\n  use geometry\n  call s(1.0)\nend program "
    "main\n";

// The leading newline leaves a blank line between the base's last unit and the new one when this
// is appended.
const std::string kAddT = "\nsubroutine t\nend subroutine t\n";
const std::string kAddU = "\nsubroutine u\nend subroutine u\n";

// Fixed form: statements start after six blanks, and the "C" in column 1 makes the first line a
// comment.
const std::string kFixed =
    "C     two routines\n      subroutine a(x)\n      x = 1\n      end\n\n"
    "      subroutine b(y)\n      y = 2\n      end\n";

// A row with a text expects exactly that text. Where both sides add at the same place, theirs
// comes first: ours adds "use a", theirs adds "use b", and the result has b before a. Units added
// at the end follow the same order, kAddU before kAddT.
TEST(FortranMerge, MergesUsesUnitsAndModuleMembers) {
  // Uses compare without regard to case and spacing, so "use m" and "use  M" in one side are one
  // use twice and the row is refused, while a merged use keeps its own spelling, as "use  O"
  // shows. The changed module statement refuses a pair of added uses that the first row merges.
  // The NUL row gives the length 31, which is 12 + 1 + 1 + 16 + 1, because a string built from the
  // bare literal would end at the NUL.
  FortranCase cases[] = {
      {"both add uses inside one module: member by member", "geo.f90", kBase,
       Sub(kBase, "  use iso_c_binding\n", "  use iso_c_binding\n  use a\n"),
       Sub(kBase, "  use iso_c_binding\n", "  use iso_c_binding\n  use b\n"),
       Sub(kBase, "  use iso_c_binding\n",
           "  use iso_c_binding\n  use b\n  use a\n")},
      {"both edit different subprograms of one module and add units", "geo.f90",
       kBase, Sub(kBase, "a = 1.0", "a = 2.0") + kAddT,
       Sub(kBase, "x = r * r", "x = 2 * r * r") + kAddU,
       Sub(Sub(kBase, "a = 1.0", "a = 2.0"), "x = r * r", "x = 2 * r * r") +
           kAddU + kAddT},
      {"one unit changed differently on both sides", "geo.f90", kBase,
       Sub(kBase, "call s(1.0)", "call s(2.0)"),
       Sub(kBase, "call s(1.0)", "call s(3.0)"), std::nullopt},
      {"a module statement changed beyond case and spacing", "geo.f90", kBase,
       Sub(kBase, "module geometry\n  use iso_c_binding\n",
           "module geometry ! shapes\n  use iso_c_binding\n  use a\n"),
       Sub(kBase, "  use iso_c_binding\n", "  use iso_c_binding\n  use b\n"),
       std::nullopt},
      {"one side drops the contains part while the other edits the module",
       "geo.f90", kBase,
       Sub(kBase,
           kBase.substr(kBase.find("contains\n"),
                        kBase.find("end module") - kBase.find("contains\n")),
           "") +
           kAddT,
       Sub(kBase, "integer :: n", "integer :: m") + kAddU, std::nullopt},
      {"a statement outside every unit", "a.f90",
       "implicit none\n\nsubroutine a\nend subroutine a\n",
       "implicit none\n\nsubroutine a\nend subroutine a\n" + kAddT,
       "implicit none\n\nsubroutine a\nend subroutine a\n" + kAddU,
       std::nullopt},
      {"both add a use at the top", "a.f90",
       "use m\n\nsubroutine a\nend subroutine a\n",
       "use m\nuse n\n\nsubroutine a\nend subroutine a\n",
       "use m\nuse  O\n\nsubroutine a\nend subroutine a\n",
       "use m\nuse  O\nuse n\n\nsubroutine a\nend subroutine a\n"},
      {"the same use twice on one side", "a.f90",
       "use m\n\nsubroutine a\nend subroutine a\n",
       "use m\nuse  M\n\nsubroutine a\nend subroutine a\n",
       "use m\n\nsubroutine a\nend subroutine a\n" + kAddU, std::nullopt},
      {"fixed form: comment lines in column 1", "old.f", kFixed,
       Sub(kFixed, "x = 1", "x = 3") + "\n      subroutine c\n      end\n",
       Sub(kFixed, "y = 2", "y = 4") +
           "\nc     d\n      subroutine d\n      end\n",
       Sub(Sub(kFixed, "x = 1", "x = 3"), "y = 2", "y = 4") +
           "\nc     d\n      subroutine d\n      end\n"
           "\n      subroutine c\n      end\n"},
      {"both sides turn a CRLF base to LF", "a.f90",
       "subroutine a\r\nend subroutine a\r\n\r\nsubroutine b\r\nend subroutine "
       "b\r\n",
       "subroutine a\n  x = 1\nend subroutine a\n\nsubroutine b\nend "
       "subroutine b\n",
       "subroutine a\nend subroutine a\n\nsubroutine b\n  y = 1\nend "
       "subroutine b\n",
       "subroutine a\n  x = 1\nend subroutine a\n\nsubroutine b\n"
       "  y = 1\nend subroutine b\n"},
      {"a lone carriage return", "a.f90", "subroutine a\nend subroutine a\n",
       "subroutine a\rend subroutine a\n", "subroutine b\nend subroutine b\n",
       std::nullopt},
      {"a NUL", "a.f90", "subroutine a\nend subroutine a\n",
       std::string("subroutine a\0\nend subroutine a\n", 31),
       "subroutine b\nend subroutine b\n", std::nullopt},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the streamed name tells which row
  // it was.
  for (const FortranCase& c : cases) {
    EXPECT_EQ(TryAutoMerge(c.path, c.base, c.ours, c.theirs), c.want) << c.name;
  }
}

// Only the merged text and the path vary between rows; base, ours and theirs stay the same.
// Accepted rows may lack the units the sides added, so an empty reason here speaks of syntax and
// duplicates and not of lost additions.
TEST(FortranValidate, ReasonsAndLexerReadings) {
  // One message covers a missing end line, a string left open, a closing bracket too many and a
  // bracket never closed.
  const std::string syntax =
      "fortran: merged output has syntax or unbalanced block/delimiter error";
  // An empty reason means the text is accepted. "PROGRAM Main" closed by a bare "end" is reported
  // as program:main, so names are compared in lower case. The long accepted row holds forms that
  // could upset the block or bracket count: a continued call, a doubled quote, a do loop closed by
  // its label, a named do, else if, and a one-line where that takes no end.
  struct Case {
    std::string path;
    std::string merged;
    std::string reason;
  } cases[] = {
      {"g.f90",
       Sub(kBase, "  end function area\n",
           "  end function area\n\n  subroutine s\n  end subroutine s\n"),
       "fortran: duplicate program unit "
       "\"module:geometry::subroutine:s\""},
      {"g.f90", kBase + "\nPROGRAM Main\nend\n",
       "fortran: duplicate program unit \"program:main\""},
      {"g.f90", Sub(kBase, "end program main\n", ""), syntax},
      {"g.f90", Sub(kBase, "call s(1.0)", "print *, \"abc"), syntax},
      {"g.f90",
       Sub(kBase, "call s(1.0)",
           "call s(a, &\n    & b) ! note\n  s = 'it''s'\n  do 10 i = 1, n\n"
           "10 continue\n  outer: do i = 1, n\n  end do outer\n"
           "  if (x) then\n  else if (y) then\n  else\n  end if\n"
           "  where (m) a = 0\n  select case (k)\n  case (1)\n  end select\n"
           "  y = a**2 + 1.0d0"),
       ""},
      {"g.f90", Sub(kBase, "call s(1.0)", "call s(1.0))"), syntax},
      // Column-1 "c" lines are comments in fixed form only.
      {"g.f", "      subroutine a\nc     do\n      end\n", ""},
      {"g.f90", "subroutine a\ncall x(\nend subroutine a\n", syntax},
  };
  // These rows have no name, so a failure prints the merged text itself.
  for (const Case& c : cases) {
    EXPECT_EQ(
        ValidateMerged(c.path, kBase, kBase + kAddT, kBase + kAddU, c.merged)
            .reason,
        c.reason)
        << c.merged;
  }
}

// Both sides declare one name in one module's scope at different places:
// two variables, a variable and a subroutine, a derived type and a
// variable, a derived type's component twice. gfortran rejects the name
// declared twice, so both roads refuse;
// a derived type's component may share a module variable's name.
TEST(FortranValidate, CountsTheNamesOfAModulesScope) {
  // The lines the rows insert after, such as "integer :: n" and "end type point", lie apart in
  // this text, which keeps the two sides' additions from meeting at one place.
  const std::string base =
      "module geometry\n  implicit none\n  integer :: n\n"
      "  real, parameter :: pi = 3.14\n\n  type :: point\n    real :: x\n"
      "  end type point\ncontains\n  subroutine s(a)\n    real :: a\n"
      "    a = 1.0\n  end subroutine s\nend module geometry\n";
  using testing_refusals::InsertAfter;
  // Each side alone declares the name once, and only the two together declare it twice. Variables,
  // derived types and subroutines that clash across kinds are all reported under "value:", since
  // they share the module's one set of names. A component is counted under its type, as point%y,
  // which is why it does not meet a module variable y in the last row.
  testing_refusals::ExpectRefusals(
      "g.f90",
      {
          {"two variables of one name", base,
           InsertAfter(base, "integer :: n\n", "  integer :: count\n"),
           InsertAfter(base, "end type point\n", "  real :: total, count\n"),
           "fortran: duplicate program unit \"module:geometry::value:count\""},
          {"a variable and a subroutine of one name", base,
           InsertAfter(base, "integer :: n\n", "  logical :: reset\n"),
           InsertAfter(base, "end subroutine s\n",
                       "\n  subroutine reset\n  end subroutine reset\n"),
           "fortran: duplicate program unit \"module:geometry::value:reset\""},
          {"a derived type and a variable of one name", base,
           InsertAfter(base, "end type point\n",
                       "\n  type, public :: vec\n    real :: y\n"
                       "  end type vec\n"),
           InsertAfter(base, "integer :: n\n", "  integer :: vec\n"),
           "fortran: duplicate program unit \"module:geometry::value:vec\""},
          {"a component twice in one derived type", base,
           InsertAfter(base, "real :: x\n", "    real :: y\n"),
           InsertAfter(base, "type :: point\n", "    integer :: y\n"),
           "fortran: duplicate program unit "
           "\"module:geometry::value:point%y\""},
          {"a component and a variable of one name", base,
           InsertAfter(base, "real :: x\n", "    real :: y\n"),
           InsertAfter(base, "integer :: n\n", "  integer :: y\n"), ""},
      });
}

// Both sides declare one name in one procedure's scope at different places:
// two locals (with "::" or without), two internal subprograms, an internal
// subprogram and a local, a local of an internal subprogram or of a module
// procedure. gfortran rejects the symbol declared twice, so both roads
// refuse; two procedures' locals, and an internal subprogram's local named
// as its host's, are scopes apart.
TEST(FortranValidate, CountsTheNamesOfAProceduresScope) {
  // The procedure step has a dummy argument list, a local and an internal subprogram, and module m
  // has a function, so the rows can reach three levels of scope. The line "contains" occurs twice,
  // and the row that inserts after it expects the clash in step, which holds the first.
  const std::string base =
      "subroutine step(n, x)\n  integer, intent(in) :: n\n  real :: x(n)\n"
      "  integer :: i\n  do i = 1, n\n    x(i) = 0.0\n  end do\ncontains\n"
      "  subroutine reset(y)\n    real :: y\n    y = 0.0\n"
      "  end subroutine reset\nend subroutine step\n\nmodule m\ncontains\n"
      "  function f(a) result(r)\n    real :: a, r\n    r = a\n"
      "  end function f\nend module m\n";
  using testing_refusals::InsertAfter;
  // Starts with a blank line to follow another subprogram. The other side uses clear.substr(1) +
  // "\n", which moves that blank line to the end so the unit can precede one.
  const std::string clear = "\n  subroutine clear\n  end subroutine clear\n";
  // The reason spells the whole path of scopes, for example
  // subroutine:step::subroutine:reset::value:z for a local of the internal subprogram. Two locals
  // with the same name under different paths, such as w in step and w in f, therefore give an
  // empty reason. In the row without double colons, k is found in the list "k, l" and again after
  // "real*8".
  testing_refusals::ExpectRefusals(
      "s.f90",
      {
          {"two locals of one name", base,
           InsertAfter(base, "integer :: i\n", "  real :: tmp\n"),
           InsertAfter(base, "real :: x(n)\n", "  integer :: tmp\n"),
           "fortran: duplicate program unit "
           "\"subroutine:step::value:tmp\""},
          {"two locals declared without a double colon", base,
           InsertAfter(base, "integer :: i\n", "  integer k, l\n"),
           InsertAfter(base, "intent(in) :: n\n", "  real*8 k\n"),
           "fortran: duplicate program unit \"subroutine:step::value:k\""},
          {"two internal subprograms of one name", base,
           InsertAfter(base, "end subroutine reset\n", clear),
           InsertAfter(base, "contains\n", clear.substr(1) + "\n"),
           "fortran: duplicate program unit "
           "\"subroutine:step::value:clear\""},
          {"an internal subprogram named as a local", base,
           InsertAfter(base, "integer :: i\n", "  logical :: flag\n"),
           InsertAfter(base, "end subroutine reset\n",
                       "\n  logical function flag()\n    flag = .true.\n"
                       "  end function flag\n"),
           "fortran: duplicate program unit "
           "\"subroutine:step::value:flag\""},
          {"two locals of an internal subprogram", base,
           InsertAfter(base, "real :: y\n", "    real :: z\n"),
           InsertAfter(base, "subroutine reset(y)\n", "    integer :: z\n"),
           "fortran: duplicate program unit "
           "\"subroutine:step::subroutine:reset::value:z\""},
          {"two locals of a module procedure", base,
           InsertAfter(base, "real :: a, r\n", "    real :: t\n"),
           InsertAfter(base, "result(r)\n", "    integer :: t\n"),
           "fortran: duplicate program unit "
           "\"module:m::function:f::value:t\""},
          {"one local name in two procedures", base,
           InsertAfter(base, "integer :: i\n", "  real :: w\n"),
           InsertAfter(base, "real :: a, r\n", "    real :: w\n"), ""},
          {"an internal subprogram's local named as its host's", base,
           InsertAfter(base, "real :: y\n", "    integer :: q\n"),
           InsertAfter(base, "integer :: i\n", "  integer :: q\n"), ""},
      });
}

// A module's body is read from its file's lines where they read it as the
// body alone would be read; where a bracket stays open across its header,
// its contains line or its end, or a use follows the contains line, the
// body does not read alone, and both sides' additions to it are refused.
TEST(FortranMerge, ModuleBodiesReadInPlaceAnswerAsReadAlone) {
  // These units carry no blank lines of their own, yet the expected text of the plain row has one
  // before each of them, so the merge supplies the separation.
  const std::string addB = "  subroutine b\n  end subroutine b\n";
  const std::string addC = "  subroutine c\n  end subroutine c\n";
  const std::string tail = "  subroutine a\n  end subroutine a\nend module m\n";
  // Puts the unit right before the module's end line, so both sides add at the same place. In the
  // row whose bracket closes after the end line, the unit lands inside the open bracket.
  auto add = [&](const std::string& base, const std::string& unit) {
    return Sub(base, "end module m\n", unit + "end module m\n");
  };
  const std::string plain = "module m\n  integer :: n\ncontains\n" + tail;
  // The brackets in the refused rows all close somewhere in the file, so a count over the whole
  // file finds nothing wrong; only the module's body on its own is uneven.
  struct Case {
    std::string name, base;
    std::optional<std::string> want;
  } cases[] = {
      {"a plain body", plain,
       "module m\n  integer :: n\ncontains\n  subroutine a\n"
       "  end subroutine a\n\n  subroutine c\n  end subroutine c\n\n"
       "  subroutine b\n  end subroutine b\nend module m\n"},
      {"a bracket open across the header", "module m (\n)\ncontains\n" + tail,
       std::nullopt},
      {"a bracket open across the contains line",
       "module m\n  x = f(\ncontains\n  )\n" + tail, std::nullopt},
      {"a bracket open across the end line",
       "module m\ncontains\n  subroutine a\n  end subroutine a\n  x = f(\n"
       "end module m\n)\n",
       std::nullopt},
      {"a use after the contains line", "module m\ncontains\n  use x\n" + tail,
       std::nullopt},
  };
  // Ours adds b and theirs adds c, so the plain row expects c before b.
  for (const Case& c : cases) {
    EXPECT_EQ(
        TryAutoMerge("m.f90", c.base, add(c.base, addB), add(c.base, addC)),
        c.want)
        << c.name;
  }
  // The duplicate count reads the module's subprograms the same way.
  EXPECT_EQ(ValidateMerged("m.f90", plain, add(plain, addB), add(plain, addC),
                           add(plain, "  subroutine a\n  end subroutine a\n"))
                .reason,
            "fortran: duplicate program unit \"module:m::subroutine:a\"");
}

// Two shapes of depth are tried, 100000 open brackets on one line and 20000 open do blocks.
// Neither is ever closed, and the result has to be a refusal, not a crash or a long run.
TEST(FortranMerge, DeepNestingRefusesQuickly) {
  // CPU time of this thread, not wall time, so a busy machine does not fail the test.
  auto start = testutil::ThreadCpuTime();
  std::string deep = "program p\n  x = " + std::string(100000, '(') + "\n";
  EXPECT_EQ(TryAutoMerge("a.f90", deep, deep + "1", deep + "2"), std::nullopt);
  std::string blocks = "program p\n";
  for (int i = 0; i < 20000; ++i) blocks += "do\n";
  EXPECT_EQ(TryAutoMerge("a.f90", blocks, blocks + "x", blocks + "y"),
            std::nullopt);
  // The bound covers both merges together. Work that grew with the square of the bracket depth
  // would take about 10^10 steps and exceed it.
  EXPECT_LT(testutil::ThreadCpuTime() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vn::merge
