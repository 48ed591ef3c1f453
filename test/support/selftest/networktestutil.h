#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>

#include <memory>

// Small helpers shared by the fixture tests.
namespace TestUtil {

/// Waits for the reply to finish and hands it back; the caller owns it.
inline std::unique_ptr<QNetworkReply> waitFor(QNetworkReply *reply, int timeoutMs = 5000)
{
    std::unique_ptr<QNetworkReply> owned(reply);
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(timeoutMs);
    }
    return owned;
}

inline int httpStatus(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace TestUtil
