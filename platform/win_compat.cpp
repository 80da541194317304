#include "platform/win_compat.h"

namespace morvane::win {
namespace {

// A function of a system DLL that the process has loaded already (kernel32
// and ntdll are in every process), or null when this Windows has none.
template <typename Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
  const HMODULE module = GetModuleHandleW(dll);
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The last component of a path in either form the systems give
// ("C:\Tools\a.exe", "\Device\HarddiskVolume1\Tools\a.exe").
std::wstring LastComponent(const wchar_t* path, DWORD size) {
  const std::wstring full(path, size);
  return full.substr(full.find_last_of(L"\\/") + 1);
}

// FILE_DISPOSITION_INFORMATION and its class number for NtSetInformationFile,
// which the user-mode headers do not declare.
struct DispositionInformation {
  BOOLEAN deleteFile;
};
constexpr ULONG kFileDispositionInformation = 13;
struct IoStatusBlock {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
using NtSetInformationFileFunction = LONG(WINAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, ULONG);
using RtlNtStatusToDosErrorFunction = ULONG(WINAPI*)(LONG);

// FILE_DISPOSITION_INFO and FileDispositionInfo (4) of SetFileInformationByHandle.
struct DispositionInfo {
  BOOLEAN deleteFile;
};
constexpr int kFileDispositionInfo = 4;
using SetFileInformationByHandleFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);

using QueryFullProcessImageNameFunction = BOOL(WINAPI*)(HANDLE, DWORD, wchar_t*, DWORD*);
using GetProcessImageFileNameFunction = DWORD(WINAPI*)(HANDLE, wchar_t*, DWORD);

// Access to query a process's name on Windows Vista and later; Windows XP
// knows only the full query right.
constexpr DWORD kQueryLimitedInformation = 0x1000;

}  // namespace

namespace fallback {

bool SetDeleteOnClose(HANDLE file, bool on) {
  static const auto setInformation =
      SystemFunction<NtSetInformationFileFunction>(L"ntdll.dll", "NtSetInformationFile");
  static const auto toError = SystemFunction<RtlNtStatusToDosErrorFunction>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (!setInformation || !toError) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  IoStatusBlock io{};
  DispositionInformation disposition{static_cast<BOOLEAN>(on ? TRUE : FALSE)};
  const LONG status = setInformation(file, &io, &disposition, sizeof disposition, kFileDispositionInformation);
  if (status >= 0) return true;
  SetLastError(toError(status));
  return false;
}

std::wstring ProgramOfProcess(DWORD pid) {
  // psapi.dll is loaded for this only; it is on every Windows from 2000 on.
  static const auto imageFileName = [] {
    const HMODULE psapi = LoadLibraryW(L"psapi.dll");
    return psapi ? reinterpret_cast<GetProcessImageFileNameFunction>(
                       reinterpret_cast<void*>(GetProcAddress(psapi, "GetProcessImageFileNameW")))
                 : nullptr;
  }();
  if (!imageFileName) return {};
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH];
  const DWORD size = imageFileName(process, path, MAX_PATH);
  CloseHandle(process);
  return size ? LastComponent(path, size) : std::wstring();
}

}  // namespace fallback

bool SetDeleteOnClose(HANDLE file, bool on) {
  static const auto setInformation =
      SystemFunction<SetFileInformationByHandleFunction>(L"kernel32.dll", "SetFileInformationByHandle");
  if (!setInformation) return fallback::SetDeleteOnClose(file, on);
  DispositionInfo disposition{static_cast<BOOLEAN>(on ? TRUE : FALSE)};
  return setInformation(file, kFileDispositionInfo, &disposition, sizeof disposition) != 0;
}

std::wstring ProgramOfProcess(DWORD pid) {
  static const auto query =
      SystemFunction<QueryFullProcessImageNameFunction>(L"kernel32.dll", "QueryFullProcessImageNameW");
  if (!query) return fallback::ProgramOfProcess(pid);
  const HANDLE process = OpenProcess(kQueryLimitedInformation, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  const BOOL named = query(process, 0, path, &size);
  CloseHandle(process);
  return named ? LastComponent(path, size) : std::wstring();
}

}  // namespace morvane::win
