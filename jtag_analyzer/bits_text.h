// The texts of a bit list in a display base: bubble texts and the export's TDI and TDO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <analyzer_framework/types.h>

#include "bit_list.h"

constexpr uint32_t MaximumDigits = 128;  // of one number's text, as the framework formats it

// Renders a bit list (element 0 most significant) in a display base, for any length.
// With a limit, a text that would reach limit characters may come back as any text of
// at least that length, so that bubble texts too long to show are not built in full.
std::string BitsText(const BitList& bits, NumberBase base, size_t limit = SIZE_MAX);
std::string ChunkedBitsText(const BitList& bits, NumberBase base, size_t limit = SIZE_MAX);
std::string DecimalBitsText(const BitList& bits, size_t limit = SIZE_MAX);
std::string AsciiBitsText(const BitList& bits, size_t limit = SIZE_MAX);
