/*
 * Checks that PackFileTime turns Unix seconds into a 32-bit packed date and time in the FAT
 * layout, holding times before 1980 and after 2107 at the first and last packed values. It also
 * checks that TimeTextFormat renders a packed value as a short, locale-dependent date and time
 * with seconds. Each table row runs through one parameterized test, and a separate test shows that
 * later times compare greater even when the top bit is set.
 */
#include "platform/FileTime.h"

#include "Sandbox.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

namespace kalvex::platform {
namespace {

struct PackCase {
    const char* name;
    std::time_t seconds;
    PackedTime expected;
};
KALVEX_NAMED_CASE(PackCase)

class PackFileTimeTest : public testing::TestWithParam<PackCase> {};

TEST_P(PackFileTimeTest, PacksLocalTime) {
    EXPECT_EQ(PackFileTime(GetParam().seconds), GetParam().expected);
}

// The tests run in UTC. Literal values, bit by bit: the year after 1980 (31-25), month (24-21),
// day (20-16), hour (15-11), minute (10-5) and seconds halved (4-0); 0x00210000 is the first
// second of 1980, as FAT has it.
INSTANTIATE_TEST_SUITE_P(
    Table, PackFileTimeTest,
    testing::Values(
        PackCase{"base", test::kBaseTime, 0x5865528F /* 2024-03-05 10:20:30 */},
        PackCase{"odd_second_drops", test::kBaseTime + 1, 0x5865528F /* 2024-03-05 10:20:30 */},
        PackCase{"first_day_of_1980", 315532800, 0x00210000 /* 1980-01-01 00:00:00 */},
        PackCase{"before_1980_is_first", 0, kFirstPackedTime},
        PackCase{"negative_is_first", -86400 * 400, kFirstPackedTime},
        PackCase{"year_2050", 2524608000, 0x8C210000 /* 2050-01-01 00:00:00 */},
        PackCase{"last_second_of_2107", 4354819199, 0xFF9FBF7D /* 2107-12-31 23:59:58 */},
        PackCase{"after_2107_is_last", 4354819200 + 86400 * 30, kLastPackedTime}),
    kalvex::test::kCaseName);

TEST(PackFileTime, LaterTimesCompareGreaterAcrossTheSignBit) {
    // 2050 has bit 31 set: as a signed value it would look older than 2020.
    EXPECT_GT(PackFileTime(2524608000), PackFileTime(1577836800));
    // The 2050 value must not come out as all bits set either.
    EXPECT_NE(PackFileTime(2524608000), 0xFFFFFFFFu);
}

struct TextCase {
    const char* name;
    const char* locale;
    PackedTime packed;
    const char* expected;
};
KALVEX_NAMED_CASE(TextCase)

class TimeTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(TimeTextTest, ShortDateAndTimeWithSecondsWithoutZone) {
    const TimeTextFormat format{QLocale(QString::fromLatin1(GetParam().locale))};
    EXPECT_EQ(format.Text(GetParam().packed), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimeTextTest,
    testing::Values(
        TextCase{"english", "en_US", 0x586570E4 /* 2024-03-05 14:07:08 */, "3/5/24 2:07:08 PM"},
        TextCase{"german", "de_DE", 0x586570E4 /* 2024-03-05 14:07:08 */, "05.03.24 14:07:08"},
        TextCase{"midnight_is_date_alone", "de_DE", 0x58650000 /* 2024-03-05 00:00:00 */,
                 "05.03.24"},
        TextCase{"two_seconds_after_midnight", "de_DE", 0x58650001 /* 2024-03-05 00:00:02 */,
                 "05.03.24 00:00:02"}),
    kalvex::test::kCaseName);

}  // namespace
}  // namespace kalvex::platform
