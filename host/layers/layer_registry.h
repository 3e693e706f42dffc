// The registered meaning layers: the host's own, one line each in the table of
// layer_registry.cpp, then any registered from outside it (a test's layer) while their
// registration lives. Their order is the order records of one sample are listed in, the
// order of the CSV columns and the order the layers are fed.
#pragma once

#include <string>
#include <vector>

#include "layers/meaning_layer.h"

namespace layers {

const std::vector<const LayerEntry*>& RegisteredLayers();
// Null for a name no layer has.
const LayerEntry* FindLayer(const std::string& name);
// The layer's place in the list, or the list's size for a name no layer has.
size_t LayerRank(const std::string& name);

// Registers a layer after the host's own until it is destroyed.
class LayerRegistration {
public:
    explicit LayerRegistration(const LayerEntry& entry);
    ~LayerRegistration();
    LayerRegistration(const LayerRegistration&) = delete;
    LayerRegistration& operator=(const LayerRegistration&) = delete;

private:
    const LayerEntry& entry_;
};

}  // namespace layers
