#include "game/components/physicscomponent.h"

#include "game/components/transformcomponent.h"
#include "simlib/entity.h"

void PhysicsComponent::Translate(const Vector3& offset) {
    // Without a simulated body the entity's Transform carries the move.
    if (Entity* entity = GetEntity())
        if (auto* transform = entity->GetComponent<TransformComponent>()) transform->Translate(offset);
}
