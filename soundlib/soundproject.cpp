/*
 * Turns a project's JSON text into checked definitions of categories, events and reverb presets.
 * Parse loads the text and hands its root to a reader that fills a new project section by section;
 * each step returns false at a fault, and the reason travels back through the shared error string.
 * Optional members leave the caller's default in place, while unknown members are refused.
 * Whatever is kept is copied out of the JSON tree, which is freed when Parse returns.
 */
#include "soundlib/soundproject.h"

#include <jansson.h>

#include <cmath>
#include <initializer_list>

#include "systemlib/pathpolicy.h"

namespace {

struct JsonDeleter {
    // Only the root is owned. The values that json_object_get and json_array_get return are
    // borrowed from it and must not be released.
    void operator()(json_t* json) const { json_decref(json); }
};

}  // namespace

// Reads one project text; the first fault stops it with its reason.
class SoundProjectReader {
public:
    // Holds references only, so the project, folder and error must outlive the reader; Parse uses
    // it within one expression.
    SoundProjectReader(SoundEventProject& project, const std::string& mediaFolder, std::string& error)
        : mProject(project), mMediaFolder(mediaFolder), mError(error) {}

    bool Read(json_t* root) {
        if (!json_is_object(root)) return Fail("the project is not a JSON object");
        if (!OnlyKeys(root, "project", {"project", "categories", "events", "reverb"})) return false;
        // Gives null for a missing member as well as for one that is not a string, so one test
        // covers both.
        const char* name = json_string_value(json_object_get(root, "project"));
        if (!name || !*name || std::string_view(name).find('/') != std::string_view::npos)
            return Fail("\"project\" must be a name without \"/\"");
        mProject.mName = name;
        // The order matters: ReadEvents puts the project name in front of its paths and checks
        // each category against those already read.
        return ReadCategories(json_object_get(root, "categories")) && ReadEvents(json_object_get(root, "events")) &&
               ReadReverb(json_object_get(root, "reverb"));
    }

private:
    // Returns false so that a caller can record the reason and leave in one statement.
    bool Fail(std::string reason) {
        mError = std::move(reason);
        return false;
    }

    // Refusing unknown members reports a slip such as "fadeOut" for "fadeout", which would
    // otherwise quietly leave the default in force.
    bool OnlyKeys(json_t* object, const std::string& where, std::initializer_list<const char*> keys) {
        const char* key;
        json_t* value;
        json_object_foreach(object, key, value) {
            bool known = false;
            // The string_view makes this compare the text; two plain char pointers would be
            // compared by address.
            for (const char* k : keys) known = known || std::string_view(k) == key;
            if (!known) return Fail(where + ": unknown member \"" + key + "\"");
        }
        return true;
    }

    // An optional finite number within [low, high].
    bool Number(json_t* object, const char* key, const std::string& where, float& out, double low, double high) {
        json_t* value = json_object_get(object, key);
        // An absent member is no fault, and out keeps the default that the caller put there.
        if (!value) return true;
        const double number = json_number_value(value);
        // The type test is needed because json_number_value gives 0 for anything that is not a
        // number, and 0 lies within many of the ranges.
        if (!json_is_number(value) || !std::isfinite(number) || number < low || number > high)
            return Fail(where + ": \"" + key + "\" must be a number from " + Text(low) + " to " + Text(high));
        out = static_cast<float>(number);
        return true;
    }
    // Reads through Number and rounds to the nearest whole number, halves away from zero: -2.5
    // becomes -3. The range fits a float exactly, so whole values come through unchanged.
    bool Whole(json_t* object, const char* key, const std::string& where, int32_t& out) {
        float value = static_cast<float>(out);
        if (!Number(object, key, where, value, -10000.0, 10000.0)) return false;
        out = static_cast<int32_t>(std::lround(value));
        return true;
    }
    static std::string Text(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }

    bool ReadCategories(json_t* categories) {
        // A project may leave out its categories, but then it can have no events, as each must
        // name a declared one.
        if (!categories) return true;
        if (!json_is_object(categories)) return Fail("\"categories\" must be an object");
        const char* path;
        json_t* category;
        json_object_foreach(categories, path, category) {
            const std::string where = std::string("category ") + path;
            if (!*path || !json_is_object(category)) return Fail(where + ": must be an object with a path");
            if (!OnlyKeys(category, where, {"volume"})) return false;
            float volume = 1.0f;
            if (!Number(category, "volume", where, volume, 0.0, 1.0)) return false;
            mProject.mCategories[path] = volume;
        }
        return true;
    }

    bool ReadEvents(json_t* events) {
        if (!events) return true;
        if (!json_is_object(events)) return Fail("\"events\" must be an object");
        const char* key;
        json_t* event;
        json_object_foreach(events, key, event) {
            SoundEventDef def;
            // Project "ui" with the key "menu/click" gives "ui/menu/click", the full path that
            // FindEvent expects. It is built before the checks so that their messages can name the
            // event.
            def.path = mProject.mName + "/" + key;
            if (!*key || !json_is_object(event)) return Fail("event " + def.path + ": must be an object with a path");
            if (!ReadEvent(event, def)) return false;
            // The map's pair copies the path as its key before it moves def, so the key is still
            // intact. Keys cannot repeat, because Parse rejects duplicate members.
            mProject.mEvents.emplace(def.path, std::move(def));
        }
        return true;
    }

    bool ReadEvent(json_t* event, SoundEventDef& def) {
        const std::string where = "event " + def.path;
        if (!OnlyKeys(event, where, {"category", "sources", "volume", "loop", "fadeout", "3d", "parameters"}))
            return false;
        const char* category = json_string_value(json_object_get(event, "category"));
        if (!category || !mProject.mCategories.count(category))
            return Fail(where + ": \"category\" must name a declared category");
        def.categoryPath = category;
        json_t* sources = json_object_get(event, "sources");
        if (!json_is_array(sources) || json_array_size(sources) == 0)
            return Fail(where + ": \"sources\" must list at least one file");
        size_t index;
        json_t* source;
        json_array_foreach(sources, index, source) {
            const char* file = json_string_value(source);
            // The folder and name are joined without a separator, so the folder must bring its
            // own: "sounds/" and "hit.ogg" give "sounds/hit.ogg". The empty string stands in for
            // null, which must not be appended to a std::string.
            const std::string path = mMediaFolder + (file ? file : "");
            if (!file || !*file || !PathPolicy::IsDataPath(path))
                return Fail(where + ": a source must be a file of the data folder");
            def.sources.push_back(path);
        }
        json_t* loop = json_object_get(event, "loop");
        if (loop && !json_is_boolean(loop)) return Fail(where + ": \"loop\" must be true or false");
        // An absent "loop" counts as false.
        def.loop = json_is_true(loop);
        // The fade time is in seconds, as UpdateEvent compares it with the clock.
        if (!Number(event, "volume", where, def.volume, 0.0, 1.0) ||
            !Number(event, "fadeout", where, def.fadeOut, 0.0, 60.0))
            return false;
        if (json_t* placement = json_object_get(event, "3d")) {
            if (!json_is_object(placement) || !OnlyKeys(placement, where, {"min", "max"}))
                return Fail(where + ": \"3d\" must be an object with \"min\" and \"max\"");
            // The member's presence alone places the event in the world; an empty object keeps the
            // default distances.
            def.is3D = true;
            if (!Number(placement, "min", where, def.minDistance, 0.001, 1e6) ||
                !Number(placement, "max", where, def.maxDistance, 0.001, 1e6))
                return false;
            // Checked after both are read, since either may still be a default: a "max" given
            // alone can fail against the default minimum. Equal distances are accepted.
            if (def.maxDistance < def.minDistance) return Fail(where + ": \"max\" is below \"min\"");
        }
        return ReadParameters(json_object_get(event, "parameters"), def);
    }

    bool ReadParameters(json_t* parameters, SoundEventDef& def) {
        if (!parameters) return true;
        const std::string where = "event " + def.path;
        if (!json_is_object(parameters)) return Fail(where + ": \"parameters\" must be an object");
        const char* name;
        json_t* parameter;
        json_object_foreach(parameters, name, parameter) {
            SoundParameterDef p;
            p.name = name;
            const std::string at = where + " parameter " + p.name;
            if (!json_is_object(parameter) || !OnlyKeys(parameter, at, {"min", "max", "default", "volume", "pitch"}))
                return Fail(at + ": must be an object");
            if (!Number(parameter, "min", at, p.min, -1e6, 1e6) || !Number(parameter, "max", at, p.max, -1e6, 1e6))
                return false;
            // Equal bounds are refused as well. The test is made on the stored floats, so 500000
            // and 500000.01, which round to the same float, also fail.
            if (!(p.min < p.max)) return Fail(at + ": \"min\" must be below \"max\"");
            // Set before "default" is read, so a parameter without one starts at its minimum: a
            // range of 2 to 10 starts at 2.
            p.initial = p.min;
            if (!Number(parameter, "default", at, p.initial, p.min, p.max)) return false;
            if (!Pair(parameter, "volume", at, 0.0, 1.0, p.drivesVolume, p.volumeAtMin, p.volumeAtMax) ||
                !Pair(parameter, "pitch", at, 0.125, 8.0, p.drivesPitch, p.pitchAtMin, p.pitchAtMax))
                return false;
            // The position in this list is also the index of the value in each instance, because
            // GetEvent copies the initial values in the same order.
            def.parameters.push_back(std::move(p));
        }
        return true;
    }

    // Reads the values something takes at the two ends of a parameter's range. The first may be
    // the larger: a volume of [1, 0] is at full level at the minimum and silent at the maximum. An
    // absent pair leaves present as it was.
    bool Pair(json_t* object, const char* key, const std::string& where, double low, double high, bool& present,
              float& atMin, float& atMax) {
        json_t* pair = json_object_get(object, key);
        if (!pair) return true;
        const std::string fault = where + ": \"" + key + "\" must be two numbers from " + Text(low) + " to " + Text(high);
        if (!json_is_array(pair) || json_array_size(pair) != 2) return Fail(fault);
        float values[2];
        for (size_t i = 0; i < 2; ++i) {
            json_t* value = json_array_get(pair, i);
            const double number = json_number_value(value);
            if (!json_is_number(value) || !std::isfinite(number) || number < low || number > high) return Fail(fault);
            values[i] = static_cast<float>(number);
        }
        // The outputs are written only once both numbers have passed, so a fault leaves them
        // untouched.
        present = true;
        atMin = values[0];
        atMax = values[1];
        return true;
    }

    bool ReadReverb(json_t* presets) {
        if (!presets) return true;
        if (!json_is_object(presets)) return Fail("\"reverb\" must be an object");
        const char* name;
        json_t* preset;
        json_object_foreach(presets, name, preset) {
            const std::string at = std::string("reverb preset ") + name;
            if (!json_is_object(preset) ||
                !OnlyKeys(preset, at,
                          {"room", "roomHF", "roomLF", "decayTime", "decayHFRatio", "decayLFRatio", "reflections",
                           "reflectionsDelay", "reverb", "reverbDelay", "modulationTime", "modulationDepth",
                           "hfReference", "lfReference", "diffusion", "density", "environmentDiffusion"}))
                return Fail(at + ": must be an object of known members");
            // Each preset starts from kReverbOff, so members it leaves out keep that preset's
            // values, not those of the preset read before it.
            SoundReverbProperties p = kReverbOff;
            if (!Whole(preset, "room", at, p.room) || !Whole(preset, "roomHF", at, p.roomHF) ||
                !Whole(preset, "roomLF", at, p.roomLF) || !Number(preset, "decayTime", at, p.decayTime, 0.1, 20.0) ||
                !Number(preset, "decayHFRatio", at, p.decayHFRatio, 0.1, 2.0) ||
                !Number(preset, "decayLFRatio", at, p.decayLFRatio, 0.1, 2.0) ||
                !Whole(preset, "reflections", at, p.reflections) ||
                !Number(preset, "reflectionsDelay", at, p.reflectionsDelay, 0.0, 0.3) ||
                !Whole(preset, "reverb", at, p.reverb) || !Number(preset, "reverbDelay", at, p.reverbDelay, 0.0, 0.1) ||
                !Number(preset, "modulationTime", at, p.modulationTime, 0.04, 4.0) ||
                !Number(preset, "modulationDepth", at, p.modulationDepth, 0.0, 1.0) ||
                !Number(preset, "hfReference", at, p.hfReference, 1000.0, 20000.0) ||
                !Number(preset, "lfReference", at, p.lfReference, 20.0, 1000.0) ||
                !Number(preset, "diffusion", at, p.diffusion, 0.0, 100.0) ||
                !Number(preset, "density", at, p.density, 0.0, 100.0) ||
                !Number(preset, "environmentDiffusion", at, p.environmentDiffusion, 0.0, 1.0))
                return false;
            // Stored only after every member has passed.
            mProject.mReverbPresets[name] = p;
        }
        return true;
    }

    SoundEventProject& mProject;
    const std::string& mMediaFolder;
    std::string& mError;
};

// Exact, case-sensitive match; null when the event has no such parameter.
const SoundParameterDef* SoundEventDef::FindParameter(std::string_view name) const {
    for (const SoundParameterDef& p : parameters)
        if (p.name == name) return &p;
    return nullptr;
}

std::unique_ptr<SoundEventProject> SoundEventProject::Parse(const uint8_t* data, size_t size,
                                                            const std::string& mediaFolder, std::string& error) {
    json_error_t jsonError;
    std::unique_ptr<json_t, JsonDeleter> root(
        json_loadb(reinterpret_cast<const char*>(data), size, JSON_REJECT_DUPLICATES, &jsonError));
    if (!root) {
        error = std::string("not a project: ") + jsonError.text;
        return nullptr;
    }
    auto project = std::make_unique<SoundEventProject>();
    // At a fault the half-filled project is destroyed here, so the caller gets either a complete
    // one or null with the reason.
    if (!SoundProjectReader(*project, mediaFolder, error).Read(root.get())) return nullptr;
    return project;
}

// The pointer leads into the project's own map, so it must not be used after the project is
// unloaded.
const SoundEventDef* SoundEventProject::FindEvent(std::string_view fullPath) const {
    auto it = mEvents.find(fullPath);
    return it == mEvents.end() ? nullptr : &it->second;
}

const SoundReverbProperties* SoundEventProject::FindReverbPreset(std::string_view name) const {
    auto it = mReverbPresets.find(name);
    return it == mReverbPresets.end() ? nullptr : &it->second;
}
