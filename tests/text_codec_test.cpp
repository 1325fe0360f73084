#include "platform/text_codec.h"

#include <gtest/gtest.h>

#include <random>

using namespace std::string_literals;

namespace {

TEST(LineBytes, EncodesEachUnitByItselfThenCrLf) {
  const struct {
    std::u16string text;
    std::string bytes;
  } kCases[] = {
      {u"", "\r\n"},
      {u"main.c", "main.c\r\n"},
      {u"gr\u00f6\u00dfe",
       "gr\xC3\xB6\xC3\x9F"
       "e\r\n"},
      {u"\u07FF\u0800\uFFFF", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\r\n"},
      // A pair comes out as two three-byte groups, never one of four.
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80\r\n"},
      {u"a\0b"s, "a\0b\r\n"s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(c.bytes, LineBytes(c.text));
  }
}

// The appends keep what the string held and add after it, and the assign
// replaces all of it, whether the text is ASCII or not.
TEST(LineBytes, AppendsAfterWhatIsThereAndNamesAssignOverIt) {
  for (const std::u16string& text : {u"main.c"s, u"gr\u00f6\u00dfe.c"s}) {
    SCOPED_TRACE(testing::PrintToString(NameBytesOfText(text)));
    std::string bytes = "held\r\n";
    AppendLineBytes(bytes, text);
    EXPECT_EQ("held\r\n" + LineBytes(text), bytes);
    bytes = "held/";
    AppendNameBytes(bytes, text);
    EXPECT_EQ("held/" + NameBytesOfText(text), bytes);
    std::u16string assigned = u"a longer name than either.c";
    AssignTextOfNameBytes(assigned, NameBytesOfText(text));
    EXPECT_EQ(text, assigned);
  }
}

TEST(TextOfNameBytes, DecodesWellFormedUtf8AndKeepsStrayBytesOneUnitEach) {
  const struct {
    std::string bytes;
    std::u16string shown;
  } kCases[] = {
      {"main.c", u"main.c"},
      {"gr\xC3\xB6\xC3\x9F"
       "e.c",
       u"gr\u00f6\u00dfe.c"},
      {"\xF0\x9F\x98\x80.c", u"\U0001F600.c"},
      {"\xF6.c", u"\u00f6.c"},                  // a Latin-1 byte
      {"\xC0\x80", u"\u00c0\u0080"},            // overlong
      {"\xED\xA0\x80", u"\u00ed\u00a0\u0080"},  // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},  // above U+10FFFF
      {"\xE2\x82"
       "a",
       u"\u00e2\u0082a"},  // cut short
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::u16string text = TextOfNameBytes(c.bytes);
    EXPECT_EQ(c.shown, ShownText(text));
    EXPECT_EQ(c.shown.size(), text.size());
    EXPECT_EQ(c.bytes, NameBytesOfText(text));
  }
}

TEST(TextOfNameBytes, EveryNameComesBackAsItsOwnBytes) {
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes(1 + random() % 12, '\0');
    for (char& byte : bytes) {
      // Mostly bytes of multi-byte sequences, so that both well-formed and
      // broken ones come up often.
      byte = static_cast<char>(random() % 4 == 0 ? 'a' + random() % 26
                                                 : 0x80 + random() % 0x80);
    }
    ASSERT_EQ(bytes, NameBytesOfText(TextOfNameBytes(bytes)))
        << testing::PrintToString(bytes);
    // Joined with other names the pieces still come back exactly.
    ASSERT_EQ("S/" + bytes + "/" + bytes,
              NameBytesOfText(u"S/" + TextOfNameBytes(bytes) + u"/" +
                              TextOfNameBytes(bytes)));
  }
}

}  // namespace
