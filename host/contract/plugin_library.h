// Loads a plug-in and finds its three exports (plain undecorated cdecl names).
#pragma once

#include <string>

namespace contract {

class PluginLibrary {
public:
    // Empty on success, else one line saying what went wrong.
    std::string Load(const std::string& path);

    const char* GetAnalyzerName() const { return getAnalyzerName_(); }
    void* CreateAnalyzer() const { return createAnalyzer_(); }
    void DestroyAnalyzer(void* analyzer) const { destroyAnalyzer_(analyzer); }
    const std::string& Path() const { return path_; }

    // The library is never unloaded: a parked worker thread sleeps inside its code
    // until the process ends.

private:
    using NameFunction = const char* (*)();
    using CreateFunction = void* (*)();
    using DestroyFunction = void (*)(void*);

    std::string path_;
    void* handle_ = nullptr;
    NameFunction getAnalyzerName_ = nullptr;
    CreateFunction createAnalyzer_ = nullptr;
    DestroyFunction destroyAnalyzer_ = nullptr;
};

}  // namespace contract
