#pragma once
// The failure of the filter language and every message pattern it raises, kept in one place so
// the texts the user sees can be checked against each other.

#include <string>
#include <string_view>

#include "csv/exception.h"

namespace marlow {

// Every failure of tokenizing, parsing or binding a name; only its message text matters.
class ExpressException : public Exception {
 public:
  using Exception::Exception;
};

// Patterns for FormatMessage. A lone "%" at the end produces nothing, so MsgTextNotClosed reads
// "Epxress Error " with its trailing space.
inline constexpr std::string_view MsgInvalidExpress = "Invalid Express:\"%s\"";
inline constexpr std::string_view MsgTextNotClosed = "Epxress Error %";
inline constexpr std::string_view MsgInGrammar = "Express Error In grama error";
inline constexpr std::string_view MsgInNotClosed = "In (XXXX) is not close";
inline constexpr std::string_view MsgNoOpenBracket = "Express  Error :";
inline constexpr std::string_view MsgOperatorError = "Express Operator Error :%s";
inline constexpr std::string_view MsgKeyWordError = "Express KeyWord Error:%s";
inline constexpr std::string_view MsgTooDeep = "Express too deep: more than %s levels";
inline constexpr std::string_view MsgVarNotExists = "Var name \"%s\" is not exists";
// Raised as EConvertError while evaluating; the argument is the text that is not a number.
inline constexpr std::string_view MsgNotANumber = "\"%s\" is not a valid number";
inline constexpr std::string_view MsgDivisionByZero = "Division by zero";
inline constexpr std::string_view MsgAbstractCreateVar =
    "Abstract error: CreateVar of a plain TOperatorBuilder";

}  // namespace marlow
