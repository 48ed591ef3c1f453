#pragma once

#include <QSemaphore>
#include <QString>

#include <functional>
#include <memory>

namespace Vyn::Platform {

/// One File Provider domain as the application registers it: the identifier names it (and its
/// folders), the display name is what the user sees.
struct FileProviderDomain
{
    QString identifier;
    QString displayName;
    bool supportsSyncingTrash = false;

    /// A domain without identifier stands for "no domain".
    [[nodiscard]] bool isNull() const { return identifier.isEmpty(); }
    friend bool operator==(const FileProviderDomain &, const FileProviderDomain &) = default;
};

/// What a File Provider operation reports: no error when the code is 0.
struct FileProviderError
{
    enum Code {
        NoError = 0,
        /// The domain is not registered.
        NoSuchDomain = -1001,
        /// The server has no room for the item.
        InsufficientQuota = -1003,
        /// The item is not served by the domain.
        NoSuchItem = -1005,
        /// The request or the domain it names is malformed.
        InvalidArgument = -2001,
        /// The registry could not be read or written.
        StorageFailure = -2002,
        /// The domain's extension offers no service by that name.
        ServiceUnavailable = -2003,
    };

    int code = NoError;
    QString description;

    [[nodiscard]] bool isError() const { return code != NoError; }
    [[nodiscard]] static FileProviderError make(int code, const QString &description) { return {code, description}; }
};

/// How a domain's local items go with it.
enum class FileProviderRemovalMode {
    /// Everything is deleted.
    RemoveAll = 0,
    /// Items with changes not yet uploaded are moved to a preserved location first.
    PreserveDirtyUserData = 1,
};

/// The items a domain's manager addresses besides the files themselves.
namespace FileProviderItem {
inline const QString rootContainer = QStringLiteral("NSFileProviderRootContainerItemIdentifier");
inline const QString workingSet = QStringLiteral("NSFileProviderWorkingSetContainerItemIdentifier");
}

/**
 * Makes one asynchronous File Provider call synchronous: @p call receives the completion to hand
 * to the operation, and the caller waits, without a time-out, until that completion ran once. The
 * completions run on the registry's worker thread, never on the caller's, so the caller may be any
 * thread but that worker.
 *
 *     const auto domains = waitForCompletion<QList<FileProviderDomain>>([&](auto done) {
 *         registry->getDomains([done](const QList<FileProviderDomain> &list, const FileProviderError &) { done(list); });
 *     });
 */
template<typename Result>
Result waitForCompletion(const std::function<void(std::function<void(Result)>)> &call)
{
    struct Shared
    {
        QSemaphore done;
        Result result{};
    };
    const auto shared = std::make_shared<Shared>();
    call([shared](Result result) {
        shared->result = std::move(result);
        shared->done.release();
    });
    shared->done.acquire();
    return std::move(shared->result);
}

} // namespace Vyn::Platform
