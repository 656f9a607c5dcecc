#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace tramelka {
namespace {

TEST(CodePageRule, ATrailByteIsTheOneAfterAnOddRunOfLeadBytes) {
  // 0x95 0x5C: 0x5C is the second byte of a character.
  EXPECT_TRUE(IsTrailByte("\x95\x5C", 1, CodePage::ShiftJis));
  // 0x95 0x95 0x5C: the run of lead bytes is even, so 0x5C stands alone.
  EXPECT_FALSE(IsTrailByte("\x95\x95\x5C", 2, CodePage::ShiftJis));
  EXPECT_TRUE(IsTrailByte("\x95\x95\x95\x5C", 3, CodePage::ShiftJis));
  EXPECT_FALSE(IsTrailByte("\x95\x5C", 1, CodePage::Utf8));
}

}  // namespace
}  // namespace tramelka
