#pragma once

// Checks that text from outside (a server, a file name, another user) shows as it stands: no
// markup read in it, no picture fetched for it. Header only: it needs Qt Quick, which the fixture
// library does not link.

#include "quickitems.h"
#include "testserver.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace Vyn::Test {

/// The path below which pictures named in markup texts would be fetched from the test server.
inline const QString markupLeakPath = QStringLiteral("/leak/");

/**
 * A text for the outside value @p role that holds markup of each kind Qt reads in rich text: a
 * picture (from the test server, unless @p server is null), bold text, a link to a local file,
 * an entity, a font and a style sheet. Shown as it stands, it has @p role in it three times;
 * read as markup, its "<" are gone. Without a server it holds no "/", as a file name does not.
 */
inline QString markupText(const QString &role, const TestServer *server = nullptr)
{
    const QString picture = server ? server->url(markupLeakPath + role).toString() : QStringLiteral("picture.png");
    const QString link = server ? QStringLiteral("file:///etc/passwd") : QStringLiteral("file:passwd");
    return QStringLiteral("<img src=\"%1\"><b>%3 <a href=\"%2\">%3 &amp; <font size=\"7\">%3<style>b { font-size: 60px }")
        .arg(picture, link, role);
}

/// How a text item of Qt shows @p text in @p format (a Qt::TextFormat value; Qt Quick's
/// StyledText is 4): its plain text, pictures as U+FFFC.
inline QString shownText(const QString &text, int format)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    if (format == Qt::MarkdownText)
        document.setMarkdown(text);
    else
        document.setHtml(text);
    return document.toPlainText();
}

/// A text item's text and how it shows it.
struct ShownText
{
    QString objectName;
    QString text;
    QString shown;
};

/// The Qt Quick text items (texts, labels, text edits) from @p root down, popups that are open
/// included (they hang below the window's overlay), with what each shows.
inline QList<ShownText> shownTexts(QQuickItem *root)
{
    QList<ShownText> result;
    if (!root)
        return result;
    const QMetaObject *meta = root->metaObject();
    if (meta->indexOfProperty("text") >= 0 && meta->indexOfProperty("textFormat") >= 0) {
        const QString text = root->property("text").toString();
        result.append({root->objectName(), text, shownText(text, root->property("textFormat").toInt())});
    }
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        result.append(shownTexts(child));
    return result;
}

/// The same for widgets: the labels' texts, the buttons' texts and every tool tip (which Qt reads
/// as rich text when it looks like it), from @p root down.
inline QList<ShownText> shownTexts(QWidget *root)
{
    QList<ShownText> result;
    if (!root)
        return result;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets)) {
        if (auto *label = qobject_cast<QLabel *>(widget))
            result.append({label->objectName(), label->text(), shownText(label->text(), label->textFormat())});
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            result.append({button->objectName(), button->text(), button->text()});
        if (!widget->toolTip().isEmpty())
            result.append({widget->objectName() + QStringLiteral(" (tool tip)"), widget->toolTip(), shownText(widget->toolTip(), Qt::AutoText)});
    }
    return result;
}

/**
 * Why @p texts do not show each of @p values as it stands; empty when they do. Each value must
 * show literally somewhere, and no text that holds a value may show it otherwise: a text of its
 * own read as markup, however faithfully another text shows the value.
 */
inline QString notShownAsItStands(const QList<ShownText> &texts, const QStringList &values)
{
    QStringList problems;
    for (const QString &value : values) {
        bool shown = false;
        for (const ShownText &text : texts) {
            if (text.shown.contains(value))
                shown = true;
            else if (text.text.contains(value))
                problems.append(QStringLiteral("\"%1\" reads markup in %2").arg(text.objectName, text.text));
        }
        if (!shown)
            problems.append(QStringLiteral("nothing shows %1").arg(value));
    }
    return problems.join(QLatin1Char('\n'));
}

/**
 * The pictures named in markup that @p engine asked of @p server, one a line; empty when none.
 * To be sure that the engine has sent what the items shown so far asked for, it first loads a
 * picture of its own from the server, after theirs, and waits for that request.
 */
[[nodiscard]] inline QString markupPicturesFetched(QQmlEngine *engine, const TestServer &server)
{
    const QString controlPath = QStringLiteral("/control.png");
    QQmlComponent component(engine);
    component.setData(QStringLiteral("import QtQuick\nImage { source: \"%1\"; cache: false }").arg(server.url(controlPath).toString()).toUtf8(),
                      QUrl());
    const std::unique_ptr<QObject> image(component.create());
    if (!QTest::qWaitFor([&] { return !server.requests("GET", controlPath).isEmpty(); }))
        return QStringLiteral("the engine did not fetch a picture of its own either");
    QStringList fetched;
    const auto requests = server.requests();
    for (const HttpRequest &request : requests) {
        if (request.path.startsWith(markupLeakPath))
            fetched.append(request.path);
    }
    return fetched.join(QLatin1Char('\n'));
}

} // namespace Vyn::Test
