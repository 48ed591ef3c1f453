#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace Vyn::Test {

/// Writes @p content to @p path, replacing what was there and making missing parent folders;
/// with a valid @p modified, also sets the file's modification time. False on any failure.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &content = QByteArrayLiteral("data"),
                             const QDateTime &modified = {});

/// Appends @p content to @p path, creating the file when it is missing. False on any failure.
[[nodiscard]] bool appendFile(const QString &path, const QByteArray &content);

/// The whole content of @p path; empty when it cannot be read.
QByteArray readFile(const QString &path);

} // namespace Vyn::Test
