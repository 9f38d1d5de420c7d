/*
 * Table test of FarLocation::Parse: each row either expects the parts, the canonical text and the
 * sftp URL, or expects parsing to fail with an error containing given words. Valid rows also parse
 * their canonical text again and must get an equal location. Two further tests cover IsFar and
 * Display.
 */
#include "wire/FarLocation.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

namespace kalvex::wire {
namespace {

struct LocationCase {
    const char* name;
    const char* text;
    // A valid text: its parts, its canonical text and its URL.
    const char* user = "";
    const char* host = "";
    // 0 when the text gives no port.
    int port = 0;
    const char* path = "";
    const char* canonical = "";
    const char* sftp = "";
    // An invalid text: words of the error.
    const char* error = nullptr;
};
KALVEX_NAMED_CASE(LocationCase)

LocationCase Valid(const char* name, const char* text, const char* user, const char* host, int port,
                   const char* path, const char* canonical, const char* sftp) {
    // Aggregate initialization leaves error null, so the row counts as valid.
    return {name, text, user, host, port, path, canonical, sftp};
}

LocationCase Invalid(const char* name, const char* text, const char* error) {
    // Only name, text and error matter for an invalid row; the other fields keep their defaults.
    LocationCase row{name, text};
    row.error = error;
    return row;
}

class FarLocationTest : public testing::TestWithParam<LocationCase> {};

TEST_P(FarLocationTest, ParsesOrSaysWhy) {
    const LocationCase& row = GetParam();
    QString error;
    const std::optional<FarLocation> far = FarLocation::Parse(QString::fromUtf8(row.text), &error);
    if (row.error != nullptr) {
        // The message is built only when the assertion fails, that is when far holds a value, so
        // far-> is not reached on an empty optional.
        ASSERT_FALSE(far.has_value()) << (far->Text()).toStdString();
        // contains, so a row gives only a fragment of the error, such as "no host".
        EXPECT_TRUE(error.contains(QString::fromUtf8(row.error))) << (error).toStdString();
        return;
    }
    ASSERT_TRUE(far.has_value()) << (error).toStdString();
    EXPECT_EQ(far->user, QString::fromUtf8(row.user));
    EXPECT_EQ(far->host, QString::fromUtf8(row.host));
    EXPECT_EQ(far->port, row.port);
    EXPECT_EQ(far->path, QByteArray(row.path));
    EXPECT_EQ(far->Text(), QString::fromUtf8(row.canonical));
    EXPECT_EQ(far->SftpUrl(), QString::fromUtf8(row.sftp));
    // The canonical text names the same folder.
    const std::optional<FarLocation> again = FarLocation::Parse(far->Text(), &error);
    ASSERT_TRUE(again.has_value()) << (error).toStdString();
    EXPECT_EQ(*again, *far);
}

// Rows to note: a trailing slash is dropped except for "/", and "~/" becomes "~"; '%' in a path is
// literal, so the URL writes it as %25 and a blank as %20; non-ASCII path bytes stay as they are
// in the canonical text but are percent-encoded in the URL; with two '@' the last one splits user
// from host; 4294967318 is 2^32 + 22 and must not wrap to 22; a leading '-' in host or user would
// reach ssh as an option.
INSTANTIATE_TEST_SUITE_P(
    Texts, FarLocationTest,
    testing::Values(
        Valid("Absolute", "ssh://host/data/photos", "", "host", 0, "/data/photos",
              "ssh://host/data/photos", "sftp://host/data/photos"),
        Valid("UserPortAndSlash", "ssh://ann@example.org:2222/srv/x/", "ann", "example.org", 2222,
              "/srv/x", "ssh://ann@example.org:2222/srv/x", "sftp://ann@example.org:2222/srv/x"),
        Valid("InTheHome", "ssh://h/~/Documents", "", "h", 0, "~/Documents", "ssh://h/~/Documents",
              "sftp://h/~/Documents"),
        Valid("TheHome", "ssh://h/~", "", "h", 0, "~", "ssh://h/~", "sftp://h/~"),
        Valid("TheHomeWithSlash", "ssh://h/~/", "", "h", 0, "~", "ssh://h/~", "sftp://h/~"),
        Valid("TheRoot", "ssh://root@127.0.0.1/", "root", "127.0.0.1", 0, "/",
              "ssh://root@127.0.0.1/", "sftp://root@127.0.0.1/"),
        Valid("Ipv6", "ssh://[::1]:22/x", "", "::1", 22, "/x", "ssh://[::1]:22/x",
              "sftp://[::1]:22/x"),
        Valid("Ipv6WithZone", "ssh://u@[fe80::1%eth0]/x", "u", "fe80::1%eth0", 0, "/x",
              "ssh://u@[fe80::1%eth0]/x", "sftp://u@[fe80::1%eth0]/x"),
        Valid("PortWithZeros", "ssh://h:0022/x", "", "h", 22, "/x", "ssh://h:22/x",
              "sftp://h:22/x"),
        Valid("UserOfADomain", "ssh://ann@corp@h/x", "ann@corp", "h", 0, "/x", "ssh://ann@corp@h/x",
              "sftp://ann@corp@h/x"),
        Valid("PercentIsNoEscape", "ssh://h/a%20b c", "", "h", 0, "/a%20b c", "ssh://h/a%20b c",
              "sftp://h/a%2520b%20c"),
        Valid("NonAsciiPath", "ssh://h/~/Straße", "", "h", 0, "~/Straße", "ssh://h/~/Straße",
              "sftp://h/~/Stra%C3%9Fe"),
        Invalid("OtherScheme", "sftp://h/x", "ssh://"), Invalid("NoHost", "ssh:///x", "no host"),
        Invalid("NoHostAfterUser", "ssh://ann@/x", "no host"),
        Invalid("NoHostBeforePort", "ssh://:22/x", "no host"),
        Invalid("EmptyUser", "ssh://@h/x", "user name before '@' is empty"),
        Invalid("PortZero", "ssh://h:0/x", "1 to 65535"),
        Invalid("PortTooLarge", "ssh://h:65536/x", "1 to 65535"),
        Invalid("PortOverflowing", "ssh://h:4294967318/x", "1 to 65535"),
        Invalid("PortMissing", "ssh://h:/x", "1 to 65535"),
        Invalid("NoPath", "ssh://h", "names no folder"),
        Invalid("NoPathAfterPort", "ssh://h:22", "names no folder"),
        Invalid("RelativePath", "ssh://h:data/x", "relative path"),
        Invalid("HostAsOption", "ssh://-oProxyCommand=id/x", "starts with '-'"),
        Invalid("UserAsOption", "ssh://-oProxyCommand=id@h/x", "starts with '-'"),
        Invalid("BlankInHost", "ssh://my host/x", "blank"),
        Invalid("BlankInUser", "ssh://a b@h/x", "blank"),
        Invalid("NewLineInPath", "ssh://h/x\ny", "control character"),
        Invalid("TabInHost", "ssh://h\t/x", "control character"),
        Invalid("ShellInHost", "ssh://h;id/x", "“;”"),
        Invalid("ShellInUser", "ssh://$(id)@h/x", "“$”"),
        Invalid("BackquoteInHost", "ssh://`id`/x", "“`”"),
        Invalid("QuoteInUser", "ssh://a'b@h/x", "“'”"),
        Invalid("PercentInHost", "ssh://h%h/x", "“%”"),
        Invalid("NonAsciiHost", "ssh://hüst/x", "“ü”"),
        Invalid("Ipv6WithoutBrackets", "ssh://::1/x", "brackets"),
        Invalid("Ipv6Unclosed", "ssh://[::1/x", "closing ']'"),
        Invalid("NameInBrackets", "ssh://[host]/x", "not an IPv6 address"),
        Invalid("ShellInZone", "ssh://[fe80::1%eth0;id]/x", "not an IPv6 address"),
        Invalid("TextAfterBrackets", "ssh://[::1]x/x", "only “:port”"),
        Invalid("OtherUsersHome", "ssh://h/~ann/x", "another user's home"),
        Invalid("DotDot", "ssh://h/data/../etc", "“..”"), Invalid("Dot", "ssh://h/~/./x", "“.”")),
    test::kCaseName);

TEST(FarLocation, IsFarOnlyForTheSshScheme) {
    EXPECT_TRUE(FarLocation::IsFar(QStringLiteral("ssh://h/x")));
    EXPECT_TRUE(FarLocation::IsFar(QStringLiteral("ssh://")));
    EXPECT_FALSE(FarLocation::IsFar(QStringLiteral("/home/ann/ssh://h/x")));
    EXPECT_FALSE(FarLocation::IsFar(QStringLiteral("sftp://h/x")));
    EXPECT_FALSE(FarLocation::IsFar(QStringLiteral("ssh:/h/x")));
}

TEST(FarLocation, DisplayNamesTheMachine) {
    // Aggregate order is user, host, port, path; in the shown cases the user comes before '@', and
    // an IPv6 host with a port is bracketed.
    const FarLocation user{QStringLiteral("ann"), QStringLiteral("h"), 0, "/x"};
    EXPECT_EQ(user.Display(), QStringLiteral("ann@h"));
    const FarLocation address{{}, QStringLiteral("::1"), 2222, "/x"};
    EXPECT_EQ(address.Display(), QStringLiteral("[::1]:2222"));
}

}  // namespace
}  // namespace kalvex::wire
