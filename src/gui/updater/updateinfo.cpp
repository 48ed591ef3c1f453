/*
 * Turns the XML text of an update document into an UpdateInfo. parseString runs the text through a
 * bounded reader first, then builds the DOM tree and passes its root to parseElement, which copies
 * the known child elements into the result. A failure at any stage is logged, sets ok to false if
 * it was given, and returns an empty UpdateInfo.
 */
#include "updateinfo.h"

#include "common/boundedxmlreader.h"

#include <QDomDocument>
#include <QDomElement>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcUpdateInfo, "holvane.gui.updater", QtInfoMsg)

const auto rootTagName = QStringLiteral("quorralclient");
} // namespace

namespace Vyn {

QString UpdateInfo::formatParseError(const QString &xml, const QString &message, int line, int column)
{
    const QStringList lines = xml.split(QLatin1Char('\n'));
    // Line numbers count from 1; one outside the text gives an empty line instead of an invalid
    // index.
    const QString offendingLine = (line >= 1 && line <= lines.size()) ? lines.at(line - 1) : QString();
    // Column 5 gives four spaces, so the caret stands under the fifth character; column 0 gives
    // none.
    const QString caretIndent(qMax(0, column - 1), QLatin1Char(' '));

    return message + QStringLiteral(" at ") + QString::number(line) + QLatin1Char(',') + QString::number(column)
        + QLatin1Char('\n') + offendingLine + QLatin1Char('\n') + caretIndent + QStringLiteral("^\n") + QStringLiteral("->")
        + xml + QStringLiteral("<-");
}

UpdateInfo UpdateInfo::parseString(const QString &xml, bool *ok)
{
    // A document tree is freed and read recursively: it is built only from a document whose
    // elements nest no deeper than the bounded reader lets them.
    BoundedXmlReader check(xml);
    while (!check.atEnd())
        check.readNext();
    QDomDocument document;
    // These start with the reader's findings. If the reader found no error, setContent fills them
    // in when it fails itself.
    QString errorMessage = check.errorString();
    int errorLine = int(check.lineNumber());
    int errorColumn = int(check.columnNumber());
    if (check.hasError() || !document.setContent(xml, &errorMessage, &errorLine, &errorColumn)) {
        qCWarning(lcUpdateInfo).noquote().nospace() << formatParseError(xml, errorMessage, errorLine, errorColumn);
        if (ok) {
            *ok = false;
        }
        return {};
    }
    return parseElement(document.documentElement(), ok);
}

UpdateInfo UpdateInfo::parseElement(const QDomElement &element, bool *ok)
{
    if (element.tagName() != rootTagName) {
        qCCritical(lcUpdateInfo).noquote().nospace() << "Expected '" << rootTagName << "', got '" << element.tagName() << "'.";
        if (ok) {
            *ok = false;
        }
        return {};
    }

    UpdateInfo info;
    // Comments and plain text become null elements with an empty name and match nothing, as do
    // unknown tags. If a tag is repeated, the last one wins.
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        const QString name = child.tagName();
        if (name == QLatin1String("version")) {
            info.setVersion(child.text());
        } else if (name == QLatin1String("versionstring")) {
            info.setVersionString(child.text());
        } else if (name == QLatin1String("web")) {
            info.setWeb(child.text());
        } else if (name == QLatin1String("downloadurl")) {
            info.setDownloadUrl(child.text());
        } else if (name == QLatin1String("downloadsha256")) {
            info.setDownloadSha256(child.text());
        }
    }

    if (ok) {
        *ok = true;
    }
    return info;
}

} // namespace Vyn
