#pragma once

namespace marlow::cli {

// The usage text printed by --help and after a usage error.
extern const char* const UsageText;

}  // namespace marlow::cli
