#pragma once
// The one base of every failure the system reports, and the formatting of message patterns.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marlow {

// What the window and the command line say when memory ran out where no message was ready.
inline constexpr const char* NotEnoughMemoryMessage =
    "Not enough memory to finish: the file may hold a line or field too large for this machine";

// A failure carrying the text that the user sees.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& Message) : std::runtime_error(Message), FMessage(Message) {}
  // The whole text, by its length: what() stops at a byte 0 that a quoted field may hold.
  const std::string& Message() const { return FMessage; }

 private:
  std::string FMessage;
};

// A walk stopped because its caller asked it to ("Export cancelled", "Find cancelled"): callers
// tell a cancel from a failure by this type, never by the text.
class ECancelled : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to the number or date asked for.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Fills a message pattern: each "%s" takes the next argument, missing arguments give nothing,
// surplus ones are ignored, and a lone "%" at the end produces nothing.
// FormatMessage("Unable to create file \"%s\"", {"a.csv"}) == "Unable to create file \"a.csv\"".
std::string FormatMessage(std::string_view Pattern,
                          std::initializer_list<std::string_view> Args = {});

// Text as a message quotes it: whole up to MessageExcerptBytes, or else its first bytes (not
// cutting a UTF-8 sequence) followed by "...", so that a huge field cannot make a huge message.
inline constexpr size_t MessageExcerptBytes = 100;
std::string MessageExcerpt(std::string_view Text);

// Raises Exception "List index out of bounds (Index)", the message of every list that is asked
// for an item it does not have.
[[noreturn]] void RaiseListIndexError(int64_t Index);

}  // namespace marlow
