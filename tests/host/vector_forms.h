// Runs a test's body once with each form of the import's vector code that this processor
// allows (the narrow forms always, the 512-bit ones where usable), under a trace naming
// the form, and leaves the forms as they were, a failed assertion in the body included.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "capture/wide_vectors.h"

namespace host_test {

inline void ForEachVectorForm(const std::function<void()>& body) {
    const bool before = capture::WideVectorsInUse();
    for (const bool wide : {false, true}) {
        if (wide && !capture::WideVectorsUsable()) continue;
        capture::UseWideVectors(wide);
        SCOPED_TRACE(wide ? "512-bit forms" : "narrow forms");
        body();
    }
    capture::UseWideVectors(before);
}

}  // namespace host_test
