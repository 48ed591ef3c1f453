#pragma once

class QWidget;

namespace Vyn {

/**
 * The common geometry of the settings pages' panels (their group boxes): row margins and
 * spacing, one-pixel separators, spin-box heights and switch sizes. Colours come from the
 * settings window's style sheet.
 */
class SettingsPanelStyle
{
public:
    /// Restyles every group box below @p root; a null root does nothing.
    static void apply(QWidget *root);
};

} // namespace Vyn
