#include "csv/ObjectHash.h"

#include <algorithm>

namespace marlow {

TObjectHash::TObjectHash(int32_t BucketCount)
    : FBuckets(static_cast<size_t>(std::max(1, BucketCount))) {}

TObjectHash::~TObjectHash() {
  Clear();
}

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

const THashItem* TObjectHash::FindItem(std::string_view Key) const {
  const auto& Bucket = FBuckets[static_cast<size_t>(BucketOf(Key))];
  for (const auto& Item : Bucket)
    if (Item.Key == Key) return &Item;
  return nullptr;
}

bool TObjectHash::Exists(std::string_view Key) const {
  return FindItem(Key) != nullptr;
}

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

}  // namespace marlow
