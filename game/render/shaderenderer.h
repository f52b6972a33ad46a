#pragma once
// The canopy shades drawn into the light buffer. The application makes the one instance before
// any script runs and deletes it at shutdown; the shades themselves come with the light buffer.
class ShadeRenderer {
public:
    // Publishes the instance.
    ShadeRenderer();
    ~ShadeRenderer();
    ShadeRenderer(const ShadeRenderer&) = delete;
    ShadeRenderer& operator=(const ShadeRenderer&) = delete;

    static bool Exists();
    // Null when the application has not made it.
    static ShadeRenderer* Get();
};
