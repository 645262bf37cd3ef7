/*
 * Allocates buffers for the file's bytes, carrying kept bytes over when one grows.
 */
#include "csv/rows.h"

#include <new>

#include "csv/exception.h"

namespace marlow {

std::unique_ptr<char[]> NewBuffer(size_t Bytes, const char* Old, size_t Keep, const char* What) {
  std::unique_ptr<char[]> Grown;
  try {
    Grown.reset(new char[Bytes + BufferSlack]);
  } catch (const std::bad_alloc&) {
    throw Exception("Not enough memory for " + std::string(What) + " of " + std::to_string(Bytes) +
                    " bytes");
  }
  // Old may be null when Keep is 0, as nothing is copied then.
  if (Keep > 0) std::memcpy(Grown.get(), Old, Keep);
  return Grown;
}

}  // namespace marlow
