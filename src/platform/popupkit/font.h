#pragma once

#include <QFont>

namespace Vyn::PopupKit {

enum class FontWeight { Regular, Medium, Semibold };

/// The desktop's user-interface font at a size in points (device-independent pixels, the unit
/// every popup measure is given in) and weight.
[[nodiscard]] QFont systemFont(double pointSize, FontWeight weight = FontWeight::Regular);

} // namespace Vyn::PopupKit
