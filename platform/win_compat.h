#pragma once
// Windows only: the system calls that came after the oldest Windows a build
// is for (32-bit Windows XP SP3, 64-bit Windows 7), looked up at run time,
// each with what the older systems do instead. The programs import none of
// them, so that they start on those systems (tests/windows/ checks every
// import against the systems' export lists).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace morvane::win {

// Marks a file (open with DELETE access) for deletion when its last handle
// closes, or takes the mark off again. SetFileInformationByHandle (Windows
// Vista) or, before it, NtSetInformationFile. False with the system's error
// in GetLastError when the system refuses.
bool SetDeleteOnClose(HANDLE file, bool on);

// The file name (without its folder) of the program a process runs; empty
// when the system does not tell (another user's process, one that ended).
// QueryFullProcessImageNameW (Windows Vista) or, before it,
// GetProcessImageFileNameW of psapi.dll.
std::wstring ProgramOfProcess(DWORD pid);

// Milliseconds since the system started, 64 bits wide: GetTickCount64
// (Windows Vista) or, before it, GetTickCount with its wraps counted.
uint64_t TickCount64();

// What the older systems do, callable on any system for the tests.
namespace fallback {
bool SetDeleteOnClose(HANDLE file, bool on);
std::wstring ProgramOfProcess(DWORD pid);
// The 64-bit count for a reading of the 32-bit one, which wraps after 49.7
// days. last holds the largest count handed out so far (0 before the first
// reading, which is taken as it is); a reading less than
// 2^31 ms past it counts forward (across a wrap), one behind it (a thread
// that read the clock a moment before another) counts backward. Right as
// long as the count is asked for at least once every 24.8 days.
uint64_t ExtendTickCount(uint32_t now, std::atomic<uint64_t>& last);
uint64_t TickCount64();
}  // namespace fallback

}  // namespace morvane::win
