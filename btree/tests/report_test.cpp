// The two-line report and the three tables behind it.
#include <gtest/gtest.h>

#include <string>

#include "btree/tests/test_util.h"

namespace {

// Sets the three globals that the report is built from, captures what cb_report writes to stdout,
// and puts the globals back to 0 so that no later test in the process starts with these numbers.
std::string report_of(int16_t function, int16_t context, int16_t error) {
  cb_function = function;
  cb_context = context;
  cb_error = error;
  testing::internal::CaptureStdout();
  cb_report();
  std::string out = testing::internal::GetCapturedStdout();
  cb_function = cb_context = cb_error = 0;
  return out;
}

// The first row shows that 0 has texts of its own and is not an unknown number. Context 51, error
// 23 and function 27 each lie one past the last entry of their table, and -1 lies below the first,
// so lookups are tried beyond both ends.
TEST(Report, PrintsContextFunctionAndErrorOnTwoLines) {
  struct Case {
    int16_t function, context, error;
    const char* expected;
  } cases[] = {
      {0, 0, 0, "context: no context set, function: no function set\nno error\n"},
      {CBF_CREATE, CBC_CREATE, CBE_CREATE,
       "context: creating new btree file, function: cbcreate\ncannot create a btree file\n"},
      {CBF_INIT, CBC_ALLOC_POOL, CBE_NO_MEMORY,
       "context: allocating buffer pool, function: cbinit\nout of memory\n"},
      {0, 51, 23, "context: Unknown cbt context number, function: no function set\n"
                  "Unknown cbt error number\n"},
      {27, -1, -1, "context: Unknown cbt context number, function: Unknown cbt function number\n"
                   "Unknown cbt error number\n"},
      {CBF_INSERT, CBC_RESYNC, CBE_CORRUPT,
       "context: re-syncronizing parent and child nodes, function: cbinsert\n"
       "node in tree is corrupted\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(report_of(c.function, c.context, c.error), c.expected)
        << c.function << "/" << c.context << "/" << c.error;
}

// Checks the last entries, function 26, error 22 and context 50, and some before them: a text
// dropped from or added to a table would shift those after it.
TEST(Report, TablesEndWhereTheNumbersEnd) {
  EXPECT_STREQ(function_text(26), "cbblksize");
  EXPECT_STREQ(function_text(17), "cbfind");
  EXPECT_STREQ(function_text(-1), "Unknown cbt function number");
  EXPECT_STREQ(error_text(22), "no mark in index");
  EXPECT_STREQ(error_text(18), "duplicate key/item pair");
  EXPECT_STREQ(context_text(50), "positioning to mark in index");
  EXPECT_STREQ(context_text(23), "getting unused or new empty block");
  EXPECT_STREQ(context_text(51), "Unknown cbt context number");
}

}  // namespace
