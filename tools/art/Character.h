#pragma once

#include "Face.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace wrenlings::art {

// One built-in character as the art generator draws it, in the pixels of a 256 px cell.
struct Character {
    std::string id;
    std::string name;
    QColor colour;
    QColor outline;
    FaceStyle face;
    QRectF head;                                      // where the signs of an expression go around
    std::function<void(QPainter&)> body;              // everything behind the face
    std::function<void(QPainter&, Expression)> front; // details in front of the face
    QColor paw;
    double pawSpread = 46; // paw centres from the middle, on the ledge
    QSizeF pawSize{32, 22};
};

// The ten built-in characters, in pack id order.
std::vector<Character> characters();

} // namespace wrenlings::art
