#pragma once
// The main window of the Windows program: an MDI frame with the tool bar,
// the menus, the device and address fields on the right (Panel1), the
// status bar with its progress bar, and the buffer window as its only
// child. It owns the image the commands work on and runs device set-up
// (through the connection), the commands, loading and the recent-files
// list, by the rules and with the texts of the Qt window: a job is asked for
// with one request built from the fields when its command starts; the job's
// events come from its thread and are sent to this window's thread.
#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "connection/connection.h"
#include "image/buffer.h"
#include "shell/commands.h"
#include "shell/recentfiles.h"

namespace morvane::win32 {

class TBufferFrm;
class WinLinkUi;

class TForm1 final : private JobObserver {
 public:
  TForm1(Connection& connection, WinLinkUi& linkUi, std::filesystem::path programDir);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Creates the window (not yet shown), checks the configuration file, asks
  // whether the chip's IAP firmware runs and, when it does, runs device
  // set-up, telling the user what it finds. Throws DeviceEntryError for a
  // device entry that does not read. False when the window could not be made.
  bool Create();
  // The program is to end (no configuration, an unsupported device, ...).
  bool TerminateRequested() const { return terminateRequested_; }
  HWND Handle() const { return hwnd_; }
  // Handles the keys of the menus, the MDI client and the panel; true when
  // the message was used up.
  bool TranslateKeys(MSG& message);

  static constexpr wchar_t kClassName[] = L"MorvaneMain";
  static bool Register(HINSTANCE instance);

 private:
  // The messages the job's events and results arrive as.
  static constexpr UINT kJobEvent = WM_APP + 1;
  static constexpr UINT kJobResult = WM_APP + 2;
  enum JobEvent : WPARAM { kBegun, kProgress, kStatus, kRewrite, kImageRead };

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static INT_PTR CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateChildren();
  void CreateToolBar();
  void CreateStatusBar();
  void Layout();
  void LayoutStatusBar();
  void Command(int id);
  void OnClose();

  // Device set-up and its outcome.
  void SetupDevice();
  void ApplySetup(const DeviceSetup& setup);
  void ComboBox2Change();
  // Which commands are on: the one place that decides it (shell/commands.h).
  void UpdateActions();
  WindowState State() const;
  bool CommandEnabled(int id) const;

  // Commands.
  void LoadExecute();
  void SaveExecute();
  void WriteDeviceExecute();
  void ReadDeviceExecute();
  void VerifyDeviceExecute();
  void RestartDeviceExecute();
  void EraseChipExecute();
  void LockBootBlockExecute();
  void btCancelClick();
  void VerifyAfterWrite1Click();
  void WriteTillSuccess1Click();
  void Help2Click();
  void AboutExecute();
  void EnterIAPClick();
  void RecentFileClick(int slot);

  // Loading and the recent-files list.
  void OpenImageFile(const std::wstring& name);
  bool HasIapFunction();
  void AddRecentFile(const std::wstring& name);
  void UpdateRecentMenu();

  // The buffer window.
  TBufferFrm* CreateBufferWindow(const std::wstring& caption);
  void CloseBufferWindow();
  void ShowBuffer();

  // Jobs.
  JobRequest RequestFromFields(JobKind kind);
  void StartChain(const JobRequest& request);
  void StartJobOnImage(JobKind kind, const char* withoutImage);
  void OnJobBegun(JobKind kind) override;
  void OnProgress(int done, int total) override;
  void OnStatus(const std::string& status, const std::string& detail) override;
  void OnRewrite(uint32_t flash, uint32_t image) override;
  void OnImageRead(const TBuffer& image) override;
  void OnResult(const JobResult& result) override;
  void HandleJobEvent(WPARAM event, LPARAM data);
  void EndChain(const JobResult& result);

  EnterIapResult RunEnterIap();
  void CloseIfPending();

  // What the window shows and says.
  template <typename Fn>
  void Guarded(Fn&& fn);
  void ShowMessage(const std::string& text, UINT icon = MB_ICONINFORMATION);
  void RequestTerminate();
  void SetStatusPanel(const std::string& text, const std::string& tip = {});
  void SetStatusLine(const StatusLine& line) { SetStatusPanel(line.text, line.tip); }
  void SetProgress(int position);
  void MoveProgressBarToStatusBar();
  std::string FieldText(int id) const;
  void SetFieldText(int id, const std::string& text);

  Connection& connection_;
  WinLinkUi& linkUi_;
  std::filesystem::path programDir_;
  RecentFiles recent_;
  JobRunner runner_;

  HWND hwnd_ = nullptr;
  HMENU fileMenu_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HWND toolBar_ = nullptr;
  HIMAGELIST toolImages_ = nullptr;
  HWND statusBar_ = nullptr;
  HWND progressBar_ = nullptr;
  HWND mdiClient_ = nullptr;
  HWND panel_ = nullptr;
  bool progressInStatusBar_ = false;
  std::wstring busText_;

  std::unique_ptr<TBuffer> buffer_;
  TBufferFrm* bufferFrm_ = nullptr;
  WriteOptions options_;
  bool jobRunning_ = false;
  bool deviceReady_ = false;
  bool iapMissing_ = false;
  bool closePending_ = false;
  bool terminateRequested_ = false;
  std::atomic<bool>* iapGiveUp_ = nullptr;  // while Enter IAP waits
  std::string rewriteNote_;
  uint32_t deviceEnd_ = 0;
  int recentCount_ = 0;
};

}  // namespace morvane::win32
