#pragma once
// The one place that includes windows.h. Every header of the project includes this one first,
// so Win32 macros that collide with class-library method names (DrawText, TextOut, GetMessage,
// LoadIcon, CreateFile) expand to their wide forms the same way in every unit.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WINVER
#define WINVER 0x0A00
#endif

#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <string>
#include <string_view>

// The library has a routine named ShellExecute; shellapi.h is taken here, once, so that its macro
// of that name is gone in every unit whatever the order of includes.
#include <shellapi.h>
#undef ShellExecute

// A large object with static storage that starts as zeros. With -fdata-sections this compiler gives
// each such object a section of file data, so its zeros would be stored in every executable; in
// .bss the loader provides them.
#define PLATFORM_ZERO_FILLED __attribute__((section(".bss")))
