// Sets the framework's bulk walks on or off while it lives (off: every step and clock edge
// goes the reference way, through the cursors), and counts the bulk steps taken meanwhile.
// A failed assertion in between still puts the switch back.
#pragma once

#include <cstdint>

#include <analyzer_framework/walk_hooks.h>

class BulkWalks {
public:
    explicit BulkWalks(bool on) : was_(walk_hooks::bulkWalks), before_(walk_hooks::bulkSteps) {
        walk_hooks::bulkWalks = on;
    }
    ~BulkWalks() { walk_hooks::bulkWalks = was_; }
    BulkWalks(const BulkWalks&) = delete;
    BulkWalks& operator=(const BulkWalks&) = delete;

    uint64_t Steps() const { return walk_hooks::bulkSteps - before_; }

private:
    bool was_;
    uint64_t before_;
};
