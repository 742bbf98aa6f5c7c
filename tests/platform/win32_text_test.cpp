/*
 * Checks wsprintfA against fixed texts, looking at both the characters written and the returned
 * length, which leaves out the terminator. Tables cover the integer formats one argument at a
 * time; strings, mixed arguments and the output limit follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/win32.h"

namespace {

struct IntegerCase {
    const char* format;
    int value;
    const char* expected;
};

TEST(WindowsFormat, Integers) {
    // The l forms are 32 bits wide, as on Windows, so -1 under %lx gives eight digits. %hd keeps
    // the low 16 bits: 0x18000 becomes 0x8000, which is -32768. "100%%" uses no argument.
    const IntegerCase cases[] = {
        {"%d", -42, "-42"},
        {"%ld", -2147483647 - 1, "-2147483648"},
        {"%i", 7, "7"},
        {"%u", -1, "4294967295"},
        {"%lu", 123456, "123456"},
        {"%x", 0xBEEF, "beef"},
        {"%lx", -1, "ffffffff"},
        {"%X", 0xBEEF, "BEEF"},
        {"%#x", 255, "0xff"},
        {"%5d|", 42, "   42|"},
        {"%-5d|", 42, "42   |"},
        {"%05d", -42, "-0042"},
        {"%.4u", 7, "0007"},
        {"%08X", 0xABC, "00000ABC"},
        {"%hd", 0x18000, "-32768"},
        {"%c", 'Q', "Q"},
        {"100%%", 0, "100%"},
    };
    for (const IntegerCase& c : cases) {
        char output[1024];
        const int length = wsprintfA(output, c.format, c.value);
        EXPECT_STREQ(output, c.expected) << c.format;
        EXPECT_EQ(length, static_cast<int>(std::string(c.expected).size())) << c.format;
    }
}

TEST(WindowsFormat, StringsAndMixedArguments) {
    char output[1024];
    EXPECT_EQ(wsprintfA(output, "%s=%d (%c) %-4s|%.2s", "x", 5, 'y', "ab", "xyz"), 15);
    EXPECT_STREQ(output, "x=5 (y) ab  |xy");
    wsprintfA(output, "[%s]", static_cast<const char*>(nullptr));
    EXPECT_STREQ(output, "[(null)]");
}

TEST(WindowsFormat, OutputStopsAt1024BytesWithTheTerminator) {
    const std::string longText(3000, 'z');
    // Larger than the limit, so the byte just past it can be inspected. The full text would be
    // 3002 characters; 1023 and the terminator remain.
    char output[2048];
    std::memset(output, '#', sizeof(output));
    EXPECT_EQ(wsprintfA(output, "a%sb", longText.c_str()), 1023);
    EXPECT_EQ(output[1023], '\0');
    EXPECT_EQ(output[1024], '#') << "nothing written past the limit";
    EXPECT_EQ(output[0], 'a');
}

}  // namespace
