// zstd files of several frames read at any offset: every read gives the bytes that were
// compressed, whatever the frames' sizes, their headers and the skippable frames between them;
// data cut short or corrupt gives the bytes before it and then the message with its offset.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "csv/exception.h"
#include "csv/openfile.h"
#include "csv/zstdframes.h"
#include "support/expect.h"
#include "support/tempdir.h"
#include "support/zstdtext.h"

namespace marlow {
namespace {

using testing::TFrameLayout;
using testing::TTempDir;
using testing::ZstdFrames;

std::string SomeText(int Rows) {
  std::string Text = "id,name,note\n";
  for (int i = 0; i < Rows; ++i)
    Text += std::to_string(i) + ",n" + std::to_string(i % 13) + ",\"a, b\"\n";
  return Text;
}

// The bytes read one Chunk after another from the start, and the message that stopped them.
std::string ReadAll(const TOpenFile& File, size_t Chunk, std::string& Failure) {
  std::string Back;
  std::string Piece(Chunk, '\0');
  try {
    for (;;) {
      const size_t Got = File.ReadAt(Piece.data(), Chunk, static_cast<int64_t>(Back.size()));
      if (Got == 0) break;
      Back.append(Piece, 0, Got);
    }
  } catch (const Exception& e) {
    Failure = e.Message();
  }
  return Back;
}

struct TLayoutCase {
  const char* Name;
  TFrameLayout Layout;
};

TEST(ZstdFrames, EveryReadGivesTheBytesCompressed) {
  const std::string Text = SomeText(3000);
  const TLayoutCase Cases[] = {
      {"two halves", {{Text.size() / 2}}},
      {"many small", {{1, 10, 100, 1000, 4096, 7, 20000}}},
      {"no sizes", {{5000, 5000, 5000}, false}},
      {"sizes and none", {{5000, 5000, 5000}, true, true, true}},
      {"skippable, no sizes, checksums", {{3000, 9000}, false, true, true}},
      {"an empty frame", {{0, 40000, 0}}},
  };
  const TTempDir Dir;
  for (const TLayoutCase& Case : Cases) {
    const std::string Name = Dir.Write("frames.zst", ZstdFrames(Text, Case.Layout));
    for (const int Threads : {1, 4}) {
      SCOPED_TRACE(std::string(Case.Name) + ", threads " + std::to_string(Threads));
      TOpenFile File;
      File.Open(Name);
      File.SetSource(std::make_unique<TZstdFrames>(File, Threads));
      const auto& Frames = dynamic_cast<const TZstdFrames&>(*File.Source());
      ASSERT_FALSE(Frames.Inflates());
      ASSERT_EQ(File.Size(), static_cast<int64_t>(Text.size()));
      EXPECT_EQ(Frames.Frames().back().Text + Frames.Frames().back().Size, File.Size());
      for (const size_t Chunk : {size_t{7}, size_t{4096}, Text.size() + 10}) {
        std::string Failure;
        EXPECT_EQ(ReadAll(File, Chunk, Failure), Text) << "read " << Chunk << " at a time";
        EXPECT_EQ(Failure, "");
      }
      // Reads at scattered places on several threads at once, each from its own frame.
      std::vector<std::thread> Readers;
      std::vector<int> Wrong(4, 0);
      for (int t = 0; t < 4; ++t) {
        Readers.emplace_back([&, t] {
          std::string Piece(333, '\0');
          for (int64_t At = t * 97; At < File.Size(); At += 1201) {
            const size_t Got = File.ReadAt(Piece.data(), Piece.size(), At);
            if (Text.compare(static_cast<size_t>(At), Got, Piece, 0, Got) != 0 || Got == 0)
              ++Wrong[static_cast<size_t>(t)];
          }
        });
      }
      for (std::thread& T : Readers) T.join();
      EXPECT_EQ(Wrong, std::vector<int>(4, 0));
    }
  }
}

TEST(ZstdFrames, CutShortOrCorruptGivesTheBytesBeforeThenTheOffset) {
  const std::string Text = SomeText(3000);
  const TTempDir Dir;
  struct TDamage {
    const char* Name;
    bool ContentSize;
    // The compressed file made from whole frames, and the message expected.
    std::function<std::string(const std::string&, std::string&)> Damage;
  };
  const TDamage Cases[] = {
      {"cut inside the last frame, sized", true,
       [](const std::string& Whole, std::string& Message) {
         const std::string Cut = Whole.substr(0, Whole.size() - 100);
         Message = "The compressed file ends early at byte offset " + std::to_string(Cut.size());
         return Cut;
       }},
      {"cut inside the last frame, not sized", false,
       [](const std::string& Whole, std::string& Message) {
         const std::string Cut = Whole.substr(0, Whole.size() - 100);
         Message = "The compressed file ends early at byte offset " + std::to_string(Cut.size());
         return Cut;
       }},
      {"bytes after the frames that are none", true,
       [](const std::string& Whole, std::string& Message) {
         Message = "The compressed file is corrupt at byte offset " + std::to_string(Whole.size()) +
                   ": Unknown frame descriptor";
         return Whole + "trailing junk";
       }},
      {"a skippable frame cut short", false,
       [](const std::string& Whole, std::string& Message) {
         const std::string Cut = Whole + std::string("\x5A\x2A\x4D\x18\x10\x00\x00\x00xx", 10);
         Message = "The compressed file ends early at byte offset " + std::to_string(Cut.size());
         return Cut;
       }},
  };
  for (const TDamage& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TFrameLayout Layout{{Text.size() / 3, Text.size() / 3}, Case.ContentSize};
    std::string Expected;
    const std::string Name =
        Dir.Write("damaged.zst", Case.Damage(ZstdFrames(Text, Layout), Expected));
    TOpenFile File;
    File.Open(Name);
    File.SetSource(std::make_unique<TZstdFrames>(File, 3));
    for (const size_t Chunk : {size_t{1000}, Text.size() + 1}) {
      std::string Failure;
      const std::string Back = ReadAll(File, Chunk, Failure);
      EXPECT_EQ(Failure, Expected) << "read " << Chunk << " at a time";
      // The frames before the damage are all there.
      EXPECT_GE(Back.size(), 2 * (Text.size() / 3));
      EXPECT_EQ(Back, Text.substr(0, Back.size()));
    }
  }
  // A byte changed inside a frame's blocks.
  std::string Whole = ZstdFrames(Text, TFrameLayout{{Text.size() / 2}, true, false, true});
  Whole[Whole.size() - 40] = static_cast<char>(Whole[Whole.size() - 40] ^ 0x5A);
  TOpenFile File;
  File.Open(Dir.Write("flipped.zst", Whole));
  File.SetSource(std::make_unique<TZstdFrames>(File, 2));
  std::string Failure;
  const std::string Back = ReadAll(File, 4096, Failure);
  EXPECT_EQ(Failure.rfind("The compressed file is corrupt at byte offset ", 0), 0u) << Failure;
  // The damaged frame may give bytes before its checksum finds them wrong; the one before it is
  // whole.
  ASSERT_GE(Back.size(), Text.size() / 2);
  EXPECT_EQ(Back.substr(0, Text.size() / 2), Text.substr(0, Text.size() / 2));
}

TEST(ZstdFrames, FramesThatInflateFarAreLeftToTheStream) {
  // Frames with no size that grow past the limit are not measured at open.
  const std::string Zeros(size_t{80} << 20, '0');
  const TTempDir Dir;
  TOpenFile File;
  File.Open(Dir.Write("bomb.zst", ZstdFrames(Zeros, TFrameLayout{{Zeros.size() / 2}, false})));
  const TZstdFrames Frames(File, 2);
  EXPECT_TRUE(Frames.Inflates());
  // With their sizes in the headers nothing is decompressed to open them.
  File.Open(Dir.Write("sized.zst", ZstdFrames(Zeros, TFrameLayout{{Zeros.size() / 2}, true})));
  const TZstdFrames Sized(File, 2);
  EXPECT_FALSE(Sized.Inflates());
  EXPECT_EQ(Sized.Size(), static_cast<int64_t>(Zeros.size()));
}

TEST(ZstdFrames, MeasuringTellsProgressAndStopsWhenCancelled) {
  const std::string Text = SomeText(200000);
  const TTempDir Dir;
  TOpenFile File;
  File.Open(Dir.Write("unsized.zst", ZstdFrames(Text, TFrameLayout{{Text.size() / 8}, false})));
  std::vector<std::pair<int64_t, int64_t>> Told;
  const std::thread::id Caller = std::this_thread::get_id();
  bool OnCaller = true;
  const TZstdFrames Frames(File, 3, 1024, [&](int64_t Done, int64_t Total) {
    Told.emplace_back(Done, Total);
    OnCaller = OnCaller && std::this_thread::get_id() == Caller;
    return true;
  });
  EXPECT_EQ(Frames.Size(), static_cast<int64_t>(Text.size()));
  ASSERT_FALSE(Told.empty());
  EXPECT_TRUE(OnCaller);
  for (size_t i = 0; i < Told.size(); ++i) {
    EXPECT_LE(Told[i].first, Told[i].second);
    if (i > 0) {
      EXPECT_GE(Told[i].first, Told[i - 1].first);
    }
  }
  // The frames' compressed bytes, the skippable ones and the headers' sizes left out.
  EXPECT_GT(Told.back().second, 0);
  EXPECT_LE(Told.back().second, File.RawSize());
  int Calls = 0;
  EXPECT_THROW(TZstdFrames(File, 3, 1024, [&](int64_t, int64_t) { return ++Calls < 1; }),
               ECancelled);
  EXPECT_EQ(Calls, 1);
}

}  // namespace
}  // namespace marlow
