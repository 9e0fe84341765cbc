// A local layer's journal: streamed from a file of the input's bytes, and each
// record payload decoded and checked on its own.
#include <sys/mman.h>
#include <unistd.h>

#include "client/lazyfs/journal.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in = vn::fuzz::Bytes(data, size);
  if (auto rec = vn::lazyfs::DecodeWALPayload(in, "sha256:base"))
    (void)vn::lazyfs::ValidateRecordSet(rec->set);
  int fd = ::memfd_create("journal", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return 0;
  }
  vn::platform::File f(fd, "journal");
  (void)vn::lazyfs::StreamJournal(f, false, [](vn::lazyfs::JournalRecord& r) {
    return vn::lazyfs::ValidateRecordSet(r.set);
  });
  return 0;
}
