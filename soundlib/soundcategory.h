#pragma once
// A category of the event layer: a volume and the filters attached to it, shared by every event
// of the category. The sound system's filter objects are attached to a category or stay loose.
#include <string>
#include <vector>

struct SoundCategory;

struct SoundFilter {
    enum Type { kLowPass, kHighPass };
    Type type = kLowPass;
    float cutoff = 0.0f;  // Hz
    // Null while unattached.
    SoundCategory* category = nullptr;
};

struct SoundCategory {
    std::string path;
    float volume = 1.0f;
    std::vector<SoundFilter*> filters;

    void Attach(SoundFilter* filter) {
        filter->category = this;
        filters.push_back(filter);
    }
    void Detach(SoundFilter* filter) {
        std::erase(filters, filter);
        filter->category = nullptr;
    }
    // The lowest low-pass and the highest high-pass cutoff attached; 0 for none.
    float LowPassCutoff() const {
        float cutoff = 0.0f;
        for (const SoundFilter* f : filters)
            if (f->type == SoundFilter::kLowPass && (cutoff == 0.0f || f->cutoff < cutoff)) cutoff = f->cutoff;
        return cutoff;
    }
    float HighPassCutoff() const {
        float cutoff = 0.0f;
        for (const SoundFilter* f : filters)
            if (f->type == SoundFilter::kHighPass && f->cutoff > cutoff) cutoff = f->cutoff;
        return cutoff;
    }
};
