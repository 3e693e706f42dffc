// The closing table of a bench run, printed and written as JSON.
#pragma once

#include <string>

// Returns the number of figures whose target is missed, or -1 when the JSON could not be written.
int PrintReport(const std::string& logPath, const std::string& jsonPath);
