#pragma once
// A temporary folder for one test's fixtures, removed with everything in it when the test ends.

#include <filesystem>
#include <string>
#include <string_view>

namespace marlow::testing {

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  // The full name of Name inside the folder.
  std::string File(std::string_view Name) const;
  // Writes Content to Name and returns its full name.
  std::string Write(std::string_view Name, std::string_view Content) const;

 private:
  std::filesystem::path FPath;
};

// The whole content of a file.
std::string ReadFile(const std::string& FileName);

}  // namespace marlow::testing
