#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "csv/placedwrites.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TTempDir;

// The stretches an export hands over: row buffers of a few lines each, of random lengths, after
// a header written in order; Output is every byte as writing in order leaves it.
struct TStretches {
  std::string Header = "\"h\"\r\n";
  std::vector<std::vector<std::string>> Lines;
  std::string Output;
};

TStretches MakeStretches(unsigned Seed, int Count) {
  std::mt19937 Random(Seed);
  TStretches S;
  S.Output = S.Header;
  for (int i = 0; i < Count; ++i) {
    std::vector<std::string>& Rows = S.Lines.emplace_back();
    // Some buffers are empty, some hold one long line, most a few short ones.
    const unsigned Lines = Random() % 9 == 0 ? 0 : 1 + Random() % 6;
    for (unsigned k = 0; k < Lines; ++k) {
      const size_t Length = Random() % 31 == 0 ? 5000 + Random() % 3000 : Random() % 90;
      std::string Text(Length, static_cast<char>('a' + (i + k) % 26));
      Rows.push_back(Text);
      S.Output += "\"" + Text + "\"\r\n";
    }
  }
  return S;
}

struct TResult {
  int Error = 0;
  std::string Bytes;
  int64_t Allocated = 0;  // bytes of blocks the file holds once it is closed
};

// Writes S's header in order, then its stretches through TPlacedWrites as the export hands them
// over, each after the bytes before it, until a write is refused.
TResult WritePlaced(const TStretches& S, int Threads, int64_t Limit, int64_t Reserve,
                    size_t Piece) {
  TTempDir Dir;
  const std::string Name = Dir.File("out.csv");
  const int File = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  EXPECT_GE(File, 0);
  TResult R;
  int Error = 0;
  int64_t Offset = static_cast<int64_t>(
      WriteAtPlace(File, S.Header.data(), S.Header.size(), 0, Limit, Error, Piece));
  {
    TPlacedWrites Writes(File, Threads, Limit, Reserve, Piece);
    TCsvRowBuffer Rows;
    for (size_t i = 0; Error == 0 && i < S.Lines.size(); ++i) {
      for (const std::string& Text : S.Lines[i])
        Rows.AddRow(1, [&Text](int32_t, std::string& Out) { Out += Text; });
      const auto Size = static_cast<int64_t>(Rows.Size());
      if (!Writes.Write(Rows, Offset)) break;
      EXPECT_EQ(Rows.Size(), 0u);
      Offset += Size;
    }
    R.Error = Error != 0 ? Error : Writes.Finish();
  }
  struct stat Info {};
  ::fstat(File, &Info);
  R.Allocated = static_cast<int64_t>(Info.st_blocks) * 512;
  ::close(File);
  R.Bytes = ReadFile(Name);
  return R;
}

// However many threads write and however the blocks are asked for ahead, the file holds the
// bytes in order; the blocks allocated past the last byte are given back.
TEST(PlacedWrites, AnyThreadsAndReserveGiveTheBytesInOrder) {
  const TStretches S = MakeStretches(3, 400);
  const auto Size = static_cast<int64_t>(S.Output.size());
  const struct {
    int Threads;
    int64_t Reserve;
    size_t Piece;
  } Cases[] = {
      {1, 0, TCsvWriter::FileWritePiece},
      {2, TCsvWriter::PlacedReserveBytes, 64},
      {2, 1, 7},
      {4, 4096, 1000},
      {3, 100, 1 << 20},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(std::to_string(c.Threads) + " threads, reserve " + std::to_string(c.Reserve) +
                 ", pieces of " + std::to_string(c.Piece));
    const TResult R = WritePlaced(S, c.Threads, -1, c.Reserve, c.Piece);
    EXPECT_EQ(R.Error, 0);
    ASSERT_EQ(R.Bytes.size(), S.Output.size());
    EXPECT_TRUE(R.Bytes == S.Output);
    // Whole blocks of the data and a few of the file system's own, never the reserve of 64 MiB.
    EXPECT_LT(R.Allocated, Size + (int64_t{1} << 20));
  }
}

// A disk full after any byte, at a piece's edge or inside one, in the header or past the end:
// the file holds exactly the bytes before it, whatever wrote after it, and the failure is told.
TEST(PlacedWrites, AFullDiskLeavesTheBytesBeforeIt) {
  const TStretches S = MakeStretches(11, 120);
  const auto Size = static_cast<int64_t>(S.Output.size());
  const int64_t Piece = 50;
  for (int64_t Limit : {int64_t{0}, int64_t{3}, Piece - 1, Piece, Piece + 1, Size / 3, Size / 2 + 7,
                        Size - 1, Size, Size + 1}) {
    for (int Threads : {1, 2, 5}) {
      for (int64_t Reserve : {int64_t{0}, int64_t{64}, TCsvWriter::PlacedReserveBytes}) {
        SCOPED_TRACE("limit " + std::to_string(Limit) + ", " + std::to_string(Threads) +
                     " threads, reserve " + std::to_string(Reserve));
        const TResult R = WritePlaced(S, Threads, Limit, Reserve, static_cast<size_t>(Piece));
        EXPECT_EQ(R.Error, Limit < Size ? ENOSPC : 0);
        const std::string Expected = S.Output.substr(0, static_cast<size_t>(std::min(Limit, Size)));
        ASSERT_EQ(R.Bytes.size(), Expected.size());
        EXPECT_TRUE(R.Bytes == Expected);
      }
    }
  }
}

}  // namespace
}  // namespace marlow
