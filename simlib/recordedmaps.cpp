/*
 * Looks up an entity's recorded maps by component id.
 */
#include "simlib/recordedmaps.h"

#include "simlib/component.h"
#include "simlib/entity.h"

RecordedMaps* FindRecordedMaps(const Entity* entity) {
    // A cross-cast between unrelated bases: null if the component lacks this interface.
    return entity ? dynamic_cast<RecordedMaps*>(entity->GetComponent(RecordedMaps::kComponentID)) : nullptr;
}
