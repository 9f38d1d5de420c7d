#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kalvex::wire {

// A folder on another machine, reached with the user's own ssh:
//   ssh://[user@]host[:port]/absolute/path
//   ssh://[user@]host[:port]/~/path       (a folder in the far user's home; "/~" is the home)
// An IPv6 address goes in brackets: ssh://[::1]:2222/data. Percent-escapes are not decoded:
// the text is kept in the project file as the user typed it, so "%20" is three characters of
// the path. User and host are plain names that ssh cannot take as an option or a shell word:
// no leading '-', no blanks, no control characters, no quotes or other shell syntax.
struct FarLocation {
    QString user;     // empty: ssh's own choice (its configuration, else the local user)
    QString host;     // a name, an IPv4 address or an IPv6 address without its brackets
    int port = 0;     // 0: ssh's own choice
    QByteArray path;  // "/..." on the far machine, or "~" or "~/..." in the far user's home

    // True for a text that names a far folder (it starts with "ssh://"), valid or not.
    static bool IsFar(const QString& directory);
    // The location of `text`, or nothing with the reason in `error` (when given).
    static std::optional<FarLocation> Parse(const QString& text, QString* error);

    // The canonical text: what Parse reads back to the same location. A trailing '/' of the
    // path is dropped, a port keeps no leading zeros.
    QString Text() const;
    // The same folder as a URL for other programs (file managers): "sftp://..." with the
    // path percent-encoded; a home path stays "/~/...".
    QString SftpUrl() const;
    // The machine for messages: "user@host" or "host" ("[::1]" for an IPv6 address), with
    // ":port" when one was given.
    QString Display() const;

    bool operator==(const FarLocation&) const = default;
};

}  // namespace kalvex::wire
