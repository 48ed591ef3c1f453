#pragma once

#include <QCoreApplication>
#include <QXmlStreamReader>

namespace Vyn {

/**
 * A QXmlStreamReader for XML from outside (a server's answer, a downloaded document) in which
 * elements nest at most maxDepth() deep: past that the reader stops with an error, as it does for
 * XML that is not well formed, instead of letting a hostile document run a parser that recurses
 * out of stack or a tree that is freed recursively.
 *
 * Its readElementText() gives the text of the element and of all elements below it, without
 * recursing. Read only through this class's own readNext(), readNextStartElement(),
 * readElementText() and skipCurrentElement(): those of QXmlStreamReader pass elements uncounted.
 *
 *     BoundedXmlReader reader(body);
 *     while (reader.readNextStartElement()) { ... }
 *     if (reader.hasError()) ... reader.errorString() ...
 */
class BoundedXmlReader : public QXmlStreamReader
{
public:
    /// Deeper than any document the client reads (a WebDAV listing nests about eight deep).
    static constexpr int defaultMaxDepth = 64;

    explicit BoundedXmlReader(const QByteArray &data, int maxDepth = defaultMaxDepth)
        : QXmlStreamReader(data)
        , m_maxDepth(maxDepth)
    {
    }
    explicit BoundedXmlReader(const QString &text, int maxDepth = defaultMaxDepth)
        : QXmlStreamReader(text)
        , m_maxDepth(maxDepth)
    {
    }

    int maxDepth() const { return m_maxDepth; }
    /// How deep the reader stands: 1 on the root element's start and end, 0 outside it.
    int depth() const { return m_depth; }

    TokenType readNext()
    {
        const TokenType token = QXmlStreamReader::readNext();
        // The reader stands on an end element at the depth of its start: it leaves it only now.
        if (m_leaving) {
            --m_depth;
            m_leaving = false;
        }
        if (token == StartElement && ++m_depth > m_maxDepth) {
            raiseError(QCoreApplication::translate("Vyn::BoundedXmlReader", "Elements are nested more than %1 levels deep")
                           .arg(m_maxDepth));
            return Invalid;
        }
        m_leaving = token == EndElement;
        return token;
    }

    /// Reads on to the next start element of the current element; false at its end or on an error.
    bool readNextStartElement()
    {
        while (readNext() != Invalid) {
            if (isEndElement() || isEndDocument())
                return false;
            if (isStartElement())
                return true;
        }
        return false;
    }

    /// On a start element: all the text below it, child elements' included; the reader then
    /// stands on its end element.
    QString readElementText()
    {
        if (!isStartElement())
            return {};
        const int level = m_depth;
        QString result;
        while (readNext() != Invalid) {
            if (isCharacters() || isEntityReference())
                result += text();
            else if (isEndElement() && m_depth == level)
                break;
        }
        return result;
    }

    /// On a start element: reads on to its end element.
    void skipCurrentElement()
    {
        if (!isStartElement())
            return;
        const int level = m_depth;
        while (readNext() != Invalid) {
            if (isEndElement() && m_depth == level)
                return;
        }
    }

private:
    int m_maxDepth;
    int m_depth = 0;
    bool m_leaving = false;
};

} // namespace Vyn
