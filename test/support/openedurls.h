#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace Vyn::Test {

/**
 * Takes the place of the desktop's URL handlers for some schemes while it lives: the URLs that
 * QDesktopServices::openUrl is asked to open in them are recorded, not opened.
 *
 *     OpenedUrls opened({QStringLiteral("file")});
 *     ... click ...
 *     QVERIFY(opened.urls.isEmpty());
 */
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    explicit OpenedUrls(const QStringList &schemes = {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")});
    ~OpenedUrls() override;

    OpenedUrls(const OpenedUrls &) = delete;
    OpenedUrls &operator=(const OpenedUrls &) = delete;

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url);

private:
    QStringList _schemes;
};

} // namespace Vyn::Test
