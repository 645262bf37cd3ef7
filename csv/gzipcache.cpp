// The gzip index as bytes, and the cache folder that keeps it between runs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "csv/gzipindex.h"
#include "csv/openfile.h"

namespace marlow {

namespace {

namespace fs = std::filesystem;

constexpr char Magic[] = "marlow gzip index 1\n";
// Without the terminating zero that sizeof counts.
constexpr size_t MagicBytes = sizeof Magic - 1;
constexpr char EntryPrefix[] = "gzip-";
constexpr char EntrySuffix[] = ".index";
// An entry larger than this is no index this program wrote.
constexpr int64_t MaxEntryBytes = int64_t{256} << 20;

// Eight bytes whatever the value, lowest first, so that an entry does not depend on the machine's
// byte order: 258 becomes 02 01 and six zeros.
void Put(std::string& Out, uint64_t Value) {
  for (int i = 0; i < 8; ++i) Out.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
}

void PutText(std::string& Out, const std::string& Text) {
  Put(Out, Text.size());
  Out += Text;
}

// Reads what Put wrote, refusing to read past the end.
class TReader {
 public:
  // Bytes is held by reference and must outlive the reader. End may lie before the end of Bytes:
  // Parse stops it at the checksum.
  TReader(const std::string& Bytes, size_t End) : FBytes(Bytes), FEnd(End) {}
  bool Get(uint64_t& Value) {
    // FAt never passes FEnd, so the subtraction cannot wrap.
    if (FEnd - FAt < 8) return false;
    Value = 0;
    for (int i = 0; i < 8; ++i)
      Value |= uint64_t{static_cast<unsigned char>(FBytes[FAt + static_cast<size_t>(i)])}
               << (8 * i);
    FAt += 8;
    return true;
  }
  bool GetText(std::string& Text, uint64_t Max) {
    uint64_t n = 0;
    // The stored length is checked against Max and the bytes left before anything is copied, so a
    // damaged length cannot cause a huge allocation. After a failure the reader may stand past the
    // length, so callers give up on false.
    if (!Get(n) || n > Max || n > FEnd - FAt) return false;
    Text.assign(FBytes, FAt, n);
    FAt += n;
    return true;
  }
  bool Skip(size_t n) {
    if (FEnd - FAt < n) return false;
    FAt += n;
    return true;
  }
  bool AtEnd() const { return FAt == FEnd; }

 private:
  const std::string& FBytes;
  size_t FEnd;
  size_t FAt = 0;
};

uint32_t Checksum(const std::string& Bytes, size_t Count) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(Bytes.data()), static_cast<uInt>(Count)));
}

// The key an entry was written for, from its first bytes; empty for bytes that are no entry.
std::string KeyIn(const std::string& Bytes) {
  // Bytes shorter than the magic compare unequal too.
  if (Bytes.compare(0, MagicBytes, Magic) != 0) return {};
  TReader In(Bytes, Bytes.size());
  std::string Key;
  if (!In.Skip(MagicBytes) || !In.GetText(Key, 1 << 16)) return {};
  return Key;
}

// A 64-bit FNV-1a of the path: an entry's name, the same from run to run.
std::string EntryName(const std::string& Path) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : Path) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  char Hex[17];
  // Padded to 16 digits, plus the terminating zero. Two paths might share a name; the full key
  // inside the entry keeps one file from getting the other's index.
  std::snprintf(Hex, sizeof Hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(EntryPrefix) + Hex + EntrySuffix;
}

// The key of the file at Path as it is now; empty where it cannot be asked.
std::string KeyOfPath(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return {};
  // Must be put together exactly as KeyOf does it, since Store compares the two texts and removes
  // an entry on any difference. The nanoseconds are not padded (9 s and 5 ns give "9.5"), which is
  // enough for a test of equality.
  return Path + '\n' + std::to_string(St.st_size) + '\n' + std::to_string(St.st_mtim.tv_sec) + '.' +
         std::to_string(St.st_mtim.tv_nsec) + '\n' + std::to_string(St.st_ino);
}

// Resolves "." and ".." by text alone, without following links: a file reached through a link has
// an entry of its own. If the current folder cannot be asked, the name stays as given.
std::string FullPath(const std::string& Name) {
  std::error_code Error;
  fs::path Path = fs::absolute(Name, Error);
  if (Error) return Name;
  return Path.lexically_normal().string();
}

bool ReadWhole(const std::string& Name, std::string& Bytes, int64_t Max) {
  std::error_code Error;
  const auto Size = fs::file_size(Name, Error);
  // Tested before the buffer is made, so that Max bounds the memory as well.
  if (Error || static_cast<int64_t>(Size) > Max) return false;
  std::ifstream In(Name, std::ios::binary);
  if (!In) return false;
  Bytes.assign(static_cast<size_t>(Size), '\0');
  In.read(Bytes.data(), static_cast<std::streamsize>(Size));
  // A file that shrank after its size was asked gives fewer bytes and counts as unread.
  return static_cast<size_t>(In.gcount()) == Size;
}

// Makes the folder (and the ones above it) readable by its owner only.
bool MakeFolder(const fs::path& Folder) {
  std::error_code Error;
  if (fs::is_directory(Folder, Error)) return true;
  if (Folder.has_parent_path() && Folder.parent_path() != Folder &&
      !MakeFolder(Folder.parent_path()))
    return false;
  // EEXIST is success, so that two processes making the folder at once both go on.
  return ::mkdir(Folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

// The layout is magic, key, text size, checkpoint count, then In, Bits, Out and Window for each
// checkpoint, and last a checksum. Parse reads the same order, so the two must change together,
// and the magic with them, or older entries would be misread.
std::string TGzipIndex::Serialize(const std::string& Key) const {
  std::string Out(Magic, MagicBytes);
  PutText(Out, Key);
  Put(Out, static_cast<uint64_t>(FTextSize));
  Put(Out, FCheckpoints.size());
  for (const TGzipCheckpoint& c : FCheckpoints) {
    Put(Out, static_cast<uint64_t>(c.In));
    Put(Out, static_cast<uint64_t>(c.Bits));
    Put(Out, static_cast<uint64_t>(c.Out));
    PutText(Out, c.Window);
  }
  // The sum is worked out before Put appends it, so it covers everything ahead of itself.
  Put(Out, Checksum(Out, Out.size()));
  return Out;
}

std::optional<TGzipIndex> TGzipIndex::Parse(const std::string& Bytes, const std::string& Key) {
  // KeyIn gives an empty key for foreign bytes; Load has already turned away an empty Key, so the
  // two cannot match there.
  if (Bytes.size() < MagicBytes + 8 || KeyIn(Bytes) != Key) return std::nullopt;
  const size_t Body = Bytes.size() - 8;
  const std::string Stamp = Bytes.substr(Body);
  TReader Tail(Stamp, Stamp.size());
  uint64_t Sum = 0;
  if (!Tail.Get(Sum) || Sum != Checksum(Bytes, Body)) return std::nullopt;
  TReader In(Bytes, Body);
  std::string Stored;
  uint64_t Size = 0;
  uint64_t Count = 0;
  // A checkpoint takes at least 32 bytes: three numbers and the length of its window. A Body of
  // 3200 bytes therefore cannot hold more than 100, and a larger Count is refused before the loop.
  if (!In.Skip(MagicBytes) || !In.GetText(Stored, 1 << 16) || !In.Get(Size) || !In.Get(Count) ||
      Size > static_cast<uint64_t>(INT64_MAX) || Count > Body / 32)
    return std::nullopt;
  TGzipIndex Index;
  Index.FTextSize = static_cast<int64_t>(Size);
  // The most that zlib's compress can make of 32 KiB, the reach of deflate's back references.
  const uLong MaxWindow = ::compressBound(32768);
  for (uint64_t i = 0; i < Count; ++i) {
    uint64_t InAt = 0;
    uint64_t Bits = 0;
    uint64_t Out = 0;
    TGzipCheckpoint c;
    // Bits left over from a byte number 0 to 7, and with In at 0 there is no earlier byte for them
    // to come from.
    if (!In.Get(InAt) || !In.Get(Bits) || !In.Get(Out) || !In.GetText(c.Window, MaxWindow) ||
        Bits > 7 || InAt > static_cast<uint64_t>(INT64_MAX) || Out > Size ||
        (Bits > 0 && InAt == 0))
      return std::nullopt;
    c.In = static_cast<int64_t>(InAt);
    c.Bits = static_cast<int>(Bits);
    c.Out = static_cast<int64_t>(Out);
    // Rising, and the first at the text's start: a read finds a checkpoint before any offset.
    if (i == 0 ? c.Out != 0 : c.Out <= Index.FCheckpoints.back().Out) return std::nullopt;
    Index.FCheckpoints.push_back(std::move(c));
  }
  // Bytes left over mean a damaged entry, and a text that is not empty needs a checkpoint to be
  // read from.
  if (!In.AtEnd() || (Count == 0 && Size > 0)) return std::nullopt;
  return Index;
}

// A relative path in either variable is passed over. An empty result means no cache: Load then
// finds nothing and Store writes nothing.
std::string TGzipIndexCache::Folder() {
  const char* Cache = std::getenv("XDG_CACHE_HOME");
  if (Cache != nullptr && Cache[0] == '/') return std::string(Cache) + "/marlow-csv";
  const char* Home = std::getenv("HOME");
  if (Home == nullptr || Home[0] != '/') return {};
  return std::string(Home) + "/.cache/marlow-csv";
}

std::string TGzipIndexCache::KeyOf(const TOpenFile& File) {
  struct stat St {};
  // Asked of the open handle, not the path, so the size, time and inode are those of the file
  // being read even if another has since taken its name.
  if (::fstat(File.Handle(), &St) != 0) return {};
  return FullPath(File.Name()) + '\n' + std::to_string(St.st_size) + '\n' +
         std::to_string(St.st_mtim.tv_sec) + '.' + std::to_string(St.st_mtim.tv_nsec) + '\n' +
         std::to_string(St.st_ino);
}

std::optional<TGzipIndex> TGzipIndexCache::Load(const TOpenFile& File) {
  const std::string Dir = Folder();
  const std::string Key = KeyOf(File);
  if (Dir.empty() || Key.empty()) return std::nullopt;
  const std::string Name = Dir + "/" + EntryName(FullPath(File.Name()));
  std::string Bytes;
  if (!ReadWhole(Name, Bytes, MaxEntryBytes)) {
    std::error_code Error;
    // An entry too large or not fully readable is removed; one that does not exist is simply a
    // miss.
    if (fs::exists(Name, Error)) fs::remove(Name, Error);
    return std::nullopt;
  }
  std::optional<TGzipIndex> Index = TGzipIndex::Parse(Bytes, Key);
  std::error_code Error;
  if (!Index) {
    // Damaged, or written for an earlier state of the file: the key holds size, time and inode, so
    // any change to them ends up here.
    fs::remove(Name, Error);
  } else {
    // Used now: the last to go when the cache is over its bound.
    fs::last_write_time(Name, fs::file_time_type::clock::now(), Error);
  }
  return Index;
}

// Failures are not reported, since the cache just saves work. The entry is written under a
// temporary name and renamed, then the folder is tidied.
void TGzipIndexCache::Store(const TOpenFile& File, const TGzipIndex& Index, int64_t Limit) {
  const std::string Dir = Folder();
  const std::string Key = KeyOf(File);
  if (Dir.empty() || Key.empty() || !MakeFolder(Dir)) return;
  const std::string Bytes = Index.Serialize(Key);
  const std::string Name = Dir + "/" + EntryName(FullPath(File.Name()));
  // In the same folder, so that the rename stays within one file system and replaces an old entry
  // in one step; a Load meanwhile sees the old entry or the new one, not half of one. The process
  // id keeps two processes from writing into one file.
  const std::string Temporary = Name + ".tmp" + std::to_string(::getpid());
  const int Handle = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Handle < 0) return;
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t n = ::write(Handle, Bytes.data() + Done, Bytes.size() - Done);
    if (n <= 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Done += static_cast<size_t>(n);
  }
  // The close comes first in the test so that it runs even after a short write.
  const bool Written = ::close(Handle) == 0 && Done == Bytes.size();
  std::error_code Error;
  if (!Written || ::rename(Temporary.c_str(), Name.c_str()) != 0) {
    fs::remove(Temporary, Error);
    return;
  }
  // Entries of files changed or gone are removed; then the oldest, while the whole is too big.
  struct TEntry {
    fs::path Path;
    int64_t Size;
    fs::file_time_type Time;
  };
  std::vector<TEntry> Kept;
  int64_t Total = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(Dir, Error)) {
    const std::string Leaf = e.path().filename().string();
    // The suffix may stand anywhere in the name, so temporary files ("gzip-….index.tmp77") pass
    // too. Other files in the folder are left alone.
    if (Leaf.rfind(EntryPrefix, 0) != 0 || Leaf.find(EntrySuffix) == std::string::npos) continue;
    // Room for the magic, a length and the longest key KeyIn accepts, 20 + 8 + 65536 bytes, so the
    // windows need not be read.
    std::string Head(std::min<size_t>(MagicBytes + 8 + (1 << 16), 1 << 17), '\0');
    {
      std::ifstream In(e.path(), std::ios::binary);
      In.read(Head.data(), static_cast<std::streamsize>(Head.size()));
      Head.resize(static_cast<size_t>(In.gcount()));
    }
    const std::string EntryKey = KeyIn(Head);
    const std::string Path = EntryKey.substr(0, EntryKey.find('\n'));
    std::error_code Ignored;
    // A temporary file may still be being written by another process, so it goes only after an
    // hour without a change. A finished entry goes when its file no longer gives the same key.
    const bool Stale = Leaf.find(".tmp") != std::string::npos
                           ? e.path().string() != Temporary &&
                                 fs::last_write_time(e.path(), Ignored) <
                                     fs::file_time_type::clock::now() - std::chrono::hours(1)
                           : EntryKey.empty() || KeyOfPath(Path) != EntryKey;
    if (Stale) {
      fs::remove(e.path(), Ignored);
      continue;
    }
    // Young temporary files are neither counted nor removed for space.
    if (Leaf.find(".tmp") != std::string::npos) continue;
    const auto Size = static_cast<int64_t>(e.file_size(Ignored));
    Kept.push_back(TEntry{e.path(), Size, e.last_write_time(Ignored)});
    Total += Size;
  }
  std::sort(Kept.begin(), Kept.end(),
            [](const TEntry& a, const TEntry& b) { return a.Time < b.Time; });
  // With Limit 100 and sizes 60, 50 and 30 from the oldest on, the total of 140 falls to 80 after
  // the first removal and the loop stops. Even the entry just stored goes if it alone is over
  // Limit.
  for (const TEntry& e : Kept) {
    if (Total <= Limit) break;
    fs::remove(e.Path, Error);
    Total -= e.Size;
  }
}

}  // namespace marlow
