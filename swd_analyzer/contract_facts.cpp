// The host's facts of the SWD analyzer: its frame kinds, the kinds that are no export
// rows, and its settings blob. Compiled into the host only, which knows the plug-in
// through the contract alone; a fault in the plug-in then shows against these.
#include <iterator>

#include "contract/analyzer_facts.h"

namespace {

using namespace contract;

// SWD frame kinds by number; only packets are export rows.
constexpr const char* SwdKinds[] = {"Packet",        "LineReset",      "JtagToSwd",  "SwdToJtag", "SwdToDormant",
                                    "JtagToDormant", "SelectionAlert", "Activation", "Idle",      "Unrecognised"};
constexpr uint8_t SwdQuietKinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr BlobItem SwdBlob[] = {{BlobItem::Text, "SwdAnalyzerSettings"},
                                {BlobItem::Channel, nullptr},
                                {BlobItem::Channel, nullptr},
                                {BlobItem::Number, nullptr}};

}  // namespace

ANALYZER_CONTRACT_FACTS(swd_analyzer) = {"SWD",
                                         SwdKinds,
                                         std::size(SwdKinds),
                                         nullptr,
                                         0,
                                         nullptr,
                                         0,
                                         nullptr,
                                         0,
                                         -1,
                                         SwdBlob,
                                         std::size(SwdBlob),
                                         ExportShape::RowsOfOneKind,
                                         0,
                                         SwdQuietKinds,
                                         std::size(SwdQuietKinds)};
