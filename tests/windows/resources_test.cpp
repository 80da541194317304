// The resources of the shipped program as Windows reads them: its version
// information through the version calls (as Explorer's properties show
// it), its manifest through an activation context (as the loader takes it
// when the program starts; a manifest the system cannot parse would keep
// the program from starting at all).
#include <gtest/gtest.h>
#include <windows.h>
#include <winver.h>

#include <string>
#include <vector>

#include "platform/configpath.h"

namespace morvane {
namespace {

// The name checked here, also expected back as the version's OriginalFilename.
const std::wstring kProgram = L"morvane-cli.exe";

// Looked for in the folder that ExecutableDir gives, not the current one.
std::wstring ProgramPath() { return (ExecutableDir() / kProgram).wstring(); }

TEST(ProgramResources, TheSystemReadsTheVersionAndTheProductName) {
  const std::wstring path = ProgramPath();
  DWORD ignored = 0;
  // A size of zero means no version resource could be read; the second argument is only filled in,
  // never used.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version information";
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const DWORD ms = (MORVANE_VERSION_MAJOR << 16) | MORVANE_VERSION_MINOR;
  const DWORD ls = (MORVANE_VERSION_PATCH << 16) | MORVANE_VERSION_TWEAK;
  // Every VS_FIXEDFILEINFO starts with this signature, so a wrong block fails here first.
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const struct {
    const wchar_t* key;
    std::wstring value;
  } texts[] = {
      {L"ProductName", L"Morvane"},
      {L"FileVersion", MORVANE_VERSION_TEXT},
      {L"ProductVersion", MORVANE_VERSION_TEXT},
      {L"OriginalFilename", kProgram},
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(std::string(text.key, text.key + wcslen(text.key)));
    // 040904B0 names the U.S. English (0x0409) table in Unicode (code page 0x04B0); strings stored
    // under another language or code page are not found.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + text.key;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    // value points into data, which must outlive it.
    EXPECT_EQ(std::wstring(value), text.value);
  }
}

TEST(ProgramResources, TheSystemTakesTheManifest) {
  const std::wstring path = ProgramPath();
  ACTCTXW context{};
  context.cbSize = sizeof context;
  // Manifest resource 1 is the one the loader takes for an executable; CreateActCtxW parses it the
  // same way, so a malformed manifest fails here with its error code.
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = path.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE activation = CreateActCtxW(&context);
  ASSERT_NE(activation, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  ReleaseActCtx(activation);

  // Mapped as data, so none of the program's code runs.
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  // Type 24 is RT_MANIFEST.
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(text, SizeofResource(module, found));
  // The text is copied before FreeLibrary unmaps it.
  FreeLibrary(module);
  // Matched as raw text, so attribute order and spacing must be exactly these.
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
}

}  // namespace
}  // namespace morvane
