// `vn sync` end to end where the local and the landed side each bind one
// name at different places of one scope the language counts once (a
// Haskell where block, a Fortran subroutine's, a Dart function's or a
// Solidity function's locals, a Haskell or Fortran file whose base its reader
// does not take, so that no name of it can be counted): the line merge joins
// them cleanly, the language rejects the name bound twice (or the validator
// cannot count the names), so the sync refuses those files as conflicts and
// leaves them as they stand.
#include <gtest/gtest.h>

#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

class SyncLocalsTest : public WorkspaceFixture {};

TEST_F(SyncLocalsTest, ANameBothSidesBindInOneScopeConflicts) {
  const std::string hs = "a = 1\n\nb = f (\n\nd = 4\n";
  const std::string f90 =
      "subroutine a\nend subroutine a\n\nsubroutine b\n  x = f(\n"
      "end subroutine b\n";
  const std::string where =
      "f :: Int -> Int\nf x = g x\n  where\n    g _ = h\n    h = 2\n";
  const std::string step =
      "subroutine step(n)\n  integer, intent(in) :: n\n  integer :: i\n"
      "  i = n\nend subroutine step\n";
  const std::string dart =
      "int f(int x) {\n  var total = x;\n  g();\n  return total;\n}\n";
  const std::string sol =
      "pragma solidity ^0.8.0;\n\ncontract C {\n"
      "    function f(uint x) public pure returns (uint) {\n"
      "        uint sum = x;\n        sum += 1;\n        return sum;\n"
      "    }\n}\n";
  struct Case {
    std::string file, base, local, remote;
  } cases[] = {
      {"f.dart", dart, After(dart, "var total = x;\n", "  int count = 0;\n"),
       After(dart, "g();\n", "  final count = 1;\n")},
      {"C.sol", sol, After(sol, "uint sum = x;\n", "        uint n = 1;\n"),
       After(sol, "sum += 1;\n", "        bool n = true;\n")},
      {"step.f90", step, After(step, "integer :: i\n", "  real :: tmp\n"),
       After(step, ":: n\n", "  integer :: tmp\n")},
      {"Where.hs", where, After(where, "g _ = h\n", "    m = 1\n"),
       After(where, "h = 2\n", "    m = 2\n")},
      {"Broken.hs", hs, After(Mend(hs, "f (", "f ()"), "a = 1\n", "\nc = 3\n"),
       hs + "\nc = 30\n"},
      {"broken.f90", f90,
       After(Mend(f90, "f(", "f()"), "end subroutine a\n",
             "\nsubroutine c\nend subroutine c\n"),
       f90 + "\nsubroutine c\n  call x()\nend subroutine c\n"},
  };
  ExpectSyncConflicts(cases);
}

}  // namespace
}  // namespace vn::e2e
