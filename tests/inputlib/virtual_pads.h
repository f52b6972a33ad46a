#pragma once
// SDL's virtual joysticks for the pad tests: game controllers (the pads) that record the rumble
// they are sent, and plain joysticks with vendor and product ids (the other controllers). SDL
// runs on its dummy drivers; the test owns one reference to the game-controller subsystem.
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace inputtest {

class VirtualDevices {
public:
    struct Rumble {
        std::mutex mutex;
        std::vector<std::pair<uint16_t, uint16_t>> calls;
    };

    VirtualDevices() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        started = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    }
    ~VirtualDevices() {
        while (!mJoysticks.empty()) Detach(mJoysticks.back().joystick);
        if (started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // A game controller; its rumble goes to the returned record.
    SDL_Joystick* AttachPad(const char* name, Rumble** rumble = nullptr) {
        auto record = std::make_unique<Rumble>();
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        desc.userdata = record.get();
        desc.Rumble = &RecordRumble;
        if (rumble) *rumble = record.get();
        return Attach(desc, std::move(record));
    }

    // A plain joystick of the ids and counts given.
    SDL_Joystick* AttachJoystick(const char* name, uint16_t vendor, uint16_t product, int axes = 6, int buttons = 12,
                                 int hats = 1) {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_ARCADE_STICK;
        desc.naxes = static_cast<Uint16>(axes);
        desc.nbuttons = static_cast<Uint16>(buttons);
        desc.nhats = static_cast<Uint16>(hats);
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        return Attach(desc, nullptr);
    }

    void Detach(SDL_Joystick* joystick) {
        for (size_t i = 0; i < mJoysticks.size(); ++i) {
            if (mJoysticks[i].joystick != joystick) continue;
            const SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
            SDL_JoystickClose(joystick);
            for (int index = 0; index < SDL_NumJoysticks(); ++index)
                if (SDL_JoystickGetDeviceInstanceID(index) == instance) SDL_JoystickDetachVirtual(index);
            mJoysticks.erase(mJoysticks.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }

    bool started = false;

private:
    struct Entry {
        SDL_Joystick* joystick;
        std::unique_ptr<Rumble> rumble;
    };

    SDL_Joystick* Attach(const SDL_VirtualJoystickDesc& desc, std::unique_ptr<Rumble> rumble) {
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) return nullptr;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        mJoysticks.push_back({joystick, std::move(rumble)});
        return joystick;
    }

    static int RecordRumble(void* userdata, Uint16 low, Uint16 high) {
        auto* record = static_cast<Rumble*>(userdata);
        std::lock_guard<std::mutex> lock(record->mutex);
        record->calls.emplace_back(low, high);
        return 0;
    }

    std::vector<Entry> mJoysticks;
};

}  // namespace inputtest
