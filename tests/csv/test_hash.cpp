/*
 * Checks a string-keyed hash table at three levels: the hash value and bucket computed for a key,
 * the order in which entries sharing a key are found and removed, and what survives clearing. The
 * stored objects are locals, so the table may hold their addresses but must not free them.
 */
#include <gtest/gtest.h>

#include "csv/ObjectHash.h"

namespace marlow {
namespace {

TEST(ObjectHash, WorkedValues) {
  TObjectHash Hash(4096);
  // Each step rotates the value left by 2 and XORs in the next byte: "AB" gives 65 * 4 = 260, then
  // 260 ^ 66 = 326. Only COLUMN_0 exceeds the table, so its bucket is 1393644 mod 4096 = 1004.
  const struct {
    const char* Key;
    uint32_t Value;
    int32_t Bucket;
  } Cases[] = {{"A", 65, 65},
               {"AB", 326, 326},
               {"ABC", 1371, 1371},
               {"abc", 2043, 2043},
               {"COLUMN_0", 1393644, 1004},
               {"", 0, 0}};
  for (const auto& c : Cases) {
    EXPECT_EQ(Hash.HashOf(c.Key), c.Value) << c.Key;
    EXPECT_EQ(Hash.BucketOf(c.Key), c.Bucket) << c.Key;
  }
  // Sixteen rotations by 2 bring the first byte's bits back where they started.
  EXPECT_EQ(Hash.HashOf(std::string("\x80") + std::string(16, '\0')), 0x80u);
  // Fifteen are a right rotation by 2: the low bits wrap round to the top.
  EXPECT_EQ(Hash.HashOf(std::string("\x03") + std::string(15, '\0')), 0xC0000000u);
}

TEST(ObjectHash, DuplicateKeysAndRemoval) {
  TObjectHash Hash(4096);
  int First = 1, Second = 2;
  EXPECT_EQ(Hash.Find("k"), nullptr);
  Hash.Remove("absent");
  EXPECT_EQ(Hash.Count(), 0);

  Hash.Add("k", &First);
  Hash.Add("k", &Second);
  EXPECT_EQ(Hash.Count(), 2);
  EXPECT_EQ(Hash.Find("k"), &First);
  THashItem Item;
  EXPECT_EQ(Hash.IndexOf("k", Item), 0);
  EXPECT_EQ(Item.Obj, &First);
  // Removal takes one entry per call, the earliest added, which uncovers the second.
  Hash.Remove("k");
  EXPECT_EQ(Hash.Find("k"), &Second);
  Hash.Remove("k");
  EXPECT_EQ(Hash.Find("k"), nullptr);
  EXPECT_EQ(Hash.Count(), 0);
  EXPECT_EQ(Hash.IndexOf("k", Item), -1);
}

TEST(ObjectHash, KeysAreExactAndClearKeepsBuckets) {
  TObjectHash Hash(4096);
  int a = 0, b = 0, e = 0;
  Hash.Add("abc", &a);
  Hash.Add("ABC", &b);
  Hash.Add("", &e);
  EXPECT_EQ(Hash.Find("abc"), &a);
  EXPECT_EQ(Hash.Find("ABC"), &b);
  EXPECT_EQ(Hash.Find(""), &e);
  EXPECT_FALSE(Hash.Exists("abc "));
  Hash.Clear();
  EXPECT_EQ(Hash.Count(), 0);
  // The bucket count must survive, or "abc" would no longer map to 2043.
  EXPECT_EQ(Hash.BucketCount(), 4096);
  Hash.Add("abc", &a);
  EXPECT_EQ(Hash.BucketOf("abc"), 2043);
  EXPECT_EQ(Hash.Find("abc"), &a);
}

}  // namespace
}  // namespace marlow
