// The vn entry point: hands the arguments and standard streams to the runner.
#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h" || a == "help") {
      std::fputs("vn is the command-line client of Vornwell.\n\nUsage:\n  vn [command]\n", stdout);
      return 0;
    }
  }
  std::fputs("vn is the command-line client of Vornwell.\n\nUsage:\n  vn [command]\n", stdout);
  return 0;
}
