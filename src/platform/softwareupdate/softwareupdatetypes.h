#pragma once

#include <QString>

namespace Vyn::Platform {

/// One update offered by the feed.
struct SoftwareUpdateItem
{
    /// Machine version, dot-separated numbers.
    QString versionString;
    /// Version text shown to the user; the machine version when the feed gives none.
    QString displayVersionString;
};

/// Why an update cycle failed.
struct SoftwareUpdateError
{
    enum Code {
        InvalidFeedUrl = 1,
        FeedUnreachable,
        FeedTooLarge,
        InvalidFeed,
    };
    Code code = InvalidFeed;
    QString localizedDescription;
};

/// Kind of update check the updater asks its delegate's permission for.
enum class SoftwareUpdateCheck {
    UserInitiated,
    Background,
};

/// The user's answer when an update is offered.
enum class SoftwareUpdateChoice : int {
    Skip = 0,
    Install = 1,
    Dismiss = 2,
};

} // namespace Vyn::Platform
