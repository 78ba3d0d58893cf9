// How the stand-in marks its exported functions: dllexport on Windows,
// default visibility natively (the library is built with hidden visibility).
#pragma once

#if defined(_WIN32)
#define AMBREL_SIM_EXPORT __declspec(dllexport)
#else
#define AMBREL_SIM_EXPORT __attribute__((visibility("default")))
#endif
