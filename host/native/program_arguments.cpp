#include "native/program_arguments.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "native/native_path.h"
#endif

namespace native {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
        LocalFree(wide);
        return arguments;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace native
