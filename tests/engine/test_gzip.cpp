// Gzip files read at any page through their checkpoints: what the engine shows, counts, finds,
// exports and sorts is what it does for the same file uncompressed, for one member or many, at
// every page size, thread count and checkpoint spacing; bad data fails naming its offset; the index
// kept in the cache folder is used only for the file it was made for.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csv/gzipindex.h"
#include "engine/csvengine.h"
#include "support/enginelook.h"
#include "support/expect.h"
#include "support/gzipdata.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::Gzip;
using testing::MessageOf;
using testing::ReadFile;
using testing::TTempDir;

// Each test keeps its cache in a folder of its own.
class GzipTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CACHE_HOME", Cache.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CACHE_HOME"); }
  TTempDir Cache;
  TTempDir Dir;
};

std::string Table(int Rows) {
  std::string Text = "id,name,city\n";
  for (int i = 0; i < Rows; ++i)
    Text += std::to_string(i) + ",n" + std::to_string(i % 7) + ",\"C, " +
            std::to_string(i * 7919 % 1000) + "\"\n";
  return Text;
}

struct TSeen {
  std::vector<std::string> Rows;  // every page's cells, joined
  int64_t TotalRows = 0;
  int64_t Counted = 0;
  std::string Exported;
  std::vector<int64_t> Found;
  std::string View;  // the rows that pass the filter, sorted by city
};

TSeen Look(const TTempDir& Dir, const std::string& File, int64_t PageSize, int Threads,
           int64_t Spacing) {
  TCSVEngine Engine;
  Engine.SetThreads(Threads);
  Engine.Reader().SetGzipIndexSettings(TGzipIndex::TSettings{Spacing, 2048});
  Engine.OpenFile(File, true, PageSize);
  TSeen Seen;
  Seen.Rows = testing::PageRowsOf(Engine);
  Engine.WaitForIndex();
  Seen.TotalRows = Engine.TotalRows();
  Seen.Found = testing::RowsFound(Engine, "n3");
  Engine.SetFilterText("name=\"n5\"");
  Engine.SetFilterEnabled(true);
  Seen.Counted = Engine.CountRows();
  const std::string Out = Dir.File("out.csv");
  Engine.ExportCsv(Out, false, 0);
  Seen.Exported = ReadFile(Out);
  Engine.SetSortKeys({TSortKey{2, true}});
  Engine.BuildView();
  if (Engine.ViewRowCount() > 0) Seen.View = Engine.ViewCopyText(0, Engine.ViewRowCount() - 1);
  return Seen;
}

TEST_F(GzipTest, PagesThroughCheckpointsAreThoseOfThePlainFile) {
  const std::string Text = Table(800);
  const std::string Plain = Dir.Write("plain.csv", Text);
  const struct {
    const char* Name;
    int Members;
    int MemLevel;
    int64_t Spacing;
  } Cases[] = {
      {"one member, checkpoint at every block", 1, 1, 1},
      {"one member, spaced checkpoints", 1, 1, 5000},
      {"one member, default spacing", 1, 8, 0},
      {"members, checkpoint at every block", 4, 1, 1},
      {"members, spaced checkpoints", 7, 2, 3000},
  };
  const int64_t PageSizes[] = {9, 700, 0};
  const int ThreadCounts[] = {1, 4};
  std::vector<TSeen> Plains;
  for (const int64_t PageSize : PageSizes)
    for (const int Threads : ThreadCounts) Plains.push_back(Look(Dir, Plain, PageSize, Threads, 0));
  for (const auto& c : Cases) {
    const std::string File = Dir.Write("data.csv.gz", Gzip(Text, c.Members, 6, c.MemLevel));
    const TSeen* Next = Plains.data();
    for (const int64_t PageSize : PageSizes) {
      for (const int Threads : ThreadCounts) {
        SCOPED_TRACE(std::string(c.Name) + ", page size " + std::to_string(PageSize) +
                     ", threads " + std::to_string(Threads));
        const TSeen& Want = *Next++;
        // The second look reads the index the first one left in the cache.
        for (int Pass = 0; Pass < 2; ++Pass) {
          const TSeen Got =
              Look(Dir, File, PageSize, Threads, c.Spacing > 0 ? c.Spacing : int64_t{4} << 20);
          EXPECT_GT(Want.Counted, 0);
          EXPECT_FALSE(Want.View.empty());
          EXPECT_EQ(Got.Rows, Want.Rows);
          EXPECT_EQ(Got.TotalRows, Want.TotalRows);
          EXPECT_EQ(Got.Counted, Want.Counted);
          EXPECT_EQ(Got.Exported, Want.Exported);
          EXPECT_EQ(Got.Found, Want.Found);
          EXPECT_EQ(Got.View, Want.View);
        }
        std::filesystem::remove_all(Cache.Path() / "marlow-csv");
      }
    }
  }
}

// A preview is the first stretch of the text, in whole lines, whose first page is the file's;
// the index made apart then opens the whole file, and only the file it was made for.
TEST_F(GzipTest, APreviewShowsTheFirstPageWhileTheIndexIsMade) {
  const std::string Text = Table(3000);
  const std::string Plain = Dir.Write("plain.csv", Text);
  const std::string File = Dir.Write("data.gz", Gzip(Text, 3, 6, 1));
  auto FirstPage = [](TCSVEngine& Engine) {
    Engine.GotoPage(0);
    Engine.LoadPage();
    return Engine.CopyText(0, Engine.VisibleRowCount() - 1);
  };
  TCSVEngine Want;
  Want.OpenFile(Plain, true, 1000);
  TCSVEngine Engine;
  Engine.Reader().SetPreview(true);
  Engine.OpenFile(File, true, 1000);
  ASSERT_TRUE(Engine.Reader().Previewing());
  EXPECT_LE(Engine.Reader().FileSize(), 1250);
  EXPECT_EQ(Text.compare(0, static_cast<size_t>(Engine.Reader().FileSize()), Text, 0,
                         static_cast<size_t>(Engine.Reader().FileSize())),
            0);
  EXPECT_EQ(Text[static_cast<size_t>(Engine.Reader().FileSize()) - 1], '\n');
  EXPECT_EQ(FirstPage(Engine), FirstPage(Want));
  int64_t Seen = 0;
  Engine.Reader().MakeGzipIndex([&](int64_t Done, int64_t Total) {
    Seen = Done;
    return Done <= Total;
  });
  EXPECT_EQ(Seen, static_cast<int64_t>(std::filesystem::file_size(File)));
  // Opened again, the preview still asked for, the file is read through the index given.
  std::filesystem::remove_all(Cache.Path() / "marlow-csv");
  Engine.OpenFile(File, true, 1000);
  EXPECT_FALSE(Engine.Reader().Previewing());
  EXPECT_EQ(Engine.Reader().FileSize(), static_cast<int64_t>(Text.size()));
  EXPECT_EQ(FirstPage(Engine), FirstPage(Want));
  // The index given is for that file only: another one in its place is previewed again.
  Engine.Reader().MakeGzipIndex({});
  std::filesystem::remove_all(Cache.Path() / "marlow-csv");
  Dir.Write("data.gz", Gzip(Table(10), 1));
  Engine.OpenFile(File, true, 1000);
  EXPECT_TRUE(Engine.Reader().Previewing());
  EXPECT_EQ(Engine.Reader().FileSize(), static_cast<int64_t>(Table(10).size()));
  // Cancelled, the pass stops with the cancel.
  EXPECT_EQ(testing::CancelMessageOf(
                [&] { Engine.Reader().MakeGzipIndex([](int64_t, int64_t) { return false; }); }),
            "Indexing cancelled");
}

// Reads of every length at offsets all over the text, on several threads at once, each going
// on where its last read stopped or jumping elsewhere.
TEST_F(GzipTest, ReadsAtAnyOffsetOnManyThreads) {
  const std::string Text = Table(4000);
  for (const int Members : {1, 5}) {
    const std::string File = Dir.Write("data.gz", Gzip(Text, Members, 6, 1));
    TOpenFile Open;
    Open.Open(File);
    TGzipIndex Index = TGzipIndex::Build(Open, TGzipIndex::TSettings{2000, 2048});
    ASSERT_EQ(Index.TextSize(), static_cast<int64_t>(Text.size()));
    ASSERT_GT(Index.Checkpoints().size(), 20u);
    bool InsideAByte = false;
    for (const TGzipCheckpoint& c : Index.Checkpoints()) InsideAByte |= c.Bits != 0;
    EXPECT_TRUE(InsideAByte) << "no checkpoint tests the bits before a block";
    const TGzipText Source(Open, std::move(Index));
    std::vector<std::thread> Pool;
    std::vector<int> Bad(4, 0);
    for (int t = 0; t < 4; ++t) {
      Pool.emplace_back([&, t] {
        std::mt19937 Random(static_cast<unsigned>(t));
        std::vector<char> Got(9000);
        auto At = static_cast<int64_t>(Random() % Text.size());
        for (int i = 0; i < 300; ++i) {
          if (Random() % 4 == 0) At = static_cast<int64_t>(Random() % (Text.size() + 10));
          const size_t Want = 1 + Random() % Got.size();
          const size_t n = Source.ReadAt(Got.data(), Want, At);
          const size_t Expected = At >= static_cast<int64_t>(Text.size())
                                      ? 0
                                      : std::min(Want, Text.size() - static_cast<size_t>(At));
          if (n != Expected ||
              (n > 0 && std::string_view(Got.data(), n) != std::string_view(Text).substr(At, n)))
            ++Bad[static_cast<size_t>(t)];
          At += static_cast<int64_t>(n);
        }
      });
    }
    for (std::thread& T : Pool) T.join();
    EXPECT_EQ(Bad, std::vector<int>(4, 0)) << Members << " members";
  }
}

TEST_F(GzipTest, BadDataFailsNamingTheOffset) {
  const std::string Text = Table(3000);
  const std::string Good = Gzip(Text, 2, 6, 1);
  TTempDir Files;
  struct TCase {
    std::string Name;
    std::string Bytes;
    std::string Message;  // the whole message, or its start ending in ": "
  };
  std::string Flipped = Good;
  Flipped[Good.size() / 3] = static_cast<char>(Flipped[Good.size() / 3] ^ 0x55);
  std::string BadCrc = Good;
  BadCrc[BadCrc.size() - 6] = static_cast<char>(BadCrc[BadCrc.size() - 6] ^ 1);
  const std::vector<TCase> Cases = {
      {"cut in the data", Good.substr(0, 500), "The compressed file ends early at byte offset 500"},
      {"cut in the trailer", Good.substr(0, Good.size() - 3),
       "The compressed file ends early at byte offset " + std::to_string(Good.size() - 3)},
      {"flipped bits", Flipped, "The compressed file is corrupt at byte offset "},
      {"bad check value", BadCrc, "The compressed file is corrupt at byte offset "},
  };
  for (const TCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    const std::string File = Files.Write(c.Name + ".gz", c.Bytes);
    TOpenFile Open;
    Open.Open(File);
    const std::string Message = MessageOf([&] {
      TGzipIndex::Build(Open, TGzipIndex::TSettings{1000, 2048});
    });
    EXPECT_EQ(Message.substr(0, c.Message.size()), c.Message);
    if (c.Message.back() == ' ') {
      EXPECT_GT(Message.size(), c.Message.size());
    }
    // The window refuses to page it with the same message.
    TCSVEngine Engine;
    EXPECT_EQ(MessageOf([&] { Engine.OpenFile(File, true, 0); }).substr(0, c.Message.size()),
              c.Message);
  }
  // Damaged after its index was made, the file fails where a read through a checkpoint meets it.
  const std::string File = Files.Write("later.gz", Good);
  TGzipIndex Index = [&] {
    TOpenFile Open;
    Open.Open(File);
    return TGzipIndex::Build(Open, TGzipIndex::TSettings{1000, 2048});
  }();
  const int64_t Cut = Index.Checkpoints()[Index.Checkpoints().size() / 2].In + 40;
  for (const bool Corrupt : {false, true}) {
    std::string Damaged = Good;
    if (Corrupt) {
      for (size_t i = 0; i < 64; ++i) Damaged[static_cast<size_t>(Cut) + i] = '\xFF';
    } else {
      Damaged.resize(static_cast<size_t>(Cut));
    }
    Files.Write("later.gz", Damaged);
    TOpenFile Open;
    Open.Open(File);
    const TGzipText Source(Open, Index);
    std::string Got(Text.size(), '\0');
    const std::string Message = MessageOf([&] { Source.ReadAt(Got.data(), Got.size(), 0); });
    if (Corrupt) {
      EXPECT_EQ(Message.rfind("The compressed file is corrupt at byte offset ", 0), 0u) << Message;
    } else {
      EXPECT_EQ(Message, "The compressed file ends early at byte offset " + std::to_string(Cut));
    }
  }
}

// A small file that inflates far: the pass keeps a bounded index, reports its progress as the
// text grows (not only as the little input is read) and stops when asked.
TEST_F(GzipTest, ABombStaysBoundedAndCanBeCancelled) {
  constexpr int Mib = 160;  // past two of the 64 MiB steps the pass reports at
  z_stream Z{};
  ASSERT_EQ(deflateInit2(&Z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string Zeros(size_t{1} << 20, '0');
  std::string Bomb;
  std::vector<char> Out(size_t{1} << 16);
  for (int i = 0; i <= Mib; ++i) {
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Zeros.data()));
    Z.avail_in = i < Mib ? static_cast<uInt>(Zeros.size()) : 0;
    do {
      Z.next_out = reinterpret_cast<Bytef*>(Out.data());
      Z.avail_out = static_cast<uInt>(Out.size());
      deflate(&Z, i < Mib ? Z_NO_FLUSH : Z_FINISH);
      Bomb.append(Out.data(), Out.size() - Z.avail_out);
    } while (Z.avail_out == 0);
  }
  deflateEnd(&Z);
  ASSERT_LT(Bomb.size(), size_t{1} << 20);
  TOpenFile Open;
  Open.Open(Dir.Write("bomb.gz", Bomb));
  const TGzipIndex Index = TGzipIndex::Build(Open, TGzipIndex::TSettings{int64_t{1} << 20, 8});
  EXPECT_EQ(Index.TextSize(), int64_t{Mib} << 20);
  EXPECT_LE(Index.Checkpoints().size(), 8u);
  EXPECT_GE(Index.Checkpoints().size(), 4u);
  std::vector<int64_t> Told;
  EXPECT_EQ(testing::CancelMessageOf([&] {
              TGzipIndex::Build(Open, TGzipIndex::TSettings{}, [&](int64_t Done) {
                Told.push_back(Done);
                return Told.size() < 3;
              });
            }),
            "Indexing cancelled");
  ASSERT_EQ(Told.size(), 3u);
  for (const int64_t Done : Told) EXPECT_LE(Done, static_cast<int64_t>(Bomb.size()));
  // What the reads give is what was compressed, far into the text.
  const TGzipText Text(Open, Index);
  std::string Got(4096, 'x');
  EXPECT_EQ(Text.ReadAt(Got.data(), Got.size(), (int64_t{Mib} << 20) - 1000), 1000u);
  EXPECT_EQ(Got.substr(0, 1000), std::string(1000, '0'));
}

// Answers the checkpoints as text, for comparing two indexes.
std::string Marks(const TGzipIndex& Index) {
  std::string Out = std::to_string(Index.TextSize());
  for (const TGzipCheckpoint& c : Index.Checkpoints())
    Out += " " + std::to_string(c.In) + "." + std::to_string(c.Bits) + ">" + std::to_string(c.Out) +
           ":" + std::to_string(c.Window.size());
  return Out;
}

TEST_F(GzipTest, TheCacheKeepsTheIndexOfTheFileAsItIs) {
  const std::string Text = Table(3000);
  const std::string File = Dir.Write("data.gz", Gzip(Text, 2, 0));
  const std::string Folder = TGzipIndexCache::Folder();
  ASSERT_EQ(Folder, Cache.Path().string() + "/marlow-csv");
  TGzipIndex Made = [&] {
    TOpenFile Open;
    Open.Open(File);
    TGzipIndex Index = TGzipIndex::Build(Open, TGzipIndex::TSettings{1000, 2048});
    EXPECT_FALSE(TGzipIndexCache::Load(Open));  // nothing kept yet
    TGzipIndexCache::Store(Open, Index);
    const std::optional<TGzipIndex> Loaded = TGzipIndexCache::Load(Open);
    EXPECT_TRUE(Loaded);
    if (Loaded) {
      EXPECT_EQ(Marks(*Loaded), Marks(Index));
    }
    return Index;
  }();
  struct stat St {};
  ASSERT_EQ(stat(Folder.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  std::vector<std::filesystem::path> Entries;
  for (const auto& e : std::filesystem::directory_iterator(Folder)) Entries.push_back(e.path());
  ASSERT_EQ(Entries.size(), 1u);
  ASSERT_EQ(stat(Entries[0].c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  const std::string Entry = ReadFile(Entries[0].string());

  // A damaged or short entry is no index: it is removed, and the index is made again.
  for (const std::string& Damaged :
       {Entry.substr(0, Entry.size() / 2), Entry.substr(0, 10), std::string(),
        Entry.substr(0, Entry.size() / 2) + "x" + Entry.substr(Entry.size() / 2 + 1)}) {
    Dir.Write(Entries[0].string(), Damaged);
    TOpenFile Open;
    Open.Open(File);
    EXPECT_FALSE(TGzipIndexCache::Load(Open));
    EXPECT_FALSE(std::filesystem::exists(Entries[0]));
  }

  // A changed file is never read through the index of what it was: same length, new content.
  {
    TOpenFile Open;
    Open.Open(File);
    TGzipIndexCache::Store(Open, Made);
  }
  // Stored, not deflated, the two compress to the same length.
  const std::string Other = Table(3000).replace(13, 1, "9");
  ASSERT_EQ(Gzip(Other, 2, 0).size(), std::filesystem::file_size(File));
  Dir.Write("data.gz", Gzip(Other, 2, 0));
  const auto Later = std::filesystem::last_write_time(File) + std::chrono::seconds(5);
  std::filesystem::last_write_time(File, Later);
  {
    TOpenFile Open;
    Open.Open(File);
    EXPECT_FALSE(TGzipIndexCache::Load(Open));
    TCSVEngine Engine;
    Engine.OpenFile(File, true, 0);
    Engine.GotoPage(0);
    Engine.LoadPage();
    EXPECT_EQ(Engine.GetCell(0, 0), "9");
  }

  // Past the bound, the entries used longest ago go first; entries of files gone go at once.
  std::vector<std::string> Names;
  for (int i = 0; i < 4; ++i) {
    Names.push_back(Dir.Write("f" + std::to_string(i) + ".gz", Gzip(Table(500 + i), 1, 6, 1)));
    TOpenFile Open;
    Open.Open(Names.back());
    const TGzipIndex Index = TGzipIndex::Build(Open, TGzipIndex::TSettings{100, 2048});
    const int64_t One = static_cast<int64_t>(Index.Serialize(TGzipIndexCache::KeyOf(Open)).size());
    TGzipIndexCache::Store(Open, Index, 2 * One + One / 2);
  }
  auto Kept = [&] {
    std::vector<bool> Is;
    for (const std::string& Name : Names) {
      TOpenFile Open;
      Open.Open(Name);
      Is.push_back(TGzipIndexCache::Load(Open).has_value());
    }
    return Is;
  };
  EXPECT_EQ(Kept(), (std::vector<bool>{false, false, true, true}));
  std::filesystem::remove(Names[3]);
  {
    TOpenFile Open;
    Open.Open(File);
    TGzipIndexCache::Store(Open, Made);
  }
  size_t Count = 0;
  for (const auto& e : std::filesystem::directory_iterator(Folder))
    Count += e.path().empty() ? 0 : 1;
  EXPECT_EQ(Count, 2u);  // f2's and data's; f3's file is gone
}

}  // namespace
}  // namespace marlow
