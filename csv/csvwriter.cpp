#include "csv/csvwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace marlow {

namespace {

[[noreturn]] void RaiseWriteError() {
  throw EWriteError("Stream write error");
}

[[noreturn]] void RaiseCreateError(const std::string& FileName) {
  throw EFCreateError(FormatMessage("Unable to create file \"%s\"", {FileName}));
}

}  // namespace

// The header line follows the same rule as every row the writer writes.
std::string TColumns::GetHeaderLine() const {
  std::string Line;
  AppendQuotedFields(Line, Count(),
                     [this](int32_t i, std::string& Out) { Out += Items(i).Name(); });
  return Line;
}

TCsvWriter::~TCsvWriter() {
  if (FOutputFile < 0) return;
  if (!FFailed) WriteAll(FBuffer.data(), FBuffer.size());
  CloseFile();
}

void TCsvWriter::SetProtectedFile(dev_t Device, ino_t Inode) {
  FProtected = true;
  FProtectedDevice = Device;
  FProtectedInode = Inode;
}

void TCsvWriter::Open(const std::string& FileName) {
  Close();
  FFileName.clear();
  FWrittenSize = 0;
  FFailed = false;
  // Checked before the file is opened: opening with O_TRUNC would already have emptied it.
  struct stat Target {};
  if (FProtected && ::stat(FileName.c_str(), &Target) == 0 && Target.st_dev == FProtectedDevice &&
      Target.st_ino == FProtectedInode)
    RaiseCreateError(FileName);
  int File;
  do {
    File = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (File < 0 && errno == EINTR);
  if (File < 0) RaiseCreateError(FileName);
  FOutputFile = File;
  FFileName = FileName;
  // Room for a full buffer plus the line that fills it, so that ordinary rows never reallocate.
  if (FBuffer.capacity() < BufferSize + BufferSize / 4)
    FBuffer.reserve(BufferSize + BufferSize / 4);
}

void TCsvWriter::Close() {
  if (FOutputFile < 0) return;
  const bool Reported = FFailed;
  const bool Written = Reported || WriteAll(FBuffer.data(), FBuffer.size());
  FBuffer.clear();
  const bool Closed = CloseFile();
  FFailed = false;
  if (!Reported && (!Written || !Closed)) RaiseWriteError();
}

void TCsvWriter::CheckWritable() const {
  if (FOutputFile < 0 || FFailed) RaiseWriteError();
}

void TCsvWriter::WriteLine(std::string_view Text) {
  CheckWritable();
  const size_t Before = FBuffer.size();
  FBuffer.append(Text);
  FBuffer.append("\r\n", 2);
  FWrittenSize += static_cast<int64_t>(FBuffer.size() - Before);
  WriteOut(BufferSize);
}

void TCsvWriter::WriteRow(const TColumns& Columns) {
  CheckWritable();
  const size_t Before = FBuffer.size();
  try {
    AppendQuotedFields(FBuffer, Columns.Count(), [&Columns](int32_t i, std::string& Line) {
      Columns.Items(i).AppendText(Line);
    });
    FBuffer.append("\r\n", 2);
  } catch (...) {
    FBuffer.resize(Before);  // no half line in the file
    throw;
  }
  FWrittenSize += static_cast<int64_t>(FBuffer.size() - Before);
  WriteOut(BufferSize);
}

void TCsvWriter::WriteOut(size_t Threshold) {
  if (FBuffer.size() < Threshold) return;
  const bool Written = WriteAll(FBuffer.data(), FBuffer.size());
  FBuffer.clear();
  if (!Written) {
    FFailed = true;
    RaiseWriteError();
  }
}

bool TCsvWriter::WriteAll(const char* Data, size_t Size) noexcept {
  while (Size > 0) {
    const ssize_t Count = ::write(FOutputFile, Data, std::min(Size, size_t{1} << 30));
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) return false;
    Data += Count;
    Size -= static_cast<size_t>(Count);
  }
  return true;
}

bool TCsvWriter::CloseFile() noexcept {
  const int Result = ::close(FOutputFile);
  FOutputFile = -1;
  // Linux releases the descriptor even when close is interrupted; retrying could close another.
  return Result == 0 || errno == EINTR;
}

}  // namespace marlow
