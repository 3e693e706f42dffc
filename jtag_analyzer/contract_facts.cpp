// The host's facts of the JTAG analyzer: its frame kinds (the TAP states), its shift
// frames and their bit markers, its settings blob and the shape of its export file.
// Compiled into the host only, which knows the plug-in through the contract alone; a fault
// in the plug-in then shows against these.
#include <iterator>

#include "contract/analyzer_facts.h"

namespace {

using namespace contract;

// TAP states by number, as the JTAG analyzer stores them in a frame's kind.
constexpr const char* TapStates[] = {"Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
                                     "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
                                     "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
                                     "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
static_assert(std::size(TapStates) == 16);
constexpr uint8_t JtagShiftKinds[] = {4, 11};
// TMS, TCK, TDI, TDO, TRST, then the initial state and the two bit orders.
constexpr BlobItem JtagBlob[] = {{BlobItem::Channel, nullptr}, {BlobItem::Channel, nullptr},
                                 {BlobItem::Channel, nullptr}, {BlobItem::Channel, nullptr},
                                 {BlobItem::Channel, nullptr}, {BlobItem::Number, nullptr},
                                 {BlobItem::Number, nullptr},  {BlobItem::Number, nullptr}};

}  // namespace

ANALYZER_CONTRACT_FACTS(jtag_analyzer) = {"JTAG",
                                          TapStates,
                                          std::size(TapStates),
                                          nullptr,
                                          0,
                                          JtagShiftKinds,
                                          std::size(JtagShiftKinds),
                                          "TCK",
                                          4,
                                          -1,
                                          JtagBlob,
                                          std::size(JtagBlob),
                                          ExportShape::HeaderThenEveryFrame,
                                          0,
                                          nullptr,
                                          0};
