// The verbs' one argument reader.
#include "options.hpp"

#include <gtest/gtest.h>

namespace welmo::cli {
namespace {

TEST(Options, FlagsValuesAndOperands)
{
    struct Case {
        std::vector<std::string> arguments;
        bool read;
        std::map<std::string, std::string, std::less<>> options;
        std::vector<std::string> operands;
    };
    const Case cases[] = {
        { { "a.png" }, true, {}, { "a.png" } },
        { { "--json", "a.png" }, true, { { "--json", "" } }, { "a.png" } },
        { { "a.png", "--json" }, true, { { "--json", "" } }, { "a.png" } },
        { { "--out", "x.pdf", "a.png" }, true, { { "--out", "x.pdf" } }, { "a.png" } },
        { { "--out", "--json", "a.png" }, true, { { "--out", "--json" } }, { "a.png" } }, // a value may look like an option
        { { "-" }, true, {}, { "-" } },
        { { "" }, true, {}, { "" } },
        { {}, false, {}, {} },                        // the operand is missing
        { { "a.png", "b.png" }, false, {}, {} },      // one operand too many
        { { "--out" }, false, {}, {} },               // the value is missing
        { { "--unknown", "a.png" }, false, {}, {} },
        { { "-x", "a.png" }, false, {}, {} },
        // "--" ends the options: names that begin with "-" are operands.
        { { "--", "-x.png" }, true, {}, { "-x.png" } },
        { { "--json", "--", "--out" }, true, { { "--json", "" } }, { "--out" } },
        { { "--", "--" }, true, {}, { "--" } },
        { { "--out", "--", "a.png" }, true, { { "--out", "--" } }, { "a.png" } }, // a value, not the end
        { { "--" }, false, {}, {} },
        { { "--", "a.png", "b.png" }, false, {}, {} },
    };
    for (const Case& c : cases) {
        const std::optional<Arguments> read = readArguments(c.arguments, { { "--json" }, { "--out", true } }, "usage\n", 1, 1,
                                                            "needs a PATH");
        ASSERT_EQ(read.has_value(), c.read) << ::testing::PrintToString(c.arguments);
        if (!read)
            continue;
        EXPECT_FALSE(read->helpAsked);
        EXPECT_EQ(read->options, c.options) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(read->operands, c.operands) << ::testing::PrintToString(c.arguments);
    }
}

TEST(Options, HelpAnywhereIsHelp)
{
    for (const std::vector<std::string>& arguments :
         { std::vector<std::string> { "--help" }, { "a.png", "-h" }, { "--unknown", "--help" } }) {
        ::testing::internal::CaptureStdout();
        const std::optional<Arguments> read = readArguments(arguments, { { "--json" } }, "the usage\n", 1, 1, "needs");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "the usage\n");
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->helpAsked);
    }
    // After "--" it is a name.
    for (const char* name : { "--help", "-h" }) {
        const std::optional<Arguments> read = readArguments({ "--", name }, { { "--json" } }, "usage\n", 1, 1, "needs");
        ASSERT_TRUE(read.has_value());
        EXPECT_FALSE(read->helpAsked);
        EXPECT_EQ(read->operands, std::vector<std::string> { name });
    }
}

TEST(Options, UsageErrorsSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        { {}, "welmo: table needs a FILE\n\nthe usage\n" },
        { { "a", "b" }, "welmo: unexpected argument 'b'\n\nthe usage\n" },
        { { "--out" }, "welmo: --out takes a value\n\nthe usage\n" },
        { { "a", "caf\xE9\n" }, "welmo: unexpected argument 'caf\\xE9\\n'\n\nthe usage\n" },
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(readArguments(c.arguments, { { "--out", true } }, "the usage\n", 1, 1, "table needs a FILE"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    }
}

} // namespace
} // namespace welmo::cli
