#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace Vyn {

/**
 * Shares out the bytes that uploads may send and downloads may take in, when the user set a
 * network limit. Each direction has a limit in bytes per second: 0 for none, above 0 a fixed
 * rate, below 0 automatic: at most three quarters of the rate the transfers reached when they
 * last ran without a limit (measured for a second every ten seconds), so that the rest of the
 * line stays free for other programs.
 *
 * Transfers ask with takeUpload() or takeDownload() how much they may move now; when they get
 * less than they wanted, they wait for uploadQuotaAvailable() or downloadQuotaAvailable(), which
 * come ten times a second while a limit is set. Limits may change while transfers run: the next
 * tick uses the new ones, and removing a limit wakes every waiting transfer at once.
 */
class BandwidthManager : public QObject
{
    Q_OBJECT
public:
    /// The share of the measured rate that an automatic limit allows, in percent.
    static constexpr int automaticShare = 75;

    explicit BandwidthManager(QObject *parent = nullptr);

    /// Bytes per second, upload first; 0 for none, negative for automatic.
    void setLimits(qint64 upload, qint64 download);
    [[nodiscard]] qint64 uploadLimit() const { return _up.limit; }
    [[nodiscard]] qint64 downloadLimit() const { return _down.limit; }

    /// How many of @p wanted bytes an upload may send now.
    [[nodiscard]] qint64 takeUpload(qint64 wanted) { return take(_up, wanted); }
    /// How many of @p wanted bytes a download may take in now.
    [[nodiscard]] qint64 takeDownload(qint64 wanted) { return take(_down, wanted); }

    /// The rate an automatic limit allows at the moment (bytes per second, 0 while measuring).
    [[nodiscard]] qint64 automaticUploadRate() const { return _up.automaticRate; }
    [[nodiscard]] qint64 automaticDownloadRate() const { return _down.automaticRate; }

Q_SIGNALS:
    void uploadQuotaAvailable();
    void downloadQuotaAvailable();
    /// The upload or the download limit changed (setLimits()).
    void limitsChanged();

private:
    struct Direction
    {
        qint64 limit = 0;
        qint64 budget = 0; ///< bytes still allowed in this tick
        qint64 automaticRate = 0; ///< what an automatic limit allows; 0 while measuring
        qint64 measured = 0; ///< bytes moved in the current measuring phase
        QElapsedTimer phase; ///< since the current automatic phase began
        bool measuring = false;
    };

    void tick();
    void tickDirection(Direction &direction);
    [[nodiscard]] qint64 take(Direction &direction, qint64 wanted);
    void updateTimer();

    Direction _up;
    Direction _down;
    QTimer _timer;
};

} // namespace Vyn
