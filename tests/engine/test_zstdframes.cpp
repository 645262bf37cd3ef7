// A zstd file of several frames through the engine: pages, the row index, count, find, a sorted
// view and the export see what the uncompressed file shows, at every page size and on any number
// of threads, each range of a walk read from its own frame; data cut short ends the export after
// the whole rows before it, with the message naming the offset.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "csv/exception.h"
#include "engine/csvengine.h"
#include "support/enginelook.h"
#include "support/expect.h"
#include "support/gzipdata.h"
#include "support/iconvtext.h"
#include "support/tempdir.h"
#include "support/zstdtext.h"

namespace marlow {
namespace {

using testing::ReadFile;
using testing::TFrameLayout;
using testing::TTempDir;
using testing::ZstdFrames;

struct TSeen {
  std::vector<std::string> Rows;  // every page's cells, joined
  int64_t TotalRows = 0;
  int64_t Counted = 0;
  std::vector<int64_t> Found;
  std::string Sorted;
  std::string Exported;
};

TSeen Look(const TTempDir& Dir, const std::string& File, int64_t PageSize, int Threads,
           int64_t RangeBytes) {
  TCSVEngine Engine;
  Engine.SetThreads(Threads);
  Engine.SetWalkRangeBytes(RangeBytes);
  Engine.OpenFile(File, true, PageSize);
  TSeen Seen;
  Seen.Rows = testing::PageRowsOf(Engine);
  Engine.WaitForIndex();
  Seen.TotalRows = Engine.TotalRows();
  Seen.Found = testing::RowsFound(Engine, "n7");
  Engine.SetSortKeys({TSortKey{1, true}});
  Engine.BuildView();
  Seen.Sorted = Engine.ViewCopyText(0, Engine.ViewRowCount() - 1);
  Engine.SetSortKeys({});
  Engine.SetFilterText("id > 100 AND name = \"n3\"");
  Engine.SetFilterEnabled(true);
  Seen.Counted = Engine.CountRows();
  const std::string Out = Dir.File("out.csv");
  Engine.ExportCsv(Out, false, 0);
  Seen.Exported = ReadFile(Out);
  return Seen;
}

std::string SomeRows(int Rows) {
  std::string Text = "id,name,note\n";
  for (int i = 0; i < Rows; ++i)
    Text +=
        std::to_string(i) + ",n" + std::to_string(i % 11) + "," + std::string(i % 17, 'x') + "\n";
  return Text;
}

TEST(ZstdFramesFile, ReadsAsTheUncompressedFile) {
  const std::string Text = SomeRows(500);
  const TTempDir Dir;
  const std::string Plain = Dir.Write("plain.csv", Text);
  const struct {
    const char* Name;
    TFrameLayout Layout;
  } Cases[] = {
      {"even frames", {{1500, 1500, 1500, 1500}}},
      {"uneven, no sizes, skippable", {{100, 3000, 7, 2000}, false, true, true}},
      {"a frame inside the header", {{5, 4000}}},
      // One frame cannot be entered in the middle: it is read from a copy of its text.
      {"one frame", {{}}},
  };
  for (const auto& Case : Cases) {
    const std::string File = Dir.Write("frames.csv.zst", ZstdFrames(Text, Case.Layout));
    for (const int64_t PageSize : {int64_t{9}, int64_t{700}, int64_t{0}}) {
      for (const int Threads : {1, 4}) {
        for (const int64_t RangeBytes : {int64_t{64}, int64_t{1} << 20}) {
          SCOPED_TRACE(std::string(Case.Name) + ", page size " + std::to_string(PageSize) +
                       ", threads " + std::to_string(Threads) + ", ranges " +
                       std::to_string(RangeBytes));
          const TSeen Want = Look(Dir, Plain, PageSize, Threads, RangeBytes);
          const TSeen Got = Look(Dir, File, PageSize, Threads, RangeBytes);
          ASSERT_GT(Want.Counted, 0);
          ASSERT_FALSE(Want.Found.empty());
          EXPECT_EQ(Got.Rows, Want.Rows);
          EXPECT_EQ(Got.TotalRows, Want.TotalRows);
          EXPECT_EQ(Got.Counted, Want.Counted);
          EXPECT_EQ(Got.Found, Want.Found);
          EXPECT_EQ(Got.Sorted, Want.Sorted);
          EXPECT_EQ(Got.Exported, Want.Exported);
        }
      }
    }
  }
}

TEST(ZstdFramesFile, CutShortEndsTheExportAfterTheWholeRowsBeforeIt) {
  const std::string Text = SomeRows(3000);
  const TTempDir Dir;
  for (const bool Sized : {true, false}) {
    const std::string Whole = ZstdFrames(Text, TFrameLayout{{9000, 9000, 9000, 9000}, Sized});
    const std::string Cut = Whole.substr(0, Whole.size() - 50);
    const std::string File = Dir.Write("cut.csv.zst", Cut);
    for (const int Threads : {1, 4}) {
      SCOPED_TRACE(std::string(Sized ? "sized" : "not sized") + ", threads " +
                   std::to_string(Threads));
      TCSVEngine Engine;
      Engine.SetThreads(Threads);
      Engine.SetWalkRangeBytes(4096);
      Engine.OpenFile(File, true, 0);
      const std::string Out = Dir.File("out.csv");
      EXPECT_EQ(testing::MessageOf([&] { Engine.ExportCsv(Out, false, 0); }),
                "The compressed file ends early at byte offset " + std::to_string(Cut.size()));
      // Whole rows, and every one of the frames before the cut.
      const std::string Exported = ReadFile(Out);
      EXPECT_EQ(Exported.substr(Exported.size() - 2), "\r\n");
      EXPECT_GE(std::count(Exported.begin(), Exported.end(), '\n'),
                std::count(Text.begin(), Text.begin() + 36000, '\n'));
      // The row index and the last page say so too, rather than end where the data stops.
      const std::string Message =
          "The compressed file ends early at byte offset " + std::to_string(Cut.size());
      Engine.SetFilterEnabled(false);
      EXPECT_EQ(testing::MessageOf([&] { Engine.WaitForIndex(); }), Message);
      EXPECT_EQ(testing::MessageOf([&] {
                  Engine.GotoPage(Engine.PageCount() - 1);
                  Engine.LoadPage();
                }),
                Message);
    }
  }
}

// A compressed file that can only be read in order (one zstd frame, compressed text in another
// encoding) is paged from a scratch copy of its text, made where the engine's scratch files go
// and gone from there at once; the copy's progress can stop it, and data cut short fails it.
TEST(ZstdFramesFile, OneFrameOrAnotherEncodingIsPagedFromACopy) {
  const std::string Text = SomeRows(2000) + "9999,caf\xc3\xa9,\xc3\xa0\n";
  const TTempDir Dir;
  const std::string Plain = Dir.Write("plain.csv", Text);
  const std::string Scratch = Dir.File("scratch");
  std::filesystem::create_directory(Scratch);
  const std::string Latin = testing::Iconv(Text, "WINDOWS-1252");
  ASSERT_FALSE(Latin.empty());
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Compression;
  } Cases[] = {
      {"one.csv.zst", ZstdFrames(Text, TFrameLayout{}),
       "zstd, one frame, copied to a scratch file"},
      {"latin.csv.zst", ZstdFrames(Latin, TFrameLayout{{3000}}), "zstd, copied to a scratch file"},
      {"latin.csv.gz", testing::Gzip(Latin, 2), "gzip, copied to a scratch file"},
  };
  for (const auto& Case : Cases) {
    const std::string File = Dir.Write(Case.Name, Case.Bytes);
    for (const int64_t PageSize : {int64_t{9}, int64_t{700}, int64_t{0}}) {
      SCOPED_TRACE(std::string(Case.Name) + ", page size " + std::to_string(PageSize));
      TCSVEngine Plainly, Copied;
      Plainly.OpenFile(Plain, true, PageSize);
      Copied.SetEncoding("auto");
      Copied.SetTempFolder(Scratch);
      Copied.OpenFile(File, true, PageSize);
      EXPECT_EQ(Copied.Reader().CompressionInUse(), Case.Compression);
      EXPECT_TRUE(std::filesystem::is_empty(Scratch));
      EXPECT_EQ(testing::PageRowsOf(Copied), testing::PageRowsOf(Plainly));
      Copied.WaitForIndex();
      EXPECT_EQ(Copied.TotalRows(), 2001);
      EXPECT_EQ(testing::RowsFound(Copied, "caf\xc3\xa9"), std::vector<int64_t>{2001});
    }
  }
  // With a preview asked for, the file opens at once as the start of its text; what reads it
  // whole (its frames, measured, or a copy) is made apart and read by the next open.
  const std::string Unsized =
      Dir.Write("unsized.csv.zst", ZstdFrames(Text, TFrameLayout{{9000, 9000}, false}));
  const std::pair<std::string, std::string> Previewed[] = {
      {Unsized, "zstd, 3 frames"},
      {Dir.File("one.csv.zst"), "zstd, one frame, copied to a scratch file"},
      {Dir.File("latin.csv.zst"), "zstd, copied to a scratch file"},
      {Dir.File("latin.csv.gz"), "gzip, copied to a scratch file"},
  };
  for (const auto& [File, Compression] : Previewed) {
    SCOPED_TRACE(File);
    TCSVEngine Plainly, Engine;
    // Pages of the default size: the encoding is told from the first stretch of the text.
    Plainly.OpenFile(Plain, true, 0);
    Engine.SetEncoding("auto");
    Engine.Reader().SetPreview(true);
    Engine.OpenFile(File, true, 0);
    ASSERT_TRUE(Engine.Reader().Previewing());
    EXPECT_FALSE(Engine.Reader().PreviewWaitsForIndex());
    Engine.GotoPage(0);
    Engine.LoadPage();
    EXPECT_EQ(Engine.GetCell(0, 1), "n0");
    Engine.Reader().ReadWhole({});
    Engine.Reader().SetPreview(false);
    Engine.OpenFile(File, true, 0);
    EXPECT_FALSE(Engine.Reader().Previewing());
    EXPECT_EQ(Engine.Reader().CompressionInUse(), Compression);
    EXPECT_EQ(testing::PageRowsOf(Engine), testing::PageRowsOf(Plainly));
  }
  // Opened again under other reading rules, the file is read from the copy it has.
  {
    TCSVEngine Engine;
    int Told = 0;
    Engine.Reader().SetOpenProgress([&](int64_t, int64_t) { return ++Told > 0; });
    Engine.OpenFile(Dir.File("one.csv.zst"), true, 0);
    const int Copying = Told;
    EXPECT_GT(Copying, 0);
    Engine.SetStandardQuoting(true);
    EXPECT_EQ(Told, Copying);
    EXPECT_EQ(testing::PageRowsOf(Engine).size(), 2001u);
  }
  // Stopped by its progress, the open leaves no file open.
  TCSVEngine Engine;
  Engine.Reader().SetOpenProgress([](int64_t, int64_t) { return false; });
  EXPECT_THROW(Engine.OpenFile(Dir.File("one.csv.zst"), true, 0), ECancelled);
  EXPECT_FALSE(Engine.FileOpened());
  Engine.Reader().SetOpenProgress({});
  const std::string Whole = ZstdFrames(Text, TFrameLayout{});
  const std::string Cut = Dir.Write("cut.csv.zst", Whole.substr(0, Whole.size() - 40));
  EXPECT_EQ(testing::MessageOf([&] { Engine.OpenFile(Cut, true, 0); }),
            "The compressed file ends early at byte offset " + std::to_string(Whole.size() - 40));
  EXPECT_FALSE(Engine.FileOpened());
}

}  // namespace
}  // namespace marlow
