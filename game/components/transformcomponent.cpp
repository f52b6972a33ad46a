#include "game/components/transformcomponent.h"

#include "game/components/followercomponent.h"
#include "simlib/entitymanager.h"
#include "simlib/simulation.h"

void TransformComponent::OnAttached() {
    RecomputeMatrices();
    mEntity->SetTransformProvider(this);
    mEntity->CreateNode();
}

Follower* TransformComponent::GetFollower() const { return mFollower; }

Vector3 TransformComponent::GetWorldPosition() const { return {mWorld[3], mWorld[7], mWorld[11]}; }

void TransformComponent::SetPosition(const Vector3& position) {
    const Vector3 oldWorld = GetWorldPosition();
    mPosition = position;
    RecomputeMatrices();
    if (!mEntity) return;
    if (cEntityManager* manager = mEntity->GetSimulation() ? mEntity->GetSimulation()->GetEntityManager() : nullptr)
        manager->OnEntityMoved(mEntity, oldWorld, GetWorldPosition());
}

void TransformComponent::RecomputeMatrices() {
    mLocal.MakeTranslationXYZ(mPosition.x, mPosition.y, mPosition.z);
    Matrix4::Inverse(mLocalInverse, mLocal);
    mWorld = mLocal;
    if (mEntity) {
        if (Entity* parent = mEntity->GetParent()) mWorld = parent->GetWorldMatrix() * mLocal;
    }
    Matrix4::Inverse(mWorldInverse, mWorld);
    if (!mEntity) return;
    mEntity->SyncWorldPosition();
    if (Simulation* sim = mEntity->GetSimulation())
        if (cEntityManager* manager = sim->GetEntityManager()) manager->RequestSleeperCheck();
}

void UITransformComponent::OnAttached() {
    mEntity->SetTransformProvider(this);
    mEntity->CreateUINode();
}

bool UITransformComponent::GetClipRect(float& x, float& y, float& width, float& height) const {
    if (!mClip) return false;
    x = mClipRect[0];
    y = mClipRect[1];
    width = mClipRect[2];
    height = mClipRect[3];
    return true;
}
