// The host's facts of the pulse-width analyzer: one frame kind, its settings blob, an
// export of a header and a line per frame.
#include <iterator>

#include "contract/analyzer_facts.h"

namespace {

using namespace contract;

constexpr const char* PulseKinds[] = {"Pulse"};
constexpr BlobItem PulseBlob[] = {{BlobItem::Text, "PulseWidthAnalyzer"}, {BlobItem::Channel, nullptr}};

}  // namespace

ANALYZER_CONTRACT_FACTS(pulse_analyzer) = {"Pulse width",
                                           PulseKinds,
                                           std::size(PulseKinds),
                                           nullptr,
                                           0,
                                           nullptr,
                                           0,
                                           nullptr,
                                           0,
                                           -1,
                                           PulseBlob,
                                           std::size(PulseBlob),
                                           ExportShape::HeaderThenEveryFrame,
                                           0,
                                           nullptr,
                                           0};
