#pragma once

#include <QPointF>
#include <QRect>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/models/stage/NotchGeometry.h"
#include "WrenlingsUI/models/stage/Rect.h"
#endif

#include <vector>

class QScreen;

namespace wrenlings {

// The one place where Qt's screen coordinates (y down, origin at the virtual desktop's top-left) meet the
// stage's geometry (points, y up, origin at the primary screen's bottom-left).
namespace ScreenSpace {

// `primary` is the primary screen's geometry in Qt coordinates.
Rect fromQt(const QRectF& rect, const QRect& primary);
Point fromQt(const QPointF& point, const QRect& primary);
QRect toQt(const Rect& rect, const QRect& primary);

// The attached screens, primary first: its available area (below a desktop top bar) as the frame; no
// notch on Linux, so the safe-area top is 0.
std::vector<ScreenInfo> live();
// The primary screen's geometry, or an empty rectangle without screens.
QRect primaryGeometry();

} // namespace ScreenSpace

} // namespace wrenlings
