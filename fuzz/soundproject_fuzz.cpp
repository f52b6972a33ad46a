// Event project texts (sound/*.fev, which mods ship). Input: the text.
// Promises: a project that reads names its events under its own name, every event's category is
// one it declares, every source is a data path under the sound folder, and every range holds
// (parameters: min below max, the default inside; 3D: max not below min).
#include <string>

#include "fuzz_input.h"
#include "soundlib/soundproject.h"
#include "systemlib/pathpolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::unique_ptr<SoundEventProject> project = SoundEventProject::Parse(data, size, "sound/", error);
    if (!project) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(!project->GetName().empty() && project->GetName().find('/') == std::string::npos);
    for (const auto& [path, def] : project->GetEvents()) {
        FUZZ_CHECK(path.rfind(project->GetName() + "/", 0) == 0);
        FUZZ_CHECK(project->GetCategories().count(def.categoryPath) == 1);
        FUZZ_CHECK(!def.sources.empty());
        for (const std::string& source : def.sources)
            FUZZ_CHECK(source.rfind("sound/", 0) == 0 && PathPolicy::IsDataPath(source));
        FUZZ_CHECK(def.volume >= 0.0f && def.volume <= 1.0f && def.fadeOut >= 0.0f);
        FUZZ_CHECK(!def.is3D || def.maxDistance >= def.minDistance);
        for (const SoundParameterDef& p : def.parameters)
            FUZZ_CHECK(p.min < p.max && p.initial >= p.min && p.initial <= p.max);
    }
    return 0;
}
