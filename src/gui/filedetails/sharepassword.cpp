#include "sharepassword.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace Vyn::SharePassword {

static Q_LOGGING_CATEGORY(lcSharePassword, "com.holvane.sharemodel.password", QtInfoMsg)

namespace {

constexpr int sharePasswordBaseLength = 24;
constexpr int sharePasswordFirstPrintable = 33; // "!"
constexpr int sharePasswordPrintableCount = 94; // "!" to "~"

/**
 * Uniform numbers from the crypto library's generator, a buffer of bytes at a time. A number
 * below n comes from one byte; bytes at or above the largest multiple of n are drawn again,
 * so that no value comes out more often than another.
 */
class SharePasswordRandom
{
public:
    SharePasswordRandom() = default;
    SharePasswordRandom(const SharePasswordRandom &) = delete;
    SharePasswordRandom &operator=(const SharePasswordRandom &) = delete;
    ~SharePasswordRandom() { OPENSSL_cleanse(_bytes.data(), _bytes.size()); }

    /// A number from 0 to @p bound - 1; @p bound from 1 to 256.
    int below(int bound)
    {
        Q_ASSERT(bound >= 1 && bound <= 256);
        const int accepted = 256 - 256 % bound;
        for (;;) {
            const int byte = nextByte();
            if (byte < accepted)
                return byte % bound;
        }
    }

private:
    int nextByte()
    {
        if (_next == _bytes.size())
            refill();
        return _bytes[_next++];
    }

    void refill()
    {
        if (RAND_bytes(_bytes.data(), static_cast<int>(_bytes.size())) != 1) {
            // Callers send or show the password at once, so there must be one: the operating
            // system's generator is as good a source.
            qCWarning(lcSharePassword) << "The crypto library's random generator failed; using the system's";
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(_bytes.data()), _bytes.size() / sizeof(quint32));
        }
        _next = 0;
    }

    alignas(quint32) std::array<unsigned char, 64> _bytes{};
    std::size_t _next = _bytes.size();
};

} // namespace

QStringView specialCharacters()
{
    return u"ªº\\/|\"'*+-_´¨{}·#$%&()=[]<>;:~@";
}

QString generate()
{
    SharePasswordRandom random;
    QString password;
    password.reserve(sharePasswordBaseLength + 4);
    for (int i = 0; i < sharePasswordBaseLength; ++i)
        password.append(QChar(sharePasswordFirstPrintable + random.below(sharePasswordPrintableCount)));

    // Every character of these classes is one UTF-16 unit, so an insertion never splits one.
    const std::array<QStringView, 4> classes{
        QStringView(u"0123456789"),
        QStringView(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
        QStringView(u"abcdefghijklmnopqrstuvwxyz"),
        specialCharacters(),
    };
    for (const QStringView characterClass : classes) {
        const bool present = std::any_of(password.cbegin(), password.cend(), [characterClass](QChar c) { return characterClass.contains(c); });
        if (present)
            continue;
        // Before a character that is there, so never at the end.
        const int position = random.below(static_cast<int>(password.size()));
        password.insert(position, characterClass.at(random.below(static_cast<int>(characterClass.size()))));
    }
    return password;
}

} // namespace Vyn::SharePassword
