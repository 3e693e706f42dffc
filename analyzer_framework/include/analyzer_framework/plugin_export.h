// How a plug-in shows its three entry points: plain undecorated cdecl names, nothing else.
#pragma once

#if defined(_WIN32)
#define ANALYZER_EXPORT extern "C" __declspec(dllexport)
#define ANALYZER_CDECL __cdecl
#else
#define ANALYZER_EXPORT extern "C" __attribute__((visibility("default")))
#define ANALYZER_CDECL
#endif
