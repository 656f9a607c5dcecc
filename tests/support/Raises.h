#pragma once
// Raises<E>(call, text): the call raises an error of kind E whose message is exactly `text`.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <typeinfo>

namespace tramelka::test {

template <typename E>
::testing::AssertionResult Raises(const std::function<void()>& call, const std::string& text) {
  try {
    call();
  } catch (const E& e) {
    if (e.Message() == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "message \"" << e.Message() << "\", want \"" << text << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "raised " << typeid(e).name() << ": " << e.what();
  }
  return ::testing::AssertionFailure() << "raised nothing";
}

}  // namespace tramelka::test
