/*
 * Decides kinship by comparing parent pointers, looking at most two levels up from either node.
 */
#include "maplib/boostmap/mapnode.h"

bool MapNode::IsRelated(const MapNode& other) const {
    if (forceDisconnected || other.forceDisconnected) return false;
    const MapNode* p = other.parent;
    const MapNode* q = parent;
    if (p == q) return true;
    if (this == p || &other == q) return true;
    if (p && this == p->parent) return true;
    if (q && &other == q->parent) return true;
    if (p && q == p->parent) return true;
    if (q && p == q->parent) return true;
    // Two missing grandparents would compare equal, so the last test demands a real one.
    return p && q && q->parent == p->parent && q->parent;
}
