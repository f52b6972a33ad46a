#include "renderlib/effectmanager.h"

#include "systemlib/datafileread.h"

Effect* EffectManager::DoLoad(const char* name, bool allowFallback, bool report) {
    auto* effect = new Effect;
    if (ReadDataFile(name, effect->raw)) return effect;
    delete effect;
    return nullptr;
}
