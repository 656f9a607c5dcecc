#pragma once
// What the command line says, in the user's language: its own lines, and the error
// family's message texts, which the window shows in Japanese as they stand.

#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tramelka::cli {

// One message text of the error family (msg::) and its English text, the catalogue's key.
struct ErrorTextPair {
  const char* japanese;
  const char* english;
};

// Every message text of the error family with its English text.
std::span<const ErrorTextPair> ErrorTexts();

// The English text for one of the error family's message texts; null for any other text.
const char* EnglishFor(const char* japanese);

// `text` with each "%s" filled, in order, with the next of `args`, byte for byte.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> args);

// What a caught error says, translated, with its full stop (ErrorDisplayText); the path
// in it, if it has one, made readable with FromTerminal. An error that says nothing
// (EAbort) gives an empty text.
struct ErrorLine {
  std::string text;
  std::string path;  // the path in the text as the error carries it; empty when none
};
ErrorLine DescribeError(const std::exception_ptr& error);

}  // namespace tramelka::cli
