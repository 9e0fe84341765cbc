// Writing a text to a file whole, byte for byte: the files the oracle reads
// and the texts of a merge the corpus keeps for a look.
#ifndef VN_TESTING_MERGECORPUS_WHOLE_FILE_H_
#define VN_TESTING_MERGECORPUS_WHOLE_FILE_H_

#include <fstream>
#include <string>
#include <string_view>

namespace vn::mergecorpus {

inline void WriteWhole(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace vn::mergecorpus

#endif  // VN_TESTING_MERGECORPUS_WHOLE_FILE_H_
