#pragma once
// The scripts' TheSystemService: what the game asks of the machine and the process (options,
// folders, languages, the console). The application makes it before the game object; its
// operations arrive with the game object's script set-up.
class GloamreachSystemService {
public:
    GloamreachSystemService() = default;
    virtual ~GloamreachSystemService() = default;
    GloamreachSystemService(const GloamreachSystemService&) = delete;
    GloamreachSystemService& operator=(const GloamreachSystemService&) = delete;
};
