#pragma once
// The main window: an MDI parent with the tool bar, the menus, the device
// and address fields on the right, the status bar with its progress bar, the
// message log as a dockable pane, and the buffer window as its only child.
// It owns the image the commands work on, runs device set-up (through the
// connection), the commands, loading and the recent-files list. A job is
// asked for with one request built from the fields when its command starts,
// and the short chip commands run in the background; the window only shows
// their events, which it receives on its own thread. What it keeps between
// runs (its size and place, the pane, the last folders) lives in the user's
// settings, apart from Morvane.ini.
#include <QMainWindow>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/recentfiles.h"
#include "shell/texts.h"
#include "connection/chip_command_runner.h"
#include "connection/connection.h"
#include "connection/message_log.h"
#include "connection/questions.h"
#include "image/buffer.h"
#include "image/iap_marks.h"

class QDockWidget;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QProgressDialog;
namespace Ui {
class TForm1;
}

namespace morvane::app {

class TBufferFrm;
class TFileTypeFrm;
class TAboutBox;
class HelpWindow;

// Texts of the window beside those both desktop windows share (shell/texts.h).
inline constexpr const char* kNoConfigText = kNoConfigFileText;
inline constexpr char kOpenFilter[] = "Bin files (*.bin);;Hex files:(*.Hex);;All files (*)";
inline constexpr char kSaveFilter[] = "Bin files (*.bin)";

struct WindowSettings {
  // The program's folder: relative recent-file entries and the help document.
  std::filesystem::path programDir;
  // Where the recent-files list is written: none given, the configuration
  // file itself; an empty one, nowhere (platform/configsearch.h).
  std::optional<std::filesystem::path> writeFile = std::nullopt;
};

// The user's settings of the window (its geometry, the pane, the last
// folders): QSettings in the user's configuration folder, in this file.
inline constexpr char kSettingsOrganization[] = "Morvane";
inline constexpr char kSettingsApplication[] = "morvane";
// Its keys of the last folders.
inline constexpr char kLoadFolderKey[] = "folders/load";
inline constexpr char kSaveFolderKey[] = "folders/save";

// The file name with its extension replaced by ext (".bin"), or ext added
// when it has none.
QString ChangeFileExt(const QString& name, const QString& ext);

class TForm1 : public QMainWindow, private JobObserver, private ChipCommandObserver {
  Q_OBJECT

 public:
  // Checks the configuration file, asks whether the chip's IAP firmware runs
  // and, when it does, runs device set-up, all through the connection, whose
  // link runs already. Throws DeviceEntryError for a device entry that does
  // not read.
  TForm1(Connection& connection, const WindowSettings& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // The program is to end (no configuration, an unsupported device, ...).
  bool TerminateRequested() const { return terminateRequested_; }
  // A job (or a chain of them) is running.
  bool JobRunning() const { return jobRunning_; }
  // A short chip command is running.
  bool CommandRunning() const { return commandRunning_; }
  bool Busy() const { return jobRunning_ || commandRunning_; }
  TBufferFrm* BufferFrm() const;
  // The whole text of status panel 0 (the panel itself may show it cut).
  QString StatusText() const;
  const MessageLog& Log() const { return log_; }
  QDockWidget* LogPane() const { return logDock_; }
  TBuffer* Buffer() const { return buffer_.get(); }
  // The boot block is reported locked (what the jobs are told).
  bool BootLocked() const { return connection_.BootLocked(); }

  // Device set-up: the chip into its programming state, the device entry of
  // its flash id, the device and slave lists and the address fields.
  void SetupDevice();
  // What device set-up found, shown in the window (or the program ends).
  void ApplySetup(const DeviceSetup& setup);
  void OpenImageFile(const QString& name);
  // A file named on the command line: loaded as Load does, once the device
  // is ready; otherwise the log says why it was not.
  void OpenAtStart(const QString& name);
  // Whether the image carries the marks of IAP support in every 64 KiB block
  // the device end field covers.
  bool HasIapFunction();
  void AddRecentFile(const QString& name);
  void UpdateRecentMenu();
  // Which actions are on, from the window's state (a job running, an image
  // loaded, the device ready, the boot block locked): the one place that
  // decides it.
  void UpdateActions();

 signals:
  void terminateRequested();
  // Every text status panel 0 takes, in order.
  void statusShown(const QString& text);
  // A chain has ended: its last status and detail.
  void jobEnded(const QString& status, const QString& detail);
  // A short chip command has ended: what the status panel says of it.
  void commandEnded(const QString& text);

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
  // A firmware file dropped on the window is loaded as Load does.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // JobObserver: called on the chain's thread; each carries its event to
  // the window's thread.
  void OnJobBegun(JobKind kind) override;
  void OnProgress(int done, int total) override;
  void OnStatus(const std::string& status, const std::string& detail) override;
  void OnRewrite(uint32_t flash, uint32_t image) override;
  void OnImageRead(const TBuffer& image) override;
  void OnResult(const JobResult& result) override;
  // The same, on the window's thread.
  void ShowJobStatus(const QString& status, const QString& detail);
  void EndChain(const JobResult& result);
  // ChipCommandObserver: called on the command's thread.
  void OnCommandResult(const ChipCommandOutcome& outcome) override;
  // Starts a short chip command in the background: busy status, commands off.
  void StartCommand(ChipCommand command);
  // A command's result, on the window's thread.
  void EndCommand(const ChipCommandOutcome& outcome);
  void EndEnterIap(const ChipCommandOutcome& outcome);
  // Asks the question with Yes and No, No the default; true on Yes.
  bool Ask(const Question& question, const char* name);

  // The application's standard exception display: a command that meets an
  // exception ends, its message is shown, and the window stays as it was.
  template <typename Fn>
  void Guarded(Fn&& fn);
  void ShowException(const std::exception& error);
  void ShowMessage(const QString& text);
  // The message log: a line, and the pane that shows them.
  void SetUpLogPane();
  void AddLogLine(const LogLine& line);
  void ShowLogPane();
  void LogStartUp();
  // The user's settings: the window's geometry and the pane, restored at
  // start and kept at close; the folders of the last Load and Save.
  void RestoreWindowState();
  void SaveWindowState();
  QString LastFolder(const char* key) const;
  void KeepFolder(const char* key, const QString& file);
  // Shortcuts, mnemonics and the keys of the window.
  void SetUpKeys();
  // The title names the loaded file.
  void UpdateTitle();
  void RequestTerminate();
  // The hexadecimal typing filter of the start and end fields.
  bool edKeyPress(const QKeyEvent& event);
  void SetStatusPanel(const QString& text, const QString& toolTip = {});
  void SetProgress(int position);
  void SetUpStatusBar();
  void MoveProgressBarToStatusBar();
  TBufferFrm* CreateBufferWindow(const QString& caption);
  void CloseBufferWindow();
  void ShowBuffer();
  // A job's request from the four fields (read now, once) and the window's
  // options and device. Throws RangeFieldError, naming the field, for a
  // field that does not convert.
  JobRequest RequestFromFields(JobKind kind);
  // Why a request with nothing in its range does nothing.
  QString EmptyRangeText(const JobRequest& request) const;
  // Starts a chain over the window's image. Throws RangeError (with the
  // reason) for a request that is refused, an empty range included.
  void StartChain(const JobRequest& request);
  // Write and Verify: a job over the image, or the message when there is none.
  void StartJobOnImage(JobKind kind, const char* withoutImage);
  void CloseIfPending();

  Connection& connection_;
  std::unique_ptr<Ui::TForm1> ui_;
  WindowSettings settings_;
  RecentFiles recent_;
  MessageLog log_;
  JobRunner runner_;
  ChipCommandRunner commands_;

  std::unique_ptr<TBuffer> buffer_;
  bool jobRunning_ = false;
  bool commandRunning_ = false;
  ChipCommand runningCommand_ = ChipCommand::kRestart;
  bool deviceReady_ = false;
  bool iapMissing_ = false;  // the IAP firmware did not answer: Enter IAP is offered
  bool closePending_ = false;
  bool terminateRequested_ = false;
  // The running chain: the kind it began with and the job it is at.
  JobKind chainKind_ = JobKind::kWrite;
  JobKind currentJob_ = JobKind::kWrite;
  // Where the running chain's rewrite started, for the status detail.
  QString rewriteNote_;
  QString statusText_;

  uint32_t deviceEnd_ = 0;

  QPointer<TBufferFrm> bufferFrm_;
  QPointer<TFileTypeFrm> fileTypeFrm_;
  QPointer<TAboutBox> aboutBox_;
  QPointer<HelpWindow> help_;
  QPointer<QProgressDialog> iapWait_;  // while Enter IAP waits for the chip
  QDockWidget* logDock_ = nullptr;
  QPlainTextEdit* logView_ = nullptr;
  QLabel* panel0_ = nullptr;
  QLabel* panel1_ = nullptr;
  QLabel* busLabel_ = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QAction* RecentFile = nullptr;
  QList<QAction*> recentEntries_;
};

}  // namespace morvane::app
