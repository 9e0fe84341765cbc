// Small helpers of the harness for the programs it starts: argument and
// environment lists, unique names, whole files and exit codes.
#ifndef VN_TESTING_E2E_CHILD_PROCESS_H_
#define VN_TESTING_E2E_CHILD_PROCESS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace vn::e2e::internal {

// The strings as a null-terminated array for exec; they must outlive it.
std::vector<char*> CStrings(const std::vector<std::string>& v);
// A name no other run of this process or another picks: the process id and
// a random number.
std::string UniqueName();
// The file's whole content; empty when it cannot be read.
std::string ReadWhole(const std::filesystem::path& p);
// A wait status as a shell reports it: the exit code, or 128 plus the signal.
int ToExitCode(int status);

}  // namespace vn::e2e::internal

#endif  // VN_TESTING_E2E_CHILD_PROCESS_H_
