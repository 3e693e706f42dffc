// Memory kept for the way out of a full heap.
#pragma once

namespace native {

// Takes the reserve; called once by main. Linking it in also replaces the program's
// operator new (see failure_reserve.cpp).
void KeepFailureReserve();

}  // namespace native
