#pragma once
// Generated input for the benchmarks: CSV files with a header, of a given size, made once in /tmp.

#include <cstdint>
#include <string>

namespace marlow::bench {

enum class TShape {
  // 10 columns, Id,Name,City,Age,Email,Amount,Date,Country,Note,Score; a quarter of the notes
  // quoted for the comma inside.
  Plain,
  // Package records as a package index exports them: Package,Version,Architecture,Maintainer,
  // Installed-Size,Depends,Section,Homepage,Description. Every description is quoted and runs
  // over several lines, some with "" inside; maintainers and dependency lists are quoted when
  // they hold a comma. It reads correctly only with standard quoting.
  Packages,
};

// Writes (once; an existing file of the right size is reused) a CSV of at least Bytes bytes to
// /tmp and returns its name.
std::string GeneratedCsv(int64_t Bytes, TShape Shape = TShape::Plain);

}  // namespace marlow::bench
