#pragma once

#include "accountstatefwd.h"
#include "platform/popupkit/image.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

class QWidget;

/**
 * Image helpers of the tray popup: conversion between Qt images and popup images, icons from URLs
 * and bytes, symbol images, the cache key of a server app's icon and pixel sizes for a screen.
 * Stateless; GUI thread only.
 */
namespace Vyn::Mac::TrayPopupImageUtils {

/// A popup image holding the pixels of @p image, its size in points being its pixel size over
/// its device pixel ratio (1 when that is not above 0); the null image for a null image.
[[nodiscard]] PopupKit::Image nsImageFromQImage(const QImage &image);
/// Decodes image bytes: SVG drawn centred into @p size keeping its aspect ratio, other formats
/// scaled to fit @p size (unscaled when a dimension is negative). Null when nothing decodes.
[[nodiscard]] QImage qImageFromImageData(const QByteArray &data, const QSize &size);
/// Reads a local file or a "qrc:" resource; other URLs (remote ones) give a null image.
[[nodiscard]] QImage qImageFromQUrl(const QUrl &url);
[[nodiscard]] PopupKit::Image nsImageFromQUrl(const QUrl &url);
/// The symbol of that name at a point size and regular weight; "doc" for an unknown name.
[[nodiscard]] PopupKit::Image systemSymbolImage(const QString &name, double pointSize);
/// "<account id>:<width>x<height>:<url>"; empty without an account, with an invalid URL or one
/// without a scheme, or with a negative dimension.
[[nodiscard]] QString remoteAppIconCacheKey(
    const AccountStatePtr &accountState, const QUrl &iconUrl, const QSize &pixelSize);
/// The scale of the window's screen, else of the main screen, else 1.
[[nodiscard]] double backingScaleFactorForWindow(const QWidget *window);
/// The square pixel size of a point size at a scale, at least 1 × 1.
[[nodiscard]] QSize pixelSizeForPointSize(double pointSize, double scaleFactor);

} // namespace Vyn::Mac::TrayPopupImageUtils
