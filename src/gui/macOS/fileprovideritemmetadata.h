/*
 * Defines a value type that carries the state of one File Provider item. The attributes are
 * gathered in a Fields struct, handed over whole at construction and afterwards read through
 * getters. The Qt properties use those same getters, so access by property name and direct calls
 * give the same data. There are no setters: a changed item is described by a new value, and
 * comparing it with the old one tells whether the versions moved.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace Vyn::Mac {

/**
 * What the File Provider framework tells about one item of a domain: its identity, names and type,
 * dates and versions, capabilities and flags, and its transfer and sharing state. A read-only
 * value; two values describe the same state of an item when identifier and both versions match.
 */
class FileProviderItemMetadata
{
    // A gadget offers properties without being a QObject, so the value stays copyable. It can have
    // no change signals, hence CONSTANT throughout. fileTypeString() has no property and is
    // reached only by calling the getter.
    Q_GADGET
    Q_PROPERTY(QString identifier READ identifier CONSTANT)
    Q_PROPERTY(QString parentItemIdentifier READ parentItemIdentifier CONSTANT)
    Q_PROPERTY(QString domainIdentifier READ domainIdentifier CONSTANT)
    Q_PROPERTY(QString filename READ filename CONSTANT)
    Q_PROPERTY(QString typeIdentifier READ typeIdentifier CONSTANT)
    Q_PROPERTY(QString symlinkTargetPath READ symlinkTargetPath CONSTANT)
    Q_PROPERTY(QString uploadingError READ uploadingError CONSTANT)
    Q_PROPERTY(QString downloadingError READ downloadingError CONSTANT)
    Q_PROPERTY(QString mostRecentEditorName READ mostRecentEditorName CONSTANT)
    Q_PROPERTY(QString ownerName READ ownerName CONSTANT)
    Q_PROPERTY(QDateTime contentModificationDate READ contentModificationDate CONSTANT)
    Q_PROPERTY(QDateTime creationDate READ creationDate CONSTANT)
    Q_PROPERTY(QDateTime lastUsedDate READ lastUsedDate CONSTANT)
    Q_PROPERTY(QByteArray contentVersion READ contentVersion CONSTANT)
    Q_PROPERTY(QByteArray metadataVersion READ metadataVersion CONSTANT)
    Q_PROPERTY(QByteArray tagData READ tagData CONSTANT)
    Q_PROPERTY(QHash<QString, QByteArray> extendedAttributes READ extendedAttributes CONSTANT)
    Q_PROPERTY(int capabilities READ capabilities CONSTANT)
    Q_PROPERTY(int fileSystemFlags READ fileSystemFlags CONSTANT)
    Q_PROPERTY(uint childItemCount READ childItemCount CONSTANT)
    Q_PROPERTY(uint typeOsCode READ typeOsCode CONSTANT)
    Q_PROPERTY(uint creatorOsCode READ creatorOsCode CONSTANT)
    Q_PROPERTY(quint64 documentSize READ documentSize CONSTANT)
    Q_PROPERTY(bool mostRecentVersionDownloaded READ mostRecentVersionDownloaded CONSTANT)
    Q_PROPERTY(bool uploading READ uploading CONSTANT)
    Q_PROPERTY(bool uploaded READ uploaded CONSTANT)
    Q_PROPERTY(bool downloading READ downloading CONSTANT)
    Q_PROPERTY(bool downloaded READ downloaded CONSTANT)
    Q_PROPERTY(bool shared READ shared CONSTANT)
    Q_PROPERTY(bool sharedByCurrentUser READ sharedByCurrentUser CONSTANT)
    Q_PROPERTY(QString userVisiblePath READ userVisiblePath CONSTANT)

public:
    using ExtendedAttributes = QHash<QString, QByteArray>;

    /// The item's attributes as the framework reports them.
    struct Fields
    {
        // Compared by operator== together with the two versions below.
        QString identifier;
        QString parentItemIdentifier;
        // Not part of the comparison, so equality is meaningful only between items of the same
        // domain.
        QString domainIdentifier;
        QString filename;
        QString typeIdentifier;
        // Has a meaning only for symbolic links.
        QString symlinkTargetPath;
        // Both transfer errors are kept as text, so the value holds on to no framework error
        // object.
        QString uploadingError;
        QString downloadingError;
        QString mostRecentEditorName;
        QString ownerName;
        // A date that was not filled in stays an invalid QDateTime; check isValid() before using
        // any of the three.
        QDateTime contentModificationDate;
        QDateTime creationDate;
        QDateTime lastUsedDate;
        // Both versions are opaque bytes: compare them for equality, but read no order or age into
        // them.
        QByteArray contentVersion;
        // Changes independently of the content version: a rename, for instance, can alter this one
        // alone, and operator== then reports a difference.
        QByteArray metadataVersion;
        QByteArray tagData;
        // Maps each attribute's name to its raw, undecoded value.
        ExtendedAttributes extendedAttributes;
        // A bit mask, like the file system flags below: test single bits with & instead of
        // comparing the whole number. Zero means that no bit is set.
        int capabilities = 0;
        int fileSystemFlags = 0;
        // Zero stands both for no children and for a count that was never filled in; the numeric
        // fields have no separate unset state.
        uint childItemCount = 0;
        uint typeOsCode = 0;
        uint creatorOsCode = 0;
        // In bytes and 64 bits wide, so files above 4 GiB fit.
        quint64 documentSize = 0;
        // These flags are stored independently. Nothing here makes uploading exclude uploaded, or
        // downloading exclude downloaded, so test the one that is meant.
        bool mostRecentVersionDownloaded = false;
        bool uploading = false;
        bool uploaded = false;
        bool downloading = false;
        bool downloaded = false;
        bool shared = false;
        bool sharedByCurrentUser = false;
        QString userVisiblePath;
        QString fileTypeString;
    };

    // Gives empty strings, invalid dates, zeros and false flags. Two such values compare equal,
    // since their identifiers and versions are all empty.
    FileProviderItemMetadata() = default;
    // Explicit, so that a Fields object never turns into metadata unnoticed. The argument is taken
    // by value and moved into place, which lets a caller give up its own copy with std::move.
    explicit FileProviderItemMetadata(Fields fields);

    // The getters return by value. Qt's strings, byte arrays, dates and hashes share their data
    // implicitly, so this is cheap, and a result stays valid after the metadata object is gone.
    [[nodiscard]] QString identifier() const { return _fields.identifier; }
    [[nodiscard]] QString parentItemIdentifier() const { return _fields.parentItemIdentifier; }
    [[nodiscard]] QString domainIdentifier() const { return _fields.domainIdentifier; }
    [[nodiscard]] QString filename() const { return _fields.filename; }
    [[nodiscard]] QString typeIdentifier() const { return _fields.typeIdentifier; }
    [[nodiscard]] QString symlinkTargetPath() const { return _fields.symlinkTargetPath; }
    [[nodiscard]] QString uploadingError() const { return _fields.uploadingError; }
    [[nodiscard]] QString downloadingError() const { return _fields.downloadingError; }
    [[nodiscard]] QString mostRecentEditorName() const { return _fields.mostRecentEditorName; }
    [[nodiscard]] QString ownerName() const { return _fields.ownerName; }
    [[nodiscard]] QDateTime contentModificationDate() const { return _fields.contentModificationDate; }
    [[nodiscard]] QDateTime creationDate() const { return _fields.creationDate; }
    [[nodiscard]] QDateTime lastUsedDate() const { return _fields.lastUsedDate; }
    [[nodiscard]] QByteArray contentVersion() const { return _fields.contentVersion; }
    [[nodiscard]] QByteArray metadataVersion() const { return _fields.metadataVersion; }
    [[nodiscard]] QByteArray tagData() const { return _fields.tagData; }
    [[nodiscard]] ExtendedAttributes extendedAttributes() const { return _fields.extendedAttributes; }
    [[nodiscard]] int capabilities() const { return _fields.capabilities; }
    [[nodiscard]] int fileSystemFlags() const { return _fields.fileSystemFlags; }
    [[nodiscard]] uint childItemCount() const { return _fields.childItemCount; }
    [[nodiscard]] uint typeOsCode() const { return _fields.typeOsCode; }
    [[nodiscard]] uint creatorOsCode() const { return _fields.creatorOsCode; }
    [[nodiscard]] quint64 documentSize() const { return _fields.documentSize; }
    [[nodiscard]] bool mostRecentVersionDownloaded() const { return _fields.mostRecentVersionDownloaded; }
    [[nodiscard]] bool uploading() const { return _fields.uploading; }
    [[nodiscard]] bool uploaded() const { return _fields.uploaded; }
    [[nodiscard]] bool downloading() const { return _fields.downloading; }
    [[nodiscard]] bool downloaded() const { return _fields.downloaded; }
    [[nodiscard]] bool shared() const { return _fields.shared; }
    [[nodiscard]] bool sharedByCurrentUser() const { return _fields.sharedByCurrentUser; }
    [[nodiscard]] QString userVisiblePath() const { return _fields.userVisiblePath; }
    [[nodiscard]] QString fileTypeString() const { return _fields.fileTypeString; }

private:
    // Filled only by construction or by assigning a whole value, so the attributes of one object
    // come from the same Fields.
    Fields _fields;
};

/// Same item with the same content and metadata versions; the other attributes do not count.
[[nodiscard]] bool operator==(const FileProviderItemMetadata &a, const FileProviderItemMetadata &b);

} // namespace Vyn::Mac

// Lets the value travel in a QVariant. The macro has to stand outside the namespace, after the
// complete class, and needs the fully qualified name.
Q_DECLARE_METATYPE(Vyn::Mac::FileProviderItemMetadata)
