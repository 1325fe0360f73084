#include "report/file_line.h"

#include <gtest/gtest.h>

namespace {

TEST(FileLineText, AlignsCountAndSizeAndNeverCuts) {
  const struct {
    std::u16string name;
    int32_t lines;
    int64_t size;
    std::u16string line;
  } kCases[] = {
      {u"main.c", 120, 452, u"main.c:                    120line    452b"},
      {u"a.h", 1, 0, u"a.h:                         1line      0b"},
      {u"render_queue_scheduler.cpp", 37, 980,
       u"render_queue_scheduler.cpp: 37line    980b"},
      {u"net_protocol_handler_impl.cpp", 204, 773,
       u"net_protocol_handler_impl.cpp: 204line    773b"},
      {u"big.c", 300, 2147483647,
       u"big.c:                     300line 2147483647b"},
      {u"gr\u00f6\u00dfe.c", 9, 312,
       u"gr\u00f6\u00dfe.c:                     9line    312b"},
      {u"tmp.c", 3, -1, u"tmp.c:                       3line     -1b"},
      {u"w.c", -2147483648, -2147483648LL,
       u"w.c:               -2147483648line -2147483648b"},
      // A pair counts as two units of the name's width.
      {u"\U0001F600.c", 5, 10,
       u"\U0001F600.c:                        5line     10b"},
      {u"huge.c", 1, 3221225472LL,
       u"huge.c:                      1line 3221225472b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(c.line, FileLineText(c.name, c.lines, c.size));
  }
}

}  // namespace
