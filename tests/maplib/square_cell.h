#pragma once
// A node whose cell is a square laid by hand, its site and centroid at the middle, for the tests
// of what works inside cells (automata, mazes).
#include "maplib/boostmap/mapnode.h"

namespace maptest {

struct SquareCell {
    MapSite site;
    MapNode node;
    SquareCell(float x0, float y0, float x1, float y1) {
        node.polygon = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        site = {(x0 + x1) / 2, (y0 + y1) / 2, "cell", &node};
        node.site = &site;
        node.centroid = {site.x, site.y};
    }
    SquareCell(const SquareCell&) = delete;
    SquareCell& operator=(const SquareCell&) = delete;
};

}  // namespace maptest
