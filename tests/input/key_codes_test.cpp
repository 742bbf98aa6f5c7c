/*
 * Checks DirectInputKeyCode, which turns a host key's usage number into a one-byte DirectInput key
 * code, with 0 meaning that the key has none. A table pins known pairs, and sweeps over ranges of
 * usages then check that ordinary keys have a code, that codes are shared just where listed, and
 * that numbers outside the host's range give 0. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "platform/dinput/dinput.h"
#include "platform/host/host.h"

namespace {

TEST(KeyCodes, KnownKeys) {
    struct Case {
        const char* key;
        int usage;
        BYTE code;
    };
    const Case cases[] = {
        {"Escape", 41, 0x01},
        {"1", 30, 0x02},
        {"0", 39, 0x0B},
        {"Q", 20, 0x10},
        {"A", 4, 0x1E},
        {"Z", 29, 0x2C},
        {"Enter", 40, 0x1C},
        {"Space", 44, 0x39},
        {"F1", 58, 0x3B},
        {"F10", 67, 0x44},
        {"F11", 68, 0x57},
        {"F12", 69, 0x58},
        {"Left Ctrl", 224, 0x1D},
        {"Left Shift", 225, 0x2A},
        {"Right Shift", 229, 0x36},
        {"Right Ctrl", 228, 0x9D},
        {"Right Alt", 230, 0xB8},
        {"Up", 82, 0xC8},
        {"Left", 80, 0xCB},
        {"Right", 79, 0xCD},
        {"Down", 81, 0xD0},
        {"Home", 74, 0xC7},
        {"End", 77, 0xCF},
        {"Page Up", 75, 0xC9},
        {"Page Down", 78, 0xD1},
        {"Insert", 73, 0xD2},
        {"Delete", 76, 0xD3},
        {"Left Windows", 227, 0xDB},
        {"Right Windows", 231, 0xDC},
        {"Apps", 101, 0xDD},
        {"Numpad Enter", 88, 0x9C},
        {"Numpad /", 84, 0xB5},
        {"Numpad *", 85, 0x37},
        {"Numpad 7", 95, 0x47},
        {"Numpad 0", 98, 0x52},
        {"Numpad .", 99, 0x53},
        {"Num Lock", 83, 0x45},
        {"Print Screen", 70, 0xB7},
        {"Pause", 72, 0xC5},
        {"Scroll Lock", 71, 0x46},
        {"ISO 102nd key", 100, 0x56},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirectInputKeyCode(c.usage), c.code) << c.key;
    }
}

TEST(KeyCodes, EveryKeyOfTheStandardBoardHasACode) {
    std::vector<int> usages;
    // Runs from A (4) to Apps (101 = 0x65) in the table above; the second loop adds the eight
    // modifiers, 224 to 231.
    for (int usage = 0x04; usage <= 0x65; ++usage)
        usages.push_back(usage);
    for (int usage = 0xE0; usage <= 0xE7; ++usage)
        usages.push_back(usage);
    for (int usage : usages) {
        EXPECT_NE(DirectInputKeyCode(usage), 0) << "usage " << usage;
    }
}

// Two host keys share a code only where they are one key to the program: the US backslash and
// the ISO key in its place, and the keyboard-page and media-key Mute.
TEST(KeyCodes, NoTwoKeysShareACodeUnlessIntended) {
    std::map<int, std::set<int>> usagesOfCode;
    // Both ends step outside the host's range, to -1 and to kKeyCount itself, so a stray code
    // there would show up as a collision.
    for (int usage = -1; usage <= host::kKeyCount; ++usage) {
        const BYTE code = DirectInputKeyCode(usage);
        if (code != 0)
            usagesOfCode[code].insert(usage);
    }
    const std::map<int, std::set<int>> shared = {{0x2B, {0x31, 0x32}}, {0xA0, {0x7F, 262}}};
    for (const auto& [code, usages] : usagesOfCode) {
        if (usages.size() == 1)
            continue;
        // Whole sets are compared, so a third usage joining an intended pair fails too. The ASSERT
        // stops the test before an end iterator is read.
        auto intended = shared.find(code);
        ASSERT_NE(intended, shared.end()) << "code " << code << " has " << usages.size();
        EXPECT_EQ(usages, intended->second) << "code " << code;
    }
}

TEST(KeyCodes, UsagesOutsideTheHostRangeHaveNoCode) {
    for (int usage : {-1, 0, 1, host::kKeyCount, 100000}) {
        EXPECT_EQ(DirectInputKeyCode(usage), 0) << usage;
    }
}

}  // namespace
