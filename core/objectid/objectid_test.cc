/*
 * Checks the text forms of content hashes against one another and against digests from outside.
 * Two fixed digests anchor the one-shot hash; the incremental hasher and the stream reader are
 * then held to the one-shot results, and the blob identifier to a digest from the system's
 * sha256sum. Parsing, the comparing of views and random identifiers follow, with no state shared
 * between tests.
 */
#include "core/objectid/objectid.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vn::objectid {
namespace {

// Digests of "" and "ab" as sha256sum prints them.
constexpr char kEmptyRaw[] =
    "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr char kAbRaw[] =
    "sha256:fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603";

TEST(ObjectID, HashesAndIdentifiers) {
  EXPECT_EQ(RawContentHash(""), kEmptyRaw);
  EXPECT_EQ(RawContentHash("ab"), kAbRaw);
  // A blob identifier covers more than the content, so it differs from the raw hash even for empty
  // content.
  EXPECT_NE(BlobID(""), RawContentHash(""));
  EXPECT_NE(BlobID("ab"), RawContentHash("ab"));

  BlobHasher h = NewBlobHasher();
  EXPECT_EQ(h.Size(), 0);
  EXPECT_EQ(h.RawContentHash(), kEmptyRaw);
  EXPECT_EQ(h.BlobID(), BlobID(""));
  h.Write("a");
  EXPECT_EQ(h.RawContentHash(), RawContentHash("a"));  // asking does not end it
  h.Write("");
  h.Write("b");
  EXPECT_EQ(h.RawContentHash(), kAbRaw);
  EXPECT_EQ(h.BlobID(), BlobID("ab"));
  EXPECT_EQ(h.Size(), 2);

  std::istringstream in(std::string(200000, 'z'));
  int64_t n = 0;
  EXPECT_EQ(*RawContentHashReader(in, &n),
            RawContentHash(std::string(200000, 'z')));
  EXPECT_EQ(n, 200000);
}

TEST(ObjectID, BlobDomainMatchesSha256sum) {
  // printf turns \000 into a NUL byte, so what gets hashed is the tag vornwell.blob.v1, a NUL,
  // then ab.
  FILE* p = ::popen("printf 'vornwell.blob.v1\\000ab' | sha256sum", "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  ASSERT_NE(::fgets(buf, sizeof buf, p), nullptr);
  ::pclose(p);
  EXPECT_EQ(BlobID("ab"), "sha256:" + std::string(buf, 64));
}

TEST(ObjectID, ParseHash) {
  Digest d;
  std::string upper = kAbRaw;
  // Index 7 is the first digit after "sha256:"; the prefix stays in lower case.
  for (size_t i = 7; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_TRUE(ParseHash(upper, &d));
  EXPECT_EQ(FormatHash(d), kAbRaw);
  // In turn: nothing, no digits, one digit too many, another algorithm's name in a text of the
  // right length (71), and a "g" among the digits.
  for (std::string bad :
       {std::string(""), std::string("sha256:"), std::string(kAbRaw) + "0",
        "sha1:" + std::string(kAbRaw + 5),
        std::string(kAbRaw).replace(9, 1, "g")}) {
    EXPECT_FALSE(ParseHash(bad, &d)) << bad;
  }
}

// A raw digest stands for its lower-case text and nothing else; two views
// compare as the texts they stand for, however each is held.
TEST(ObjectID, HashViewComparesAsText) {
  Digest d;
  ASSERT_TRUE(ParseHash(kAbRaw, &d));
  const HashView raw = HashView::Raw(d.data());
  const HashView text = HashView::Text(kAbRaw);
  EXPECT_EQ(raw.ToText(), kAbRaw);
  EXPECT_EQ(text.ToText(), kAbRaw);
  EXPECT_TRUE(raw.Is(kAbRaw));
  EXPECT_TRUE(raw == text);
  EXPECT_TRUE(text == raw);
  std::string upper = kAbRaw;
  for (size_t i = 7; i < upper.size(); ++i)
    upper[i] = static_cast<char>(std::toupper(upper[i]));
  const std::string other = RawContentHash("other");
  // Upper case parses to the same digest, yet it is a different text, so here it must not match.
  for (const std::string& t : {upper, other, std::string(kAbRaw + 7),
                               std::string(kAbRaw) + "0", std::string()}) {
    EXPECT_FALSE(raw.Is(t)) << t;
    EXPECT_FALSE(raw == HashView::Text(t)) << t;
  }
  Digest e;
  ASSERT_TRUE(ParseHash(other, &e));
  EXPECT_FALSE(raw == HashView::Raw(e.data()));
  EXPECT_TRUE(HashView::Text("not-a-sha") == HashView::Text("not-a-sha"));
  EXPECT_TRUE(HashView{}.empty());
}

TEST(ObjectID, RandomID) {
  auto a = RandomID("agent");
  auto b = RandomID("agent");
  ASSERT_TRUE(a && b);
  // 6 characters of "agent_" and 32 hexadecimal digits.
  ASSERT_EQ(a->size(), 38u);
  EXPECT_EQ(a->substr(0, 6), "agent_");
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef", 6), std::string::npos)
      << *a;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace vn::objectid
