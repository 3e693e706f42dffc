// The host's facts of the UNI/O analyzer: its frame kinds and flags, its settings blob and
// the shape of its export file. Compiled into the host only, which knows the plug-in
// through the contract alone; a fault in the plug-in then shows against these.
#include <iterator>

#include "contract/analyzer_facts.h"

namespace {

using namespace contract;

constexpr const char* UnioKinds[] = {"Header",     "Address8",    "Address12",    "Data",
                                     "InvalidBit", "MakRequired", "NoSakRequired"};
constexpr FlagName UnioFlags[] = {{0x02, "MAK"}, {0x01, "SAK"}};
constexpr uint8_t UnioAddressKinds[] = {1, 2};
constexpr BlobItem UnioBlob[] = {{BlobItem::Text, "VorlixUnioAnalyzer"}, {BlobItem::Channel, nullptr}};

}  // namespace

ANALYZER_CONTRACT_FACTS(unio_analyzer) = {"UNI/O",
                                          UnioKinds,
                                          std::size(UnioKinds),
                                          UnioFlags,
                                          std::size(UnioFlags),
                                          nullptr,
                                          0,
                                          nullptr,
                                          0,
                                          0,
                                          UnioBlob,
                                          std::size(UnioBlob),
                                          ExportShape::RowsOfOneKind,
                                          3,
                                          UnioAddressKinds,
                                          std::size(UnioAddressKinds)};
