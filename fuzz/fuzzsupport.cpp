/*
 * Gives the fuzz targets a memory-backed file and a cursor over the input bytes. The constructor
 * names the file by its /proc/self/fd path, so a reader that opens that name sees what Write,
 * Resize and Append do afterwards. System calls in TMemFile's writing and reading report through
 * Check, which prints and aborts.
 */
#include "fuzzsupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace marlow::fuzz {

std::string ReadAll(const std::string& Name) {
  std::string Text;
  if (FILE* In = std::fopen(Name.c_str(), "rb")) {
    char Chunk[65536];
    for (size_t n; (n = std::fread(Chunk, 1, sizeof Chunk, In)) > 0;) Text.append(Chunk, n);
    std::fclose(In);
  }
  return Text;
}

TMemFile::TMemFile() {
  FFile = ::memfd_create("marlow-fuzz", MFD_CLOEXEC);
  Check(FFile >= 0, "memfd_create failed");
  FName = "/proc/self/fd/" + std::to_string(FFile);
}

TMemFile::~TMemFile() {
  ::close(FFile);
}

void TMemFile::Write(std::string_view Content) {
  Check(::ftruncate(FFile, 0) == 0, "ftruncate failed");
  Append(Content);
}

void TMemFile::Resize(int64_t Size) {
  Check(::ftruncate(FFile, static_cast<off_t>(Size)) == 0, "ftruncate failed");
}

// pwrite may store fewer bytes than asked, so the loop goes on at End + Done, with End measured
// once.
void TMemFile::Append(std::string_view Bytes) {
  const off_t End = ::lseek(FFile, 0, SEEK_END);
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t n =
        ::pwrite(FFile, Bytes.data() + Done, Bytes.size() - Done, End + static_cast<off_t>(Done));
    Check(n > 0, "pwrite failed");
    Done += static_cast<size_t>(n);
  }
}

std::string TMemFile::Read() const {
  std::string Content;
  char Chunk[65536];
  for (off_t At = 0;;) {
    const ssize_t n = ::pread(FFile, Chunk, sizeof Chunk, At);
    Check(n >= 0, "pread failed");
    if (n == 0) return Content;
    Content.append(Chunk, static_cast<size_t>(n));
    At += n;
  }
}

void Check(bool Ok, std::string_view What) {
  if (Ok) return;
  std::fprintf(stderr, "\n*** check failed: %.*s\n", static_cast<int>(What.size()), What.data());
  std::abort();
}

uint8_t TInput::Byte() {
  return FAt < FSize ? FData[FAt++] : 0;
}

// The first byte is the highest: input that ends after 01 02 gives 0x01020000.
uint32_t TInput::Word() {
  uint32_t Value = 0;
  for (int i = 0; i < 4; ++i) Value = (Value << 8) | Byte();
  return Value;
}

// FAt stays at or below FSize, so the subtraction cannot wrap.
std::string_view TInput::Take(size_t Count) {
  const size_t n = std::min(Count, FSize - FAt);
  const auto Piece = std::string_view(reinterpret_cast<const char*>(FData + FAt), n);
  FAt += n;
  return Piece;
}

}  // namespace marlow::fuzz
