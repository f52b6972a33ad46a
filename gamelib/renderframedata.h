#pragma once
// The record of one frame that the render thread draws: what the frame's caching copies out of
// the simulation under the simulation lock. Nothing is cached yet, so it is empty.
struct RenderFrameData {};
