#pragma once

#include <QList>
#include <QString>

/**
 * The QML module "com.holvane.desktopclient" 1.0: every C++ type that the program's QML windows
 * import, in one table. A type of a new window is added to the table in qmltypes.cpp.
 */
namespace Vyn::QmlTypes {

inline constexpr char moduleUri[] = "com.holvane.desktopclient";
inline constexpr int majorVersion = 1;
inline constexpr int minorVersion = 0;

/// One entry of the module.
struct Registration
{
    enum class Kind {
        Creatable, ///< QML may create it
        Uncreatable, ///< QML may use its enums and values, but creating one fails with the reason
        MetaType, ///< a value type under this name in signals and QVariants
        Singleton, ///< an existing process-wide object
    };
    Kind kind;
    QString name;
    QString reason; ///< why QML may not create it (uncreatable entries only)
};

/// Registers every entry, in table order: creatable types, uncreatable ones, meta-types, singletons.
/// Registering again changes nothing.
void registerAll();

/// The entries that registerAll() registers, in its order.
[[nodiscard]] QList<Registration> registrations();

} // namespace Vyn::QmlTypes
