/*
 * Loads a plug-in, creates its analyzer and wraps analyzer and settings, stopping at the first
 * step that fails and returning that step's message.
 */
#include "commands/host_session.h"

namespace commands {

std::string HostSession::Open(const std::string& pluginPath) {
    std::string error = library_.Load(pluginPath);
    if (!error.empty()) return error;
    const char* name = library_.GetAnalyzerName();
    exportName_ = name ? name : "";
    void* analyzer = library_.CreateAnalyzer();
    if (!analyzer) return "CreateAnalyzer of " + pluginPath + " gave no analyzer";
    analyzer_ = std::make_unique<contract::AnalyzerObject>(analyzer);
    if (!analyzer_->HostBlock()) return "the analyzer of " + pluginPath + " has no host block";
    void* settings = analyzer_->SettingsObject();
    if (!settings) return "the analyzer of " + pluginPath + " has no settings object";
    settings_ = std::make_unique<contract::SettingsObject>(settings);
    return {};
}

HostSession::~HostSession() {
    // A failed Open can leave analyzer_ null, or set without a host block or settings; whatever
    // was created is still destroyed.
    if (analyzer_ && !workerRunning_) library_.DestroyAnalyzer(analyzer_->Object());
}

}  // namespace commands
