#pragma once
// Byte-string keys to object references, separate chaining over a fixed number of buckets.
// Keys compare exactly; the hash never owns the objects it maps to. TSeededHash is the hash for
// tables whose keys come from a file and that must stay fast whatever the keys are.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlow {

struct THashItem {
  std::string Key;
  void* Obj = nullptr;  // not owned
};

class TObjectHash {
 public:
  explicit TObjectHash(int32_t BucketCount);
  virtual ~TObjectHash();
  TObjectHash(const TObjectHash&) = delete;
  TObjectHash& operator=(const TObjectHash&) = delete;

  // Rotate left by 2, then xor in the byte, for each byte; "" hashes to 0, "A" to 65.
  virtual uint32_t HashOf(std::string_view Key) const;

  // Appends without looking for the same key: adding a key twice makes two entries.
  void Add(std::string_view Key, void* Obj);
  // Position of the first entry with Key within its bucket, or -1; Item receives a copy.
  int32_t IndexOf(std::string_view Key, THashItem& Item) const;
  bool Exists(std::string_view Key) const;
  void* Find(std::string_view Key) const;
  // Removes the first entry with Key; nothing when there is none.
  void Remove(std::string_view Key);
  void Clear();

  int32_t Count() const { return FCount; }
  int32_t BucketCount() const { return static_cast<int32_t>(FBuckets.size()); }
  // The bucket a key lives in.
  int32_t BucketOf(std::string_view Key) const;

 private:
  const THashItem* FindItem(std::string_view Key) const;

  int32_t FCount = 0;
  std::vector<std::vector<THashItem>> FBuckets;
};

// SipHash-1-3 under a key drawn at random once per process: texts chosen to collide under
// HashOf (every "X" + "X" of 16 bytes gives 0) or under any fixed hash spread like any others.
// Transparent, so that a table of std::string keys can be asked with a std::string_view.
struct TSeededHash {
  using is_transparent = void;
  size_t operator()(std::string_view Key) const;
};

}  // namespace marlow
