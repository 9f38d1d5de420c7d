#include "FarLocation.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>

namespace kalvex::wire {

namespace {

const QString kScheme = QStringLiteral("ssh://");

// Returns false so a caller can write return Fail(...); with a null error the reason is dropped.
// Parse ignores the result and returns nullopt instead.
bool Fail(QString* error, const QString& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

// ASCII only: QChar compares code units, so a letter such as 'é' is not a name character.
bool IsNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'_' || c == u'-';
}

// A user or host name goes to ssh as an argument of its own, and ssh puts it into commands
// of its configuration (ProxyCommand with %h, %r): only plain name characters are safe.
bool CheckName(const QString& name, const QString& what, const QString& extra, QString* error) {
    // Checked before the loop because '-' is itself a name character and would pass it.
    if (name.startsWith(u'-')) {
        return Fail(error, QStringLiteral("The %1 “%2” starts with '-', which ssh would take as "
                                          "an option.")
                               .arg(what, name));
    }
    for (const QChar c : name) {
        // `extra` widens the set per caller: Parse passes "@" for user names and nothing for
        // hosts.
        if (IsNameCharacter(c) || extra.contains(c)) {
            continue;
        }
        // A blank gets its own message; any other character gets the generic one, e.g. "a;b"
        // reports ";".
        if (c.isSpace()) {
            return Fail(error, QStringLiteral("The %1 “%2” holds a blank.").arg(what, name));
        }
        return Fail(error,
                    QStringLiteral("The %1 “%2” holds “%3”, which ssh or a shell could "
                                   "take as syntax; only ASCII letters, digits, '.', '_' and "
                                   "'-' are allowed.")
                        .arg(what, name, QString(c)));
    }
    return true;
}

// An IPv6 address as in brackets, with an optional zone ("fe80::1%eth0").
bool CheckIpv6(const QString& address, QString* error) {
    // The zone starts after the first '%': "fe80::1%eth0" gives bare "fe80::1" and zone "eth0".
    const qsizetype percent = address.indexOf(u'%');
    const QString bare = percent < 0 ? address : address.left(percent);
    const QString zone = percent < 0 ? QString() : address.mid(percent + 1);
    in6_addr parsed{};
    bool valid =
        !bare.isEmpty() && ::inet_pton(AF_INET6, bare.toLatin1().constData(), &parsed) == 1;
    // A trailing '%' with no zone, a zone starting with '-', or any zone character outside
    // IsNameCharacter makes the address invalid.
    if (percent >= 0) {
        valid = valid && !zone.isEmpty() && !zone.startsWith(u'-');
        for (const QChar c : zone) {
            valid = valid && IsNameCharacter(c);
        }
    }
    if (!valid) {
        return Fail(error, QStringLiteral("“[%1]” is not an IPv6 address; brackets hold only "
                                          "those.")
                               .arg(address));
    }
    return true;
}

bool IsDigits(const QString& text) {
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// `text` holds digits only.
bool ParsePort(const QString& text, int* port, QString* error) {
    // Leading zeros go before the length cap, so "00022" gives 22. More than five remaining digits
    // give 0, which fails the range, so toInt never sees a huge number. "0" leaves no digits and
    // also gives 0.
    qsizetype zeros = 0;
    while (zeros < text.size() && text[zeros] == u'0') {
        ++zeros;
    }
    const QString digits = text.mid(zeros);
    const int value = digits.size() <= 5 ? digits.toInt() : 0;
    if (value < 1 || value > 65535) {
        return Fail(error,
                    QStringLiteral("The port “%1” is not a number from 1 to 65535.").arg(text));
    }
    *port = value;
    return true;
}

bool ParsePath(const QString& text, QString* path, QString* error) {
    if (text.isEmpty()) {
        return Fail(error, QStringLiteral("The address names no folder: add its path after the "
                                          "host, /path or /~/path for one in the far home."));
    }
    QString result = text;
    // "/~" becomes "~" and "/~/a" becomes "~/a", the home forms FarLocation keeps. The else branch
    // catches only "/~name", e.g. "/~bob".
    if (text == u"/~" || text.startsWith(u"/~/")) {
        result = text.mid(1);
    } else if (text.startsWith(u"/~")) {
        return Fail(error, QStringLiteral("“%1” names another user's home, which ssh cannot "
                                          "reach: write the folder's full path.")
                               .arg(text.mid(1)));
    }
    // Keeps a lone "/" for the root, while "/data//" becomes "/data" and "~/" becomes "~".
    while (result.size() > 1 && result.endsWith(u'/')) {
        result.chop(1);
    }
    // "/a/b" splits into "", "a", "b"; only "." or ".." parts are rejected.
    const QStringList parts = result.split(u'/');
    if (parts.contains(u".") || parts.contains(u"..")) {
        return Fail(error, QStringLiteral("The path “%1” holds “.” or “..”: write the folder's "
                                          "path without them.")
                               .arg(result));
    }
    *path = result;
    return true;
}

}  // namespace

bool FarLocation::IsFar(const QString& directory) {
    return directory.startsWith(kScheme);
}

std::optional<FarLocation> FarLocation::Parse(const QString& text, QString* error) {
    if (!IsFar(text)) {
        Fail(error, QStringLiteral("“%1” does not start with ssh://.").arg(text));
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            Fail(error, QStringLiteral("The address holds a control character."));
            return std::nullopt;
        }
    }
    const QString rest = text.mid(kScheme.size());
    // The first '/' ends the authority, so neither user nor host can hold one.
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash < 0 ? rest : rest.left(slash);
    const QString pathText = slash < 0 ? QString() : rest.mid(slash);

    FarLocation far;
    // With "a@b@host" the user is "a@b" and the host is "host".
    const qsizetype at = authority.lastIndexOf(u'@');
    QString hostPort = authority;
    if (at >= 0) {
        far.user = authority.left(at);
        hostPort = authority.mid(at + 1);
        if (far.user.isEmpty()) {
            Fail(error, QStringLiteral("The user name before '@' is empty."));
            return std::nullopt;
        }
        // Some directories name their users "name@domain": the last '@' ends the user.
        if (!CheckName(far.user, QStringLiteral("user name"), QStringLiteral("@"), error)) {
            return std::nullopt;
        }
    }

    QString portText;
    bool hasPort = false;
    // "[::1]:2222" gives host "::1" and port text "2222". "[]" leaves an empty host, which skips
    // CheckIpv6 and fails below.
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) {
            Fail(error,
                 QStringLiteral("The IPv6 address “%1” lacks its closing ']'.").arg(hostPort));
            return std::nullopt;
        }
        far.host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':')) {
            Fail(error,
                 QStringLiteral("“%1” follows the IPv6 address; only “:port” may.").arg(after));
            return std::nullopt;
        }
        // A lone ":" after ']' sets hasPort with empty port text, which ParsePort then rejects.
        hasPort = !after.isEmpty();
        portText = after.mid(1);
        if (!far.host.isEmpty() && !CheckIpv6(far.host, error)) {
            return std::nullopt;
        }
    } else {
        // Two colons without brackets can only be an IPv6 address written bare.
        const qsizetype colon = hostPort.indexOf(u':');
        if (colon >= 0 && hostPort.indexOf(u':', colon + 1) >= 0) {
            Fail(
                error,
                QStringLiteral("An IPv6 address goes in brackets: ssh://[%1]/path.").arg(hostPort));
            return std::nullopt;
        }
        far.host = colon < 0 ? hostPort : hostPort.left(colon);
        hasPort = colon >= 0;
        // With no colon, mid(0) is the whole hostPort, but hasPort is false, so it is never read.
        portText = hostPort.mid(colon + 1);
        if (!far.host.isEmpty() && !CheckName(far.host, QStringLiteral("host name"), {}, error)) {
            return std::nullopt;
        }
    }
    if (far.host.isEmpty()) {
        Fail(error, QStringLiteral("The address names no host: write ssh://host/path."));
        return std::nullopt;
    }
    // "host:data/x" gives port text "data" and path "/x", and the message quotes "data/x".
    if (hasPort && !portText.isEmpty() && !IsDigits(portText)) {
        // scp's "host:folder" form: the folder would be relative to an unsaid place.
        Fail(error, QStringLiteral("“%1” is a relative path: write the folder from the root "
                                   "(ssh://%2/path) or from the far home (ssh://%2/~/%1).")
                        .arg(portText + pathText, far.host));
        return std::nullopt;
    }
    if (hasPort && !ParsePort(portText, &far.port, error)) {
        return std::nullopt;
    }
    QString path;
    if (!ParsePath(pathText, &path, error)) {
        return std::nullopt;
    }
    // The path is kept as local 8-bit bytes, the form the far file names take.
    far.path = QFile::encodeName(path);
    return far;
}

QString FarLocation::Text() const {
    const QString path = QFile::decodeName(this->path);
    return kScheme + Display() + (path.startsWith(u'~') ? QStringLiteral("/") + path : path);
}

QString FarLocation::SftpUrl() const {
    // '/' and '~' stay unescaped, so "~/my dir" becomes "/~/my%20dir".
    const QByteArray path = this->path.startsWith('~') ? "/" + this->path : this->path;
    return QStringLiteral("sftp://") + Display() +
           QString::fromLatin1(QUrl::toPercentEncoding(path, "/~"));
}

QString FarLocation::Display() const {
    QString text = user.isEmpty() ? QString() : user + u'@';
    // Parse lets a ':' into the host only from brackets, so a colon marks an IPv6 address and
    // brackets restore the form Parse reads. Port 0 is left out.
    const bool bracketed = host.contains(u':');
    text += bracketed ? u'[' + host + u']' : host;
    if (port != 0) {
        text += u':' + QString::number(port);
    }
    return text;
}

}  // namespace kalvex::wire
