// How many distinct colours a part of a screenshot holds: a painted control shows several, an
// empty or unpainted one a single flat colour. Header-only (the includer links Qt Gui).
#pragma once

#include <QImage>
#include <QRect>
#include <QSet>

namespace testsupport {

inline int ColoursIn(const QImage& image, const QRect& rect) {
    QSet<QRgb> seen;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

}  // namespace testsupport
