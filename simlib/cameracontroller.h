#pragma once
// A camera controller: moves one camera every frame (the game camera follows the play, the free
// camera follows the developer's input).
class Camera;

class CameraController {
public:
    virtual ~CameraController() = default;
    virtual void Update(float dt) = 0;
    virtual Camera* GetCamera() = 0;
};
