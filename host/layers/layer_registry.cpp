#include "layers/layer_registry.h"

#include <algorithm>

#include "layers/arm_dp_layer.h"
#include "layers/eeprom_layer.h"
#include "layers/ejtag_layer.h"
#include "layers/embedded_ice_layer.h"
#include "layers/jtag_scans_layer.h"

namespace layers {
namespace {

// One line a layer. A layer fed what another gives comes after that one: it is finished
// after it, so it is given all there is.
const LayerEntry* const HostLayers[] = {
    &EepromLayer::Entry,       // UNI/O frames
    &JtagScansLayer::Entry,    // JTAG frames
    &ArmDpLayer::Entry,        // TAP scans
    &EmbeddedIceLayer::Entry,  // TAP scans
    &EjtagLayer::Entry,        // TAP scans
    &ArmDpLayer::SwdEntry,     // SWD frames
};

std::vector<const LayerEntry*>& Registered() {
    static std::vector<const LayerEntry*> registered(std::begin(HostLayers), std::end(HostLayers));
    return registered;
}

}  // namespace

const std::vector<const LayerEntry*>& RegisteredLayers() { return Registered(); }

const LayerEntry* FindLayer(const std::string& name) {
    for (const LayerEntry* entry : Registered())
        if (name == entry->name) return entry;
    return nullptr;
}

size_t LayerRank(const std::string& name) {
    const std::vector<const LayerEntry*>& registered = Registered();
    size_t rank = 0;
    while (rank < registered.size() && name != registered[rank]->name) ++rank;
    return rank;
}

LayerRegistration::LayerRegistration(const LayerEntry& entry) : entry_(entry) { Registered().push_back(&entry); }

LayerRegistration::~LayerRegistration() {
    std::vector<const LayerEntry*>& registered = Registered();
    registered.erase(std::find(registered.begin(), registered.end(), &entry_));
}

}  // namespace layers
