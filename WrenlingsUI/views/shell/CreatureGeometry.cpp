/*
 * Holds the creature's body outline and works out finger positions and sizes from the header's
 * constants. body() builds its commands once and hands back that same vector on each call.
 */
#include "CreatureGeometry.h"

namespace wrenlings::CreatureGeometry {

const std::vector<BrandCommand>& body() {
    using namespace BrandPathCommand;
    static const std::vector<BrandCommand> commands = {
        Move{{188, 100}}, Quad{{232, 100}, {232, 144}},
        Line{{232, 330}}, Arc{170, false, false, {402, 500}},
        Line{{622, 500}}, Arc{170, false, false, {792, 330}},
        Line{{792, 144}}, Quad{{792, 100}, {836, 100}},
        Close{},
    };
    return commands;
}

std::array<double, 4> fingers() {
    std::array<double, 4> xs{};
    std::size_t i = 0;
    // With the left paw at 339 and 118 wide, the fingers fall at 339 + 39.33 and 339 + 78.67, so
    // at 378.33 and 417.67.
    for (const auto& paw : paws)
        for (int k = 1; k <= 2; ++k)
            xs[i++] = paw.x() + 118.0 * k / 3;
    return xs;
}

double width(double notchWidth) {
    return viewBox.width() * notchWidth / bodyWidth;
}

double height(double width) {
    return width * viewBox.height() / viewBox.width();
}

} // namespace wrenlings::CreatureGeometry
