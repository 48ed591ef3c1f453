#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QMimeType;

namespace Vyn {

/// One server-side editor that can open files of some MIME types in the browser.
class DirectEditor
{
public:
    DirectEditor(const QString &id, const QString &name);

    QString id() const { return _id; }
    QString name() const { return _name; }

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);
    QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

    bool hasMimetype(const QMimeType &mimeType) const;
    bool hasOptionalMimetype(const QMimeType &mimeType) const;

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace Vyn
