#include "output.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace welmo::cli {
namespace {

TEST(CLIOutput, NumbersInShortestForm)
{
    const struct {
        id number;
        std::string_view json;
    } cases[] = {
        { NSNumber::numberWithFloat(56.7f), "56.7" }, // not 56.70000076293945, its double
        { NSNumber::numberWithFloat(0.1f), "0.1" },
        { NSNumber::numberWithFloat(16777216.0f), "16777216" },
        { NSNumber::numberWithDouble(56.7), "56.7" },
        { NSNumber::numberWithDouble(double(56.7f)), "56.70000076293945" }, // a double is printed as the double
        { NSNumber::numberWithDouble(0.1 + 0.2), "0.30000000000000004" },
        { NSNumber::numberWithDouble(1e300), "1e+300" },
        { NSNumber::numberWithDouble(std::numeric_limits<double>::infinity()), "null" },
        { NSNumber::numberWithDouble(std::numeric_limits<double>::quiet_NaN()), "null" },
        { NSNumber::numberWithFloat(-std::numeric_limits<float>::infinity()), "null" },
        { NSNumber::numberWithInt(-7), "-7" },
        { NSNumber::numberWithUnsignedLong(18446744073709551615u), "18446744073709551615" },
        { NSNumber::numberWithBool(true), "true" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(c.number), c.json);
}

TEST(CLIOutput, GeometryInShortestForm)
{
    // %g kept six digits: 1234567 came out as 1.23457e+06.
    EXPECT_EQ(json(NSValue::valueWithSize(NSMakeSize(595.3f, 1234567.0f))), "[595.3, 1234567]");
    EXPECT_EQ(json(NSValue::valueWithPoint(NSMakePoint(0.1f, -2.5f))), "[0.1, -2.5]");
    EXPECT_EQ(json(NSValue::valueWithRect(NSMakeRect(1, 2, 56.7f, std::numeric_limits<float>::quiet_NaN()))),
              "[1, 2, 56.7, null]");
    NSMutableDictionary reply;
    reply.setObject(NSNumber::numberWithDouble(56.7), u"LeftMargin");
    reply.setObject(NSValue::valueWithSize(NSMakeSize(595.3f, 841.9f)), u"PaperSize");
    EXPECT_EQ(json(reply.copy()), "{\"LeftMargin\": 56.7, \"PaperSize\": [595.3, 841.9]}");
    EXPECT_EQ(text(reply.copy()), "LeftMargin: 56.7\nPaperSize: {595.3, 841.9}\n");
}

TEST(CLIOutput, FileNamesShownOnOneLineInUTF8)
{
    const struct {
        std::string_view name;
        std::string_view shown;
    } cases[] = {
        { "photo.png", "photo.png" },
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7.png", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7.png" },
        { "caf\xE9.png", "caf\\xE9.png" },           // Latin-1
        { "\xFF\xFE bytes.jpg", "\\xFF\\xFE bytes.jpg" },
        { "a\xC3", "a\\xC3" },                        // a sequence cut short
        { "\xED\xA0\x80", "\\xED\\xA0\\x80" },        // an encoded surrogate
        { "\xC0\xAF", "\\xC0\\xAF" },                 // an overlong "/"
        { "two\nlines\r\tx", "two\\nlines\\r\\tx" },
        { "bell\x07 del\x7F", "bell\\x07 del\\x7F" },
        { "back\\slash", "back\\\\slash" },           // so that "\xE9" as text is told from the byte
        { "it's \"$(rm -rf ~)\"", "it's \"$(rm -rf ~)\"" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayName(c.name), c.shown) << c.name;
}

} // namespace
} // namespace welmo::cli
