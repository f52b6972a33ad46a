/*
 * Lays out a graph by stepping a small, gravity-free Bullet world in which nodes are flat bodies
 * and edges are springs. CreateWorld builds the LayoutWorld holding the Bullet objects, CreateBody
 * and CreateConstraint append to its two vectors, and Update advances it by at most one fixed
 * step. GetNodePosition then reads what stepping wrote into the motion states. Node and constraint
 * numbers are indices into those vectors, and entries leave only with the whole world, so a number
 * holds for that world's lifetime.
 */
#include "game/components/mapgensimcomponent.h"

#include <BulletCollision/CollisionDispatch/btBox2dBox2dCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvex2dConvex2dAlgorithm.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>
#include <BulletCollision/CollisionShapes/btConvex2dShape.h>
#include <BulletCollision/NarrowPhaseCollision/btMinkowskiPenetrationDepthSolver.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <vector>

#include "util/stringbuilder.h"

namespace {

// The configuration allocates its pools in its constructor, so the sizes must be filled in before
// LayoutWorld makes it.
btDefaultCollisionConstructionInfo LayoutConstructionInfo() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 4096;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
    info.m_useEpaPenetrationAlgorithm = 1;
    return info;
}

btTransform At(float x, float y, float z) { return btTransform(btQuaternion::getIdentity(), btVector3(x, y, z)); }

}  // namespace

// Everything a layout world owns, declared in the order it is made, so that it is taken apart in
// the reverse order once the bodies and constraints are out of the world.
struct MapGenSimComponent::LayoutWorld {
    // Bullet keeps raw pointers to both objects, so they live on the heap and stay put when the
    // vector grows. The motion state is declared first because the body points to it and has to be
    // destroyed before it.
    struct Body {
        std::unique_ptr<btDefaultMotionState> motionState;
        std::unique_ptr<btRigidBody> body;
    };

    // Initialisation follows the member order, which matters here: ground reads its start
    // transform from groundMotionState while it is being constructed. Mass 0 makes it static, and
    // a half height of 50 around y = -43 puts its top face at y = 7.
    LayoutWorld()
        : configuration(LayoutConstructionInfo()),
          dispatcher(&configuration),
          convexCreate(&simplex, &penetration),
          world(&dispatcher, &broadphase, &solver, &configuration),
          groundShape(btVector3(150, 50, 150)),
          groundMotionState(At(0, -43, 0)),
          ground(btRigidBody::btRigidBodyConstructionInfo(0, &groundMotionState, &groundShape, btVector3(0, 0, 0))),
          squareCore(btVector3(1, 1, 0.04f)),
          square(&squareCore),
          triangle(&triangleCore),
          cylinderCore(btVector3(1, 1, 0.04f)),
          cylinder(&cylinderCore) {
        simplex.setEqualVertexThreshold(0.0001f);
        // Bullet looks algorithms up by the ordered pair of shape types, so the mixed pair is
        // registered both ways round. The ground is an ordinary box, and pairs with it keep the
        // configuration's default algorithm.
        dispatcher.registerCollisionCreateFunc(CONVEX_2D_SHAPE_PROXYTYPE, CONVEX_2D_SHAPE_PROXYTYPE, &convexCreate);
        dispatcher.registerCollisionCreateFunc(BOX_2D_SHAPE_PROXYTYPE, CONVEX_2D_SHAPE_PROXYTYPE, &convexCreate);
        dispatcher.registerCollisionCreateFunc(CONVEX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, &convexCreate);
        dispatcher.registerCollisionCreateFunc(BOX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, &boxCreate);
        // Bullet's own default gravity pulls along -y and would drag the whole layout down; with
        // zero, only springs and contacts move the nodes.
        world.setGravity(btVector3(0, 0, 0));
        world.addRigidBody(&ground);
        square.setMargin(0.03f);
        for (const btVector3& point :
             {btVector3(0, 0.96f, 0), btVector3(-0.96f, -0.96f, 0), btVector3(0.96f, -0.96f, 0)})
            triangleCore.addPoint(point, false);
        // The points were added with the bounds update switched off, so the cached box must be
        // computed once here before a body uses the shape.
        triangleCore.recalcLocalAabb();
    }

    // Constraints go first because removing one also unhooks it from its two bodies, which must
    // still exist. Bodies leave the world before they are freed, since the world holds plain
    // pointers to them.
    ~LayoutWorld() {
        for (auto& constraint : constraints) world.removeConstraint(constraint.get());
        constraints.clear();
        for (size_t i = bodies.size(); i-- > 0;) world.removeRigidBody(bodies[i].body.get());
        bodies.clear();
        world.removeRigidBody(&ground);
    }

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher;
    btVoronoiSimplexSolver simplex;
    btMinkowskiPenetrationDepthSolver penetration;
    btConvex2dConvex2dAlgorithm::CreateFunc convexCreate;
    btBox2dBox2dCollisionAlgorithm::CreateFunc boxCreate;
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world;
    btBoxShape groundShape;
    btDefaultMotionState groundMotionState;
    btRigidBody ground;
    btBoxShape squareCore;
    btConvex2dShape square;
    btConvexHullShape triangleCore;
    btConvex2dShape triangle;
    // Made with the world as a layout shape of its own; no body uses it.
    btCylinderShapeZ cylinderCore;
    btConvex2dShape cylinder;
    std::vector<Body> bodies;  // index = node number
    std::vector<std::unique_ptr<btGeneric6DofSpringConstraint>> constraints;
};

// Constructor and destructor are defined here because the unique_ptr member needs LayoutWorld to
// be a complete type.
MapGenSimComponent::MapGenSimComponent() = default;

MapGenSimComponent::~MapGenSimComponent() { DestroyWorld(); }

void MapGenSimComponent::GetDebugString(StringBuilder& builder) {
    builder.Append("Bodies: ").AppendInt(GetBodyCount()).Append(" Constraints: ").AppendInt(GetConstraintCount());
}

void MapGenSimComponent::Update(float dt) {
    if (!mLayout || !std::isfinite(dt)) return;
    // Converts microseconds to seconds. For 200000 that is 0.2 s, about twelve fixed steps, but
    // the limit of 1 lets Bullet run one and discard the others.
    mLayout->world.stepSimulation(dt / 1000000.0f, 1, kFixedStep);
}

void MapGenSimComponent::CreateWorld() {
    DestroyWorld();
    mLayout = std::make_unique<LayoutWorld>();
}

void MapGenSimComponent::DestroyWorld() { mLayout.reset(); }

int32_t MapGenSimComponent::CreateBody(float x, float y, BodyKind kind) {
    if (!mLayout || !std::isfinite(x) || !std::isfinite(y)) return -1;
    LayoutWorld& layout = *mLayout;
    // Every node weighs as a square, whatever its shape.
    btVector3 inertia(0, 0, 0);
    // For the 2 x 2 square of mass 1 the inertia about z is (4 + 4) / 12, about 0.67; it is the
    // only axis a node can turn about.
    layout.square.calculateLocalInertia(1, inertia);
    LayoutWorld::Body node;
    node.motionState = std::make_unique<btDefaultMotionState>(At(x, y, 0));
    btCollisionShape* shape = kind == BodyKind::Square ? static_cast<btCollisionShape*>(&layout.square)
                                                       : static_cast<btCollisionShape*>(&layout.triangle);
    node.body = std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(1, node.motionState.get(), shape, inertia));
    node.body->setActivationState(ACTIVE_TAG);
    // Moves in the x-y plane only and turns about z only.
    node.body->setLinearFactor(btVector3(1, 1, 0));
    node.body->setAngularFactor(btVector3(0, 0, 1));
    layout.world.addRigidBody(node.body.get());
    node.body->setActivationState(ACTIVE_TAG);
    layout.bodies.push_back(std::move(node));
    return static_cast<int32_t>(layout.bodies.size() - 1);
}

int32_t MapGenSimComponent::CreateConstraint(int64_t a, int64_t b) {
    const int64_t count = GetBodyCount();
    // Without a world the count is 0, so this test also keeps mLayout from being dereferenced when
    // it is null.
    if (a < 0 || b < 0 || a >= count || b >= count) return -1;
    LayoutWorld& layout = *mLayout;
    // The anchor lies 10 along a's x axis and the limits are measured in a's frame. An offset of
    // -5 to 5 therefore keeps b between 5 and 15 from a on that axis, with no sideways offset.
    auto spring = std::make_unique<btGeneric6DofSpringConstraint>(*layout.bodies[static_cast<size_t>(a)].body,
                                                                  *layout.bodies[static_cast<size_t>(b)].body,
                                                                  At(10, 0, 0), At(0, 0, 0), true);
    spring->setLinearLowerLimit(btVector3(-5, 0, 0));
    spring->setLinearUpperLimit(btVector3(5, 0, 0));
    spring->setAngularLowerLimit(btVector3(0, 0, -1.5f));
    spring->setAngularUpperLimit(btVector3(0, 0, 1.5f));
    // Passing true turns off collisions between the two linked nodes.
    layout.world.addConstraint(spring.get(), true);
    // Index 0 is movement along x and index 5 is rotation about z, the two axes the limits above
    // leave free.
    spring->enableSpring(0, true);
    spring->setStiffness(0, 39.478f);
    spring->setDamping(0, 0.5f);
    spring->enableSpring(5, true);
    spring->setStiffness(5, 39.478f);
    spring->setDamping(5, 0.3f);
    // Takes the bodies' present offset as the rest position, so both must already be placed. With
    // a at (0, 0) and b at (12, 0), both unrotated, the rest offset on x is 12 - 10 = 2.
    spring->setEquilibriumPoint();
    layout.constraints.push_back(std::move(spring));
    return static_cast<int32_t>(layout.constraints.size() - 1);
}

bool MapGenSimComponent::GetNodePosition(int64_t node, Vector3& position) const {
    if (node < 0 || node >= GetBodyCount()) return false;
    btTransform transform;
    // Before the first step this still gives the position the node was created at.
    mLayout->bodies[static_cast<size_t>(node)].motionState->getWorldTransform(transform);
    const btVector3& origin = transform.getOrigin();
    position = Vector3(origin.x(), origin.y(), origin.z());
    return true;
}

int32_t MapGenSimComponent::GetBodyCount() const { return mLayout ? static_cast<int32_t>(mLayout->bodies.size()) : 0; }

int32_t MapGenSimComponent::GetConstraintCount() const {
    return mLayout ? static_cast<int32_t>(mLayout->constraints.size()) : 0;
}

// The pointer dies with the layout, so it must not be kept across CreateWorld or DestroyWorld.
btDiscreteDynamicsWorld* MapGenSimComponent::GetDynamicsWorld() const { return mLayout ? &mLayout->world : nullptr; }
