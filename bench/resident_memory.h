// Resident memory of this process, from /proc (Linux).
#pragma once

#include <cstdint>

uint64_t ResidentBytes();
uint64_t PeakResidentBytes();
// Sets the peak back to the current resident size (clear_refs 5); false when refused.
bool ResetPeakResident();
