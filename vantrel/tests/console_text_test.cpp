// The node's console text as the operator's terminal shows it.
#include <gtest/gtest.h>

#include <string>

#include "vantrel/console_text.h"

namespace {

std::string render(const std::string& bytes) {
  return console_render(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct RenderCase {
  const char* name;
  std::string cp437;
  std::string utf8;
};

// A failing case is shown by its name, not by the bytes of the record.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class ConsoleRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(ConsoleRender, ShowsWhatThePcShowed) { EXPECT_EQ(render(GetParam().cp437), GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(
    Text, ConsoleRender,
    ::testing::Values(
        RenderCase{"LineEnds", "a\rb\r\nc\nd\r", "a\nb\nc\nd\n"},
        RenderCase{"EmptyLines", "\r\r", "\n\n"},
        RenderCase{"TabStays", "a\tb", "a\tb"},
        RenderCase{"FirstAndLastHighBytes", "\x80\xFF", "\xC3\x87\xC2\xA0"},
        RenderCase{"Letters", "\x81\x82\x84\x94\x9A\xE1", "\xC3\xBC\xC3\xA9\xC3\xA4\xC3\xB6\xC3\x9C\xC3\x9F"},
        RenderCase{"BoxDrawing", "\xC9\xCD\xBB\xB3\xDB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x94\x82\xE2\x96\x88"},
        RenderCase{"Greek", "\xE3\xEA", "\xCF\x80\xCE\xA9"},
        // Control bytes cannot reach the terminal as controls.
        RenderCase{"Escape", "\x1B[2J", "\xE2\x86\x90[2J"},
        RenderCase{"Bell", "\x07", "\xE2\x80\xA2"},
        RenderCase{"Delete", "\x7F", "\xE2\x8C\x82"},
        RenderCase{"StopsAtNul", std::string("ab\0cd", 5), "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
