#pragma once
// Polygons on the ground plane, shared by world generation, the map and the scripts: the
// winding-number containment test, the centroid, and the whole-number points inside a polygon
// and near a centre. A polygon is its points in order; the last joins the first.
#include <span>
#include <vector>

#include "mathlib/vector.h"

// True when the polygon winds around the point: upward crossings of the point's y line with
// the point on their left count +1, downward ones with the point on their right -1. A point on
// an edge gets nothing from that edge, so of a square's edges the lower one counts as inside
// and the upper one as outside. An empty polygon contains nothing.
bool PointInPolygon(Vector2 point, std::span<const Vector2> polygon);

// The area-weighted centroid, the same for either orientation. One point or zero area gives
// non-finite coordinates; an empty polygon gives (0, 0).
Vector2 PolygonCentroid(std::span<const Vector2> polygon);

// The whole-number points of the polygon's bounding box that lie inside the polygon and closer
// to the centre than radius, x outer and y inner, both ascending. A box reaching below zero on
// either axis (truncated) gives none. Only the part of the box within the radius is scanned,
// so a far vertex costs nothing; a non-finite coordinate is refused (no points, a log line).
// With a grid's size, only the points below it on both axes are scanned and given: a caller
// that keeps only the cells of its grid gets the same cells whatever the radius.
std::vector<Vector2> BuildPolygonOutline(std::span<const Vector2> polygon, Vector2 centre, float radius);
std::vector<Vector2> BuildPolygonOutline(std::span<const Vector2> polygon, Vector2 centre, float radius, int gridWidth,
                                         int gridHeight);
