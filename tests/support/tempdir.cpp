/*
 * Makes a uniquely named folder under the system's temporary path, writes fixtures into it byte
 * for byte, and deletes the whole tree in the destructor, so the names File and Write return are
 * good while their TTempDir lives.
 */
#include "support/tempdir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace marlow::testing {

TTempDir::TTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "marlow-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so Pattern must be writable and holds the real name
  // after this call.
  if (mkdtemp(Pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  FPath = Pattern;
}

TTempDir::~TTempDir() {
  // With an error_code, remove_all reports a filesystem error there instead of throwing out of the
  // destructor.
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

std::string TTempDir::File(std::string_view Name) const {
  return (FPath / Name).string();
}

std::string TTempDir::Write(std::string_view Name, std::string_view Content) const {
  const std::string FileName = File(Name);
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  Out.write(Content.data(), static_cast<std::streamsize>(Content.size()));
  if (!Out) throw std::runtime_error("cannot write fixture " + FileName);
  return FileName;
}

std::string ReadFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  std::ostringstream Content;
  Content << In.rdbuf();
  return Content.str();
}

}  // namespace marlow::testing
