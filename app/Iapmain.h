#pragma once
// The main window: an MDI parent with the tool bar, the menus, the device
// and address fields on the right, the status bar with its progress bar, and
// the buffer window as its only child. It owns the image the commands work
// on, runs device set-up, the commands, loading and the recent-files list,
// and is the host of the jobs: they change it only through JobHost, on its
// own thread.
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/recentfiles.h"
#include "flash/Actionthread.h"
#include "connection/backend.h"
#include "flash/chip_commands.h"
#include "flash/device.h"
#include "image/buffer.h"

class QLabel;
class QProgressBar;
namespace Ui {
class TForm1;
}

namespace morvane::app {

class TBufferFrm;
class TFileTypeFrm;
class TAboutBox;
class HelpWindow;

// Texts of the window.
inline constexpr const char* kNoConfigText = kNoConfigFileText;
inline constexpr char kNoIapText[] = "No IAP found!";
inline constexpr char kNothingToSaveText[] = "There is nothing in buffer to save!";
inline constexpr char kLoadToBurnText[] = "Please Load the File you want to burn";
inline constexpr char kLoadToVerifyText[] = "Please Load the File you want to verify";
inline constexpr char kIllegalFileTypeText[] = "Illegal File Type";
inline constexpr char kNoIapFunctionText[] = "This Application have't IAP function";
inline constexpr char kIapTimedOutText[] =
    "The chip did not answer the IAP entry within 60 seconds.\n\n"
    "Check the connection, then choose Enter IAP again and reset the board when asked.";
inline constexpr char kOpenFilter[] = "Bin files (*.bin);;Hex files:(*.Hex)";
inline constexpr char kSaveTitle[] = "Save to Bin file";
inline constexpr char kSaveFilter[] = "Bin files (*.bin)";

struct WindowSettings {
  // Morvane.ini: the device entries and the recent-files list.
  std::filesystem::path configFile;
  // The program's folder: relative recent-file entries and the help document.
  std::filesystem::path programDir;
  // What carries the bus, for the status bar's right-hand label.
  QString busDescription;
  // Where the recent-files list is written: none given, configFile itself;
  // an empty one, nowhere (platform/configsearch.h).
  std::optional<std::filesystem::path> writeFile = std::nullopt;
};

// The file name with its extension replaced by ext (".bin"), or ext added
// when it has none.
QString ChangeFileExt(const QString& name, const QString& ext);

class TForm1 : public QMainWindow, public JobHost {
  Q_OBJECT

 public:
  // Checks the configuration file, asks whether the chip's IAP firmware runs
  // and, when it does, runs device set-up. Throws DeviceEntryError for a
  // device entry that does not read.
  explicit TForm1(const WindowSettings& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // The program is to end (no configuration, an unsupported device, ...).
  bool TerminateRequested() const { return terminateRequested_; }
  // A job (or a chain of them) is running.
  bool JobRunning() const { return jobRunning_; }
  TBufferFrm* BufferFrm() const;
  QString StatusText() const;

  // Device set-up: the chip into its programming state, the device entry of
  // its flash id, the device and slave lists and the address fields.
  void SetupDevice();
  // What device set-up found, shown in the window (or the program ends).
  void ApplySetup(const DeviceSetup& setup);
  void OpenImageFile(const QString& name);
  // Whether the image carries the marks of IAP support in every 64 KiB block
  // the device end field covers; bytes past the image count as 0xFF.
  bool HasIapFunction();
  void AddRecentFile(const QString& name);
  void UpdateRecentMenu();

  // JobHost.
  void Synchronize(const std::function<void()>& fn) override;
  void EnableCommands(bool on) override;
  void SetLockBootBlockEnabled(bool on) override;
  void SetBusyCursor(bool busy) override;
  void SetProgress(int position) override;
  void SetStatusText(const std::string& text) override;
  void ShowStatus(const std::string& status, const std::string& detail) override;
  void SetCancelEnabled(bool on) override;
  bool VerifyAfterWrite() override;
  bool WriteTillSuccess() override;
  std::string RangeText(RangeField field) override;
  void SetRangeText(RangeField field, const std::string& text) override;
  int32_t SelectedPageSize() override;
  bool UnprotectFlag() override { return unprotect_; }
  bool WholeChipFlag() override { return wholeChip_; }
  bool BootLocked() override { return bootLocked_; }
  TBuffer* Buffer() override { return buffer_.get(); }
  void ShowBuffer(TBuffer& image) override;
  void SetJob(ActionThread* job) override;
  void JobEnded(const std::string& status, const std::string& detail) override;
  uint32_t DeviceEnd() override { return deviceEnd_; }

 signals:
  void terminateRequested();
  // Every text status panel 0 takes, in order.
  void statusShown(const QString& text);
  void jobEnded(const QString& status, const QString& detail);

 private slots:
  void LoadExecute();
  void SaveExecute();
  void Exit1Click();
  void WriteDeviceExecute();
  void ReadDeviceExecute();
  void VerifyDeviceExecute();
  void RestartDeviceExecute();
  void LockBootBlockExecute();
  void EraseChipExecute();
  void Help2Click();
  void AboutExecute();
  void EnterIAPClick();
  void btCancelClick();
  void VerifyAfterWrite1Click();
  void WriteTillSuccess1Click();
  void ComboBox2Change();
  void RecentFileClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The application's standard exception display: a command that meets an
  // exception ends, its message is shown, and the window stays as it was.
  template <typename Fn>
  void Guarded(Fn&& fn);
  void ShowException(const std::exception& error);
  void ShowMessage(const QString& text);
  void RequestTerminate();
  // The hexadecimal typing filter of the start and end fields.
  bool edKeyPress(const QKeyEvent& event);
  void SetStatusPanel(const QString& text, const QString& toolTip = {});
  void SetUpStatusBar();
  void MoveProgressBarToStatusBar();
  TBufferFrm* CreateBufferWindow(const QString& caption);
  void CloseBufferWindow();
  // Write and Verify: a job over the image, or the message when there is none.
  void StartJobOnImage(JobKind kind, const char* withoutImage);
  // A short chip command's outcome in status panel 0: empty when the chip
  // did it, else what failed and why.
  void ShowCommandOutcome(const QString& command, const ChipCommandResult& result);
  EnterIapResult RunEnterIap();
  void CloseIfPending();

  std::unique_ptr<Ui::TForm1> ui_;
  WindowSettings settings_;
  RecentFiles recent_;

  std::unique_ptr<TBuffer> buffer_;
  bool jobRunning_ = false;
  bool commandsOn_ = true;
  bool closePending_ = false;
  bool terminateRequested_ = false;
  std::atomic<bool>* iapGiveUp_ = nullptr;  // while Enter IAP waits

  uint32_t deviceEnd_ = 0;
  bool unprotect_ = false;
  bool wholeChip_ = false;
  bool bootLocked_ = false;

  QPointer<TBufferFrm> bufferFrm_;
  QPointer<TFileTypeFrm> fileTypeFrm_;
  QPointer<TAboutBox> aboutBox_;
  QPointer<HelpWindow> help_;
  QLabel* panel0_ = nullptr;
  QLabel* panel1_ = nullptr;
  QLabel* busLabel_ = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QAction* RecentFile = nullptr;
  QList<QAction*> recentEntries_;
};

}  // namespace morvane::app
