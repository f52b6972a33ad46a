#include "game/components/physicscomponent.h"

#include "game/components/transformcomponent.h"
#include "simlib/entity.h"

void PhysicsComponent::Translate(const Vector3& offset) {
    // Without a simulated body the entity's Transform carries the move.
    if (Entity* entity = GetEntity())
        if (auto* transform = entity->GetComponent<TransformComponent>()) transform->Translate(offset);
}

void PhysicsComponent::Teleport(const Vector3& position) {
    if (Entity* entity = GetEntity())
        if (auto* transform = entity->GetComponent<TransformComponent>()) transform->SetPosition(position);
}

void PhysicsComponent::OnAttached() {
    if (auto* transform = mEntity->GetComponent<TransformComponent>()) transform->mPhysics = this;
}
