#pragma once
// What the fuzz targets share: a file in memory that the reader opens by name, a check that
// reports the failing input's facts and aborts, and the plain reference for finding lines (the
// unit tests').

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/expect.h"

namespace marlow::fuzz {

// A file without a disk behind it (memfd), reachable by the name Name() while this object lives.
class TMemFile {
 public:
  TMemFile();
  ~TMemFile();
  TMemFile(const TMemFile&) = delete;
  TMemFile& operator=(const TMemFile&) = delete;

  // Replaces the whole content.
  void Write(std::string_view Content);
  // Cuts the file to Size bytes or lengthens it with zero bytes.
  void Resize(int64_t Size);
  // Appends Bytes at the end.
  void Append(std::string_view Bytes);
  std::string Read() const;
  const std::string& Name() const { return FName; }

 private:
  int FFile = -1;
  std::string FName;
};

// The whole content of the file Name, empty when it cannot be read.
std::string ReadAll(const std::string& Name);

// Aborts with What when Ok is false, so that libFuzzer keeps the input.
void Check(bool Ok, std::string_view What);

// Reads the input from its front: bytes as small numbers, then the rest as it is.
class TInput {
 public:
  TInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  // The next byte, or 0 once the input is used up.
  uint8_t Byte();
  uint32_t Word();
  std::string_view Rest() const {
    return std::string_view(reinterpret_cast<const char*>(FData + FAt), FSize - FAt);
  }
  // The next Count bytes or fewer.
  std::string_view Take(size_t Count);

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

// The plain reference for finding lines, the one the unit tests use.
using testing::ReferenceLineViews;

}  // namespace marlow::fuzz
