/*
 * Feeds CappedBuffer with texts built so that known parts land in the head, the dropped middle or
 * the tail, then checks what String gives back. The piece sizes vary because a write may split a
 * line, cross from the head into the ring or exceed the whole ring.
 */
#include "cli/internal/checkexec/capped_log.h"

#include <gtest/gtest.h>

namespace vn::checkexec {
namespace {

constexpr size_t kHead = CappedBuffer::kHeadBytes;
constexpr size_t kTail = CappedBuffer::kTailBytes;

// The pattern holds no newline, so it yields no excerpts, and ring bytes put back in the wrong
// order would show.
std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i + seed) % 26);
  return s;
}

TEST(CappedBuffer, KeepsUpToOneMebibyteWholeAndCutsTheMiddleBeyond) {
  struct Case {
    size_t total;
    size_t piece;  // size of each write
  };
  // The totals are a log within the head, exactly 1 MiB, one byte more (1 byte omitted), and 6 MiB
  // in writes larger than the ring (5242880 bytes omitted).
  for (const Case c : {Case{1000, 1000}, Case{kHead + kTail, 4096},
                       Case{kHead + kTail + 1, 7777},
                       Case{3 * (2u << 20), 2u << 20}}) {
    SCOPED_TRACE(c.total);
    const std::string all = Pattern(c.total, 3);
    CappedBuffer b;
    for (size_t at = 0; at < all.size(); at += c.piece) {
      b.Write(std::string_view(all).substr(at, c.piece));
    }
    if (c.total <= kHead + kTail) {
      EXPECT_EQ(b.String(), all);
      continue;
    }
    const size_t omitted = c.total - kHead - kTail;
    EXPECT_EQ(b.String(), all.substr(0, kHead) + "\n[check log truncated: " +
                              std::to_string(omitted) + " bytes omitted]\n" +
                              all.substr(all.size() - kTail));
  }
}

TEST(CappedBuffer, FailureLinesOfTheDroppedMiddleAreKeptWithEightFollowers) {
  // With the 15 bytes of head_fail before it, this run puts the failure line at byte 40016, past
  // the 32768 of the head.
  std::string log(40000, 'x');
  log += "\n--- FAIL: TestX (0.01s)\n";
  for (int i = 0; i < 20; ++i) log += "line " + std::to_string(i) + "\n";
  // A failure line in the head is no excerpt; one in the kept tail is not
  // repeated.
  std::string head_fail = "panic: in head\n";
  // These 3 MiB push the TestX lines out of the ring, while the FAIL line after them stays in the
  // kept tail.
  std::string text = head_fail + log + std::string(3u << 20, 'y') +
                     "\nFAIL\tpkg 0.1s\nend\n";
  CappedBuffer b;
  for (size_t at = 0; at < text.size(); at += 65536) {
    b.Write(std::string_view(text).substr(at, 65536));
  }
  const std::string out = b.String();
  std::string block = "[captured failure lines from omitted log]\n--- FAIL: TestX (0.01s)\n";
  for (int i = 0; i < 8; ++i) block += "line " + std::to_string(i) + "\n";
  block += "[end captured failure lines]\n";
  EXPECT_NE(out.find(block), std::string::npos);
  EXPECT_EQ(out.find("line 8\n"), std::string::npos);
  EXPECT_EQ(out.find("FAIL\tpkg"), out.rfind("FAIL\tpkg")) << "tail line once";
}

TEST(CappedBuffer, SplitLinesAreKeptUpToTheirFirst4096Bytes) {
  auto excerpt_of = [](size_t piece) {
    std::string line = "panic: " + std::string(10000, 'p') + "\n";
    std::string text = std::string(kHead, 'h') + line +
                       std::string(kTail + 10, 'z');
    CappedBuffer b;
    // The head is filled exactly, so the panic line starts at offset 0 of what goes to the ring.
    b.Write(std::string_view(text).substr(0, kHead));
    for (size_t at = kHead; at < kHead + line.size(); at += piece) {
      b.Write(std::string_view(text).substr(
          at, std::min(piece, kHead + line.size() - at)));
    }
    b.Write(std::string_view(text).substr(kHead + line.size()));
    const std::string out = b.String();
    size_t start = out.find("[captured failure lines from omitted log]\n");
    size_t end = out.find("[end captured failure lines]\n");
    if (start == std::string::npos || end == std::string::npos) return size_t{0};
    // 42 is the length of the opening marker with its newline.
    return end - start - 42;
  };
  // In pieces of 100 the line is cut to 4096 bytes and given a newline; in a single piece it is
  // kept whole, 7 + 10000 + 1 bytes.
  EXPECT_EQ(excerpt_of(100), 4096u + 1);
  EXPECT_EQ(excerpt_of(20000), 10008u);
}

TEST(CappedBuffer, ExcerptBudgetStopsAtTheLineThatWouldPassIt) {
  std::string middle;
  for (int i = 0; middle.size() < 70 * 1024; ++i) {
    middle += "--- FAIL: T" + std::to_string(i) + std::string(1000, '.') + "\n";
  }
  middle += "--- FAIL: late\n";
  CappedBuffer b;
  b.Write(std::string(kHead, 'h'));
  b.Write(middle);
  b.Write(std::string(kTail, 't'));
  const std::string out = b.String();
  EXPECT_EQ(out.find("--- FAIL: late"), std::string::npos);
  size_t start = out.find("[captured failure lines from omitted log]\n");
  size_t end = out.find("[end captured failure lines]\n");
  ASSERT_NE(start, std::string::npos);
  EXPECT_LE(end - start, 65536u + 64);
  EXPECT_GT(end - start, 60000u);
}

TEST(CappedBuffer, FailureLineShapes) {
  for (std::string_view yes :
       {"--- FAIL: TestX", "    panic: boom", "x --- FAIL: y", "FAIL\tpkg",
        "FAIL: a", "fatal error: all goroutines are asleep", "AssertionError"}) {
    EXPECT_TRUE(IsFailureExcerptLine(yes)) << yes;
  }
  for (std::string_view no : {"ok  FAIL", "", "   ", "FAILED", "PASS"}) {
    EXPECT_FALSE(IsFailureExcerptLine(no)) << no;
  }
}

}  // namespace
}  // namespace vn::checkexec
