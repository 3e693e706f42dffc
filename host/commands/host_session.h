// One plug-in loaded and one analyzer created from it, driven as the host application
// drives it. The analyzer is never destroyed while its worker may still be running.
#pragma once

#include <memory>
#include <string>

#include "contract/analyzer_object.h"
#include "contract/plugin_library.h"
#include "contract/settings_object.h"

namespace commands {

class HostSession {
public:
    // Empty on success, else one line.
    std::string Open(const std::string& pluginPath);

    const contract::PluginLibrary& Library() const { return library_; }
    contract::AnalyzerObject& Analyzer() { return *analyzer_; }
    contract::SettingsObject& Settings() { return *settings_; }
    std::string ExportName() const { return exportName_; }

    // DestroyAnalyzer, unless a worker was started and not seen parked (a running
    // worker still writes into the analyzer). A parked worker sleeps on untouched.
    ~HostSession();
    void MarkWorkerStarted() { workerRunning_ = true; }
    void MarkWorkerParked() { workerRunning_ = false; }

private:
    contract::PluginLibrary library_;
    std::unique_ptr<contract::AnalyzerObject> analyzer_;
    std::unique_ptr<contract::SettingsObject> settings_;
    std::string exportName_;
    bool workerRunning_ = false;
};

}  // namespace commands
