#include "testregistry.h"

#include "filedetails/sharepassword.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <array>

using namespace Vyn;

/// Generated share passwords: their length, alphabet and classes, and an even spread of characters.
class TestSharePassword : public QObject
{
    Q_OBJECT

    static bool isAllowed(QChar c)
    {
        return (c.unicode() >= 33 && c.unicode() <= 126) || SharePassword::specialCharacters().contains(c);
    }

private Q_SLOTS:
    void everyPasswordHasEveryClass()
    {
        QSet<QString> seen;
        for (int i = 0; i < 2000; ++i) {
            const QString password = SharePassword::generate();
            QVERIFY2(password.size() >= 24 && password.size() <= 28, qPrintable(QString::number(password.size())));
            QVERIFY2(std::all_of(password.cbegin(), password.cend(), isAllowed), "a character outside the alphabet");
            QVERIFY(std::any_of(password.cbegin(), password.cend(), [](QChar c) { return c.isDigit(); }));
            QVERIFY(std::any_of(password.cbegin(), password.cend(), [](QChar c) { return c >= u'A' && c <= u'Z'; }));
            QVERIFY(std::any_of(password.cbegin(), password.cend(), [](QChar c) { return c >= u'a' && c <= u'z'; }));
            QVERIFY(std::any_of(password.cbegin(), password.cend(), [](QChar c) { return SharePassword::specialCharacters().contains(c); }));
            // Whole characters only: it goes to the server as UTF-8 and comes back the same.
            QCOMPARE(QString::fromUtf8(password.toUtf8()), password);
            seen.insert(password);
        }
        QCOMPARE(seen.size(), 2000);
    }

    void charactersAreEquallyLikely()
    {
        // A byte taken modulo 94 would make "!" to "d" half again as likely as the rest; drawn
        // fairly, with 480,000 characters each of the 94 comes about 5,100 times (a standard
        // deviation of about 1.4 %). The classes added to passwords that lack one add a few
        // percent to digits at most.
        std::array<int, 128> counts{};
        for (int i = 0; i < 20000; ++i) {
            const QString password = SharePassword::generate();
            for (const QChar c : password) {
                if (c.unicode() < counts.size())
                    ++counts[c.unicode()];
            }
        }
        const auto first = counts.cbegin() + 33;
        const auto last = counts.cbegin() + 127;
        const auto [least, most] = std::minmax_element(first, last);
        QVERIFY2(*least > 0 && double(*most) / *least < 1.2,
                 qPrintable(QStringLiteral("least %1 (%2), most %3 (%4)")
                                .arg(*least)
                                .arg(QChar(int(least - counts.cbegin())))
                                .arg(*most)
                                .arg(QChar(int(most - counts.cbegin())))));
    }
};

VYN_TEST_CLASS(TestSharePassword)
#include "testsharepassword.moc"
