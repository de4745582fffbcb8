/*
 * Tests the parsing and ordering of semantic versions and the decision whether one version is
 * newer than another. parseVersion() gives an empty result for text it refuses, compareVersions()
 * works on two parsed values, and isNewerVersion() takes the raw texts and answers false when
 * either cannot be parsed.
 */
#include "core/checks/semver.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;

namespace {

int order(const char* a, const char* b)
{
    const auto va = parseVersion(a);
    const auto vb = parseVersion(b);
    EXPECT_TRUE(va) << a;
    EXPECT_TRUE(vb) << b;
    // 99 avoids reading an empty optional; the failure has already been recorded by the checks
    // above.
    return va && vb ? compareVersions(*va, *vb) : 99;
}

} // namespace

TEST(Version, Order)
{
    struct Case {
        const char* a;
        const char* b;
        int want; // sign of compareVersions(a, b)
    };
    const Case cases[] = {
        {"2.10.0", "2.9.9", 1},          // numbers, not text
        {"10.0.0", "9.99.99", 1},
        {"1.2.3", "1.2.3", 0},
        {"1.2.3", "1.2.4", -1},
        {"1.3.0", "1.2.99", 1},
        {"2.0.0-beta.1", "2.0.0", -1},   // a pre-release before its release
        {"2.0.0-beta.1", "1.9.9", 1},    // but after the release before it
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, // numeric identifiers first
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"1.0.0-Beta", "1.0.0-alpha", -1}, // ASCII order: upper case first
        {"1.0.0+build.5", "1.0.0+build.7", 0}, // build metadata ignored
        {"1.0.0+zzz", "1.0.0", 0},
        {"1.0.0-rc.1+b", "1.0.0-rc.1", 0},
        {"v2.1.0", "2.1.0", 0},
        {"12345678901234567890123.0.0", "12345678901234567890122.9.9", 1}, // beyond 64 bits
    };
    for (const Case& c : cases) {
        const int got = order(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign is compared: 5 would become 1 - 0
        // = 1. The swapped call below must give the opposite sign, which catches an order that
        // depends on the side.
        EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
        const int back = order(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(Version, RefusesWhatIsNotAVersion)
{
    // The six characters of "1.0.0-" come on top of the maximum, so the text is well formed and
    // refused for its length alone.
    const std::string tooLong = "1.0.0-" + std::string(kVersionMaxLength, 'a');
    for (const std::string& text : std::initializer_list<std::string>{
             "", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.x", "1..3", "1.2.3-", "1.2.3+",
             "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", " 1.2.3", "1.2.3 ", "V1.2.3", "-1.2.3", "1.2.3-a_b",
             "1.2.3&calc", "1.2.3-a|b", "1.2.3\"", "1.2.3-\xe4\xb8\xad", "latest", tooLong})
        EXPECT_FALSE(parseVersion(text)) << text;
    // Leading zeros are barred only in purely numeric pre-release identifiers: 0 and 0a pass while
    // 01 above fails. Build metadata may have them, as in +001.
    for (const char* text : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-a-b.c--d", "1.2.3+001", "1.2.3-x.7.z.92+exp.sha.5114f85"})
        EXPECT_TRUE(parseVersion(text)) << text;
}

TEST(Version, IsNewer)
{
    struct Case {
        const char* candidate;
        const char* installed;
        bool want;
    };
    // A pre-release counts as newer than an older release but not than its own release. Build
    // metadata alone makes nothing newer.
    const Case cases[] = {
        {"2.10.0", "2.9.9", true},
        {"2.9.9", "2.9.9", false},
        {"2.9.8", "2.9.9", false},
        {"3.0.0-rc.1", "2.9.9", true},
        {"3.0.0-rc.1", "3.0.0", false},
        {"3.0.0", "3.0.0-rc.1", true},
        {"2.9.9+new", "2.9.9", false},
        {"9.9.9", "2.5.0...", false}, // the detection's shortened text: nothing to compare with
        {"9.9.9", "", false},
        {"", "1.0.0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isNewerVersion(c.candidate, c.installed), c.want) << c.candidate << " / " << c.installed;
}
