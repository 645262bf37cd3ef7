/*
 * Two independent pieces: a chained hash table from byte strings to untyped pointers, and a
 * randomly keyed hash functor for other tables. Each table operation picks a bucket through
 * BucketOf and scans it from the front, so the oldest entry of a repeated key is the one found or
 * removed. The functor mixes a key eight bytes at a time into a four-word state.
 */
#include "csv/ObjectHash.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace marlow {

// At least one bucket is made, even for zero or a negative count, since BucketOf divides by the
// number of buckets.
TObjectHash::TObjectHash(int32_t BucketCount)
    : FBuckets(static_cast<size_t>(std::max(1, BucketCount))) {}

TObjectHash::~TObjectHash() {
  Clear();
}

// For "AB", 65 rotates to 260, and xor with 66 gives 326. An override must keep returning the same
// value for a key, or stored entries are looked for in the wrong bucket.
uint32_t TObjectHash::HashOf(std::string_view Key) const {
  uint32_t h = 0;
  for (unsigned char c : Key) h = ((h << 2) | (h >> 30)) ^ c;
  return h;
}

int32_t TObjectHash::BucketOf(std::string_view Key) const {
  return static_cast<int32_t>(HashOf(Key) % static_cast<uint32_t>(FBuckets.size()));
}

void TObjectHash::Add(std::string_view Key, void* Obj) {
  FBuckets[static_cast<size_t>(BucketOf(Key))].push_back(THashItem{std::string(Key), Obj});
  ++FCount;
}

// Item is left untouched when the key is absent.
int32_t TObjectHash::IndexOf(std::string_view Key, THashItem& Item) const {
  const auto& Bucket = FBuckets[static_cast<size_t>(BucketOf(Key))];
  for (size_t i = 0; i < Bucket.size(); ++i) {
    if (Bucket[i].Key == Key) {
      Item = Bucket[i];
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// The pointer leads into the bucket and may dangle after the next Add, Remove or Clear.
const THashItem* TObjectHash::FindItem(std::string_view Key) const {
  const auto& Bucket = FBuckets[static_cast<size_t>(BucketOf(Key))];
  for (const auto& Item : Bucket)
    if (Item.Key == Key) return &Item;
  return nullptr;
}

bool TObjectHash::Exists(std::string_view Key) const {
  return FindItem(Key) != nullptr;
}

// A null result also arises from a key stored with a null object; Exists tells the two apart.
void* TObjectHash::Find(std::string_view Key) const {
  const THashItem* Item = FindItem(Key);
  return Item ? Item->Obj : nullptr;
}

void TObjectHash::Remove(std::string_view Key) {
  auto& Bucket = FBuckets[static_cast<size_t>(BucketOf(Key))];
  auto It =
      std::find_if(Bucket.begin(), Bucket.end(), [&](const THashItem& I) { return I.Key == Key; });
  if (It == Bucket.end()) return;
  Bucket.erase(It);
  --FCount;
}

void TObjectHash::Clear() {
  for (auto& Bucket : FBuckets) Bucket.clear();
  FCount = 0;
}

namespace {

struct TSipKey {
  uint64_t K0;
  uint64_t K1;
};

TSipKey DrawSipKey() {
  std::random_device Device;
  auto Draw64 = [&Device] { return (uint64_t{Device()} << 32) ^ uint64_t { Device() }; };
  const uint64_t K0 = Draw64();
  return TSipKey{K0, Draw64()};
}

// Holds for b from 1 to 63; a shift by 64 would be undefined.
inline uint64_t Rotl(uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

struct TSipState {
  uint64_t v0, v1, v2, v3;
  // The order of steps matters, as each works on words changed just before.
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

}  // namespace

size_t TSeededHash::operator()(std::string_view Key) const {
  // Drawn on the first call, thread-safely, and then kept: hashes agree within a process but
  // differ between runs, so they must not be stored.
  static const TSipKey SipKey = DrawSipKey();
  TSipState S{SipKey.K0 ^ 0x736f6d6570736575ULL, SipKey.K1 ^ 0x646f72616e646f6dULL,
              SipKey.K0 ^ 0x6c7967656e657261ULL, SipKey.K1 ^ 0x7465646279746573ULL};
  const char* p = Key.data();
  size_t Left = Key.size();
  for (; Left >= 8; Left -= 8, p += 8) {
    uint64_t m;
    // Copied because p need not be aligned for a 64-bit read.
    std::memcpy(&m, p, 8);
    S.Absorb(m);
  }
  // The last word holds the 0 to 7 leftover bytes below the length's low byte, so keys differing
  // only in trailing zero bytes differ here: "abc" gives 0x0300000000636261.
  uint64_t Last = static_cast<uint64_t>(Key.size()) << 56;
  for (size_t i = 0; i < Left; ++i)
    Last |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  S.Absorb(Last);
  S.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) S.Round();
  return static_cast<size_t>(S.v0 ^ S.v1 ^ S.v2 ^ S.v3);
}

}  // namespace marlow
