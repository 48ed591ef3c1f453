/*
 * Keeps two independent MIME type lists, filled by appending and searched by exact name.
 */
#include "directeditor.h"

#include <QMimeType>

namespace Vyn {

DirectEditor::DirectEditor(const QString &id, const QString &name)
    : _id(id)
    , _name(name)
{
}

void DirectEditor::addMimetype(const QByteArray &mimeType)
{
    _mimeTypes.append(mimeType);
}

void DirectEditor::addOptionalMimetype(const QByteArray &mimeType)
{
    _optionalMimeTypes.append(mimeType);
}

bool DirectEditor::hasMimetype(const QMimeType &mimeType) const
{
    // Only the type's own name counts: text/x-csrc finds no match in a listed text/plain, its
    // parent.
    return _mimeTypes.contains(mimeType.name().toLatin1());
}

bool DirectEditor::hasOptionalMimetype(const QMimeType &mimeType) const
{
    return _optionalMimeTypes.contains(mimeType.name().toLatin1());
}

} // namespace Vyn
