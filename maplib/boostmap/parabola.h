#pragma once
// Samples the arc of a Voronoi edge between a point site and a segment site: the parabola of
// points equidistant from the point (its focus) and the segment's line (its directrix).
#include <vector>

#include "maplib/boostmap/voronoidiagram.h"

// arc holds the arc's two end points on entry; on return it holds the start, the points found
// by subdividing until every chord lies within maxDist of the arc, and the exact end. A
// subdivision whose tangent point is not finite is dropped (no point for it); the work is
// bounded, so any input, however degenerate, ends.
void SampleParabolicArc(const VoronoiPoint& focus, const VoronoiPoint& directrixStart, const VoronoiPoint& directrixEnd,
                        double maxDist, std::vector<VoronoiPoint>& arc);
