#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "csv/csvreader.h"
#include "csv/walkcursor.h"
#include "support/expect.h"
#include "support/tempdir.h"

namespace marlow {
namespace {

using testing::LineText;
using testing::TTempDir;

// A row as a walk gives it: the line, then each field's text ("(null)" for none) and the count.
using TRows = std::vector<std::vector<std::string>>;

void TakeRow(TRows& Rows, const TRowIndex& Line, const TCSVDataRec& Row) {
  std::vector<std::string> R{LineText(Line)};
  for (const TCsvDataItem& Item : Row.Fields)
    R.push_back(Item.First == nullptr ? "(null)" : std::string(RawView(Item)));
  R.push_back(std::to_string(Row.Count));
  Rows.push_back(std::move(R));
}

TRows OneWalk(TCsvReader& Reader) {
  TRows Rows;
  Reader.Rewind();
  while (Reader.NextRow()) TakeRow(Rows, Reader.CurLine(), Reader.Row());
  return Rows;
}

// Cursors of the reader's file walking From..To, each into a record of its own, on a thread
// each; their rows one range after another.
TRows RangeWalks(const TCsvReader& Reader, const std::vector<int64_t>& Bounds) {
  std::vector<TRows> Parts(Bounds.size() - 1);
  std::vector<std::thread> Threads;
  for (size_t k = 0; k + 1 < Bounds.size(); ++k) {
    Threads.emplace_back([&, k] {
      TCSVDataRec Row;
      Row.Fields.resize(static_cast<size_t>(Reader.ColumnCount()));
      TWalkCursor Cursor(Row);
      Cursor.Configure(Reader.WalkSettings());
      Cursor.Start(Reader.File(), Bounds[k], Bounds[k + 1]);
      while (Cursor.NextRow()) TakeRow(Parts[k], Cursor.CurLine(), Row);
    });
  }
  for (std::thread& T : Threads) T.join();
  TRows All;
  for (TRows& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
  return All;
}

// Ranges that begin at line starts, walked at once on several threads, give the rows of one
// walk: two halves, many small ranges, ranges that cross mapped windows and lines longer than a
// window, with quotes, CR LF and a last line without a line feed.
TEST(WalkCursor, RangesOnThreadsGiveTheRowsOfOneWalk) {
  TTempDir Dir;
  std::mt19937 Random(11);
  std::string Data = "a,b,c\n";
  const char* Pieces[] = {"x", ",", "\"", "\r", "yy", ",\"q,\"", "z"};
  for (int Line = 0; Line < 30000; ++Line) {
    const int Length = Line % 997 == 0 ? 20000 : static_cast<int>(Random() % 12);
    for (int k = 0; k < Length; ++k) Data += Pieces[Random() % 7];
    Data += Line % 5 == 0 ? "\r\n" : "\n";
  }
  Data += "last,line";
  const std::string Name = Dir.Write("r.csv", Data);
  for (size_t Window : {size_t{0}, size_t{8192}, DefaultWalkWindow}) {
    TCsvReader Reader;
    Reader.SetWalkWindow(Window);
    Reader.Open(Name, true);
    const TRows Expected = OneWalk(Reader);
    const TOpenFile& File = Reader.File();
    const int64_t From = Reader.HeaderLength();
    const int64_t Size = Reader.FileSize();
    EXPECT_EQ(RangeWalks(Reader, {From, TWalkCursor::LineStartFrom(File, From, Size / 2), Size}),
              Expected)
        << "two halves, window " << Window;
    std::vector<int64_t> Bounds{From};
    for (int k = 1; k < 13; ++k)
      Bounds.push_back(TWalkCursor::LineStartFrom(File, Bounds.back(), Size * k / 13));
    Bounds.push_back(Size);
    EXPECT_EQ(RangeWalks(Reader, Bounds), Expected) << "thirteen ranges, window " << Window;
  }
}

TEST(WalkCursor, LineStartFromTable) {
  TTempDir Dir;
  TOpenFile File;
  File.Open(Dir.Write("s.csv", "h\nab\n\ncd\r\nef"));
  const struct {
    int64_t From, Offset, Expected;
  } Cases[] = {{2, 0, 2},  {2, 2, 2},   {2, 3, 5},   {2, 5, 5},   {2, 6, 6},
               {2, 7, 10}, {2, 10, 10}, {2, 11, 12}, {2, 12, 12}, {0, 1, 2}};
  for (const auto& c : Cases)
    EXPECT_EQ(TWalkCursor::LineStartFrom(File, c.From, c.Offset), c.Expected)
        << "from " << c.From << " offset " << c.Offset;
}

}  // namespace
}  // namespace marlow
