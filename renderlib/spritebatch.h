#pragma once
// The sprite batch: textured, coloured quads that share one drawing state, drawn with one draw
// call when flushed. The interface renderer owns one and hands it to the game renderer, through
// which animated figures flush it before they draw, so that interface quads queued before a
// figure lie beneath it. Its quads and states come with the interface renderer; until then
// nothing is ever queued and a flush draws nothing.
class SpriteBatch {
public:
    virtual ~SpriteBatch() = default;
    // Draws and clears the queued quads.
    virtual void Flush() {}
};
