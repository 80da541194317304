#include "app/Iapmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <QTimer>
#include <exception>
#include <thread>

#include "app/Bufferwin.h"
#include "app/Filetype.h"
#include "app/about.h"
#include "app/desktop_recent.h"
#include "app/helpwindow.h"
#include "app/resources.h"
#include "app/typing.h"
#include "chiplink/discovery.h"
#include "chiplink/linkstate.h"
#include "flash/device.h"
#include "platform/configsearch.h"
#include "ui_Iapmain.h"

namespace morvane::app {
namespace {

QString Hex(uint32_t value, int digits = 0) {
  return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString FromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A job's status and detail on the one line of the status panel.
QString OneLine(const QString& text) { return text.simplified(); }

// The screen cursor shows the hourglass while the object lives.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

QString ChangeFileExt(const QString& name, const QString& ext) {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > slash && dot > slash + 1) return name.left(dot) + ext;
  return name + ext;
}

TForm1::TForm1(const WindowSettings& settings, QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::TForm1>()),
      settings_(settings),
      recent_(settings.configFile, settings.programDir, settings.writeFile) {
  EnsureResources();
  ui_->setupUi(this);
  SetUpStatusBar();

  // The recent-file entries follow this separator at the end of the File menu.
  RecentFile = ui_->File1->addSeparator();
  RecentFile->setObjectName(QStringLiteral("RecentFile"));
  RecentFile->setVisible(false);

  // The Enter IAP button shows its caption beside its icon.
  if (auto* button = qobject_cast<QToolButton*>(ui_->ToolBar1->widgetForAction(ui_->EnterIAP))) {
    button->setObjectName(QStringLiteral("EnterIAPButton"));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  ui_->EnterIAP->setEnabled(false);

  connect(ui_->Load, &QAction::triggered, this, &TForm1::LoadExecute);
  connect(ui_->Save, &QAction::triggered, this, &TForm1::SaveExecute);
  connect(ui_->Exit, &QAction::triggered, this, &TForm1::Exit1Click);
  connect(ui_->WriteDevice, &QAction::triggered, this, &TForm1::WriteDeviceExecute);
  connect(ui_->ReadDevice, &QAction::triggered, this, &TForm1::ReadDeviceExecute);
  connect(ui_->VerifyDevice, &QAction::triggered, this, &TForm1::VerifyDeviceExecute);
  connect(ui_->RestartDevice, &QAction::triggered, this, &TForm1::RestartDeviceExecute);
  connect(ui_->LockBootBlock, &QAction::triggered, this, &TForm1::LockBootBlockExecute);
  connect(ui_->EraseChip, &QAction::triggered, this, &TForm1::EraseChipExecute);
  connect(ui_->Help, &QAction::triggered, this, &TForm1::Help2Click);
  connect(ui_->About, &QAction::triggered, this, &TForm1::AboutExecute);
  connect(ui_->EnterIAP, &QAction::triggered, this, &TForm1::EnterIAPClick);
  connect(ui_->btCancel, &QPushButton::clicked, this, &TForm1::btCancelClick);
  connect(ui_->VerifyAfterWrite1, &QAction::triggered, this, &TForm1::VerifyAfterWrite1Click);
  connect(ui_->WriteTillSuccess1, &QAction::triggered, this, &TForm1::WriteTillSuccess1Click);
  connect(ui_->ComboBox2, &QComboBox::activated, this, &TForm1::ComboBox2Change);
  for (QLineEdit* edit : {ui_->edDevStart, ui_->edDevEnd, ui_->edBufStart}) edit->installEventFilter(this);

  // Wide enough that the buffer window shows whole dump lines beside the
  // panel, where the screen allows.
  const int wanted = ui_->Panel1->maximumWidth() + HexDumpView::FullLineWidth(*this) + 4;
  if (width() < wanted) resize(wanted, height());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    if (width() > screen->availableGeometry().width()) resize(screen->availableGeometry().width(), height());
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  std::error_code ec;
  if (!std::filesystem::is_regular_file(settings_.configFile, ec)) {
    ShowMessage(QString::fromLatin1(kNoConfigText));
    RequestTerminate();
    return;
  }
  if (IapQuery() == kIapRunning) {
    SetupDevice();
  } else {
    ShowMessage(QString::fromLatin1(kNoIapText));
    ui_->EnterIAP->setEnabled(true);
    EnableCommands(false);
  }
}

TForm1::~TForm1() {
  // Last resort: a window is closed only once no job runs (closeEvent), but
  // if one is destroyed directly, its job is stopped and waited for first,
  // since it works on this window's image.
  if (jobRunning_) {
    closePending_ = true;
    CancelJobs();
    while (jobRunning_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  if (bufferFrm_) delete bufferFrm_->SubWindow();
  buffer_.reset();
}

void TForm1::SetUpStatusBar() {
  QStatusBar* bar = ui_->StatusBar1;
  bar->setSizeGripEnabled(true);
  panel0_ = new QLabel(bar);
  panel0_->setObjectName(QStringLiteral("StatusPanel0"));
  panel0_->setFixedWidth(300);
  panel0_->setTextFormat(Qt::PlainText);
  panel1_ = new QLabel(bar);
  panel1_->setObjectName(QStringLiteral("StatusPanel1"));
  panel1_->setMinimumWidth(200);
  busLabel_ = new QLabel(settings_.busDescription, bar);
  busLabel_->setObjectName(QStringLiteral("BusLabel"));
  busLabel_->setTextFormat(Qt::PlainText);
  busLabel_->setToolTip(tr("What carries the I2C bus"));
  bar->addWidget(panel0_);
  bar->addWidget(panel1_, 1);
  bar->addPermanentWidget(busLabel_);

  // Until device set-up moves it into the status bar, the progress bar sits
  // in the client area.
  ProgressBar1 = new QProgressBar(ui_->ClientArea);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(12, 360, 501, 17);
  ProgressBar1->raise();
}

void TForm1::MoveProgressBarToStatusBar() {
  if (ProgressBar1->parent() == ui_->StatusBar1) return;
  panel1_->hide();
  ProgressBar1->setMinimumWidth(200);
  ProgressBar1->setMaximumHeight(17);
  ui_->StatusBar1->insertWidget(1, ProgressBar1, 1);
  ProgressBar1->show();
}

QString TForm1::StatusText() const { return panel0_->text(); }

TBufferFrm* TForm1::BufferFrm() const { return bufferFrm_; }

void TForm1::SetStatusPanel(const QString& text, const QString& toolTip) {
  panel0_->setText(text);
  panel0_->setToolTip(toolTip);
  emit statusShown(text);
}

void TForm1::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Morvane"), text, QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ShowMessage"));
  box.exec();
}

void TForm1::ShowException(const std::exception& error) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Morvane"), QString::fromUtf8(error.what()), QMessageBox::Ok,
                  this);
  box.setObjectName(QStringLiteral("ExceptionMessage"));
  box.exec();
}

template <typename Fn>
void TForm1::Guarded(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

void TForm1::RequestTerminate() {
  terminateRequested_ = true;
  emit terminateRequested();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == ui_->edDevStart || watched == ui_->edDevEnd || watched == ui_->edBufStart))
    return edKeyPress(*static_cast<QKeyEvent*>(event));
  return QMainWindow::eventFilter(watched, event);
}

bool TForm1::edKeyPress(const QKeyEvent& event) { return DiscardForHexField(event); }

// ---- device set-up ----

void TForm1::SetupDevice() { ApplySetup(morvane::SetupDevice(settings_.configFile)); }

void TForm1::ApplySetup(const DeviceSetup& setup) {
  ui_->EnterIAP->setEnabled(false);
  if (setup.bootStateRead) bootLocked_ = setup.bootLocked;
  EnableCommands(true);
  if (setup.flashIdRead) ui_->ComboBox2->setEnabled(false);  // identified: nothing to choose
  if (setup.outcome != DeviceSetup::Outcome::kReady) {
    ShowMessage(FromStd(setup.message));
    RequestTerminate();
    return;
  }
  const DeviceEntry& device = *setup.device;
  unprotect_ = device.unprotect;
  wholeChip_ = device.wholeChip;
  deviceEnd_ = device.deviceEnd;
  ui_->ComboBox2->clear();
  ui_->ComboBox2->addItem(FromStd(device.name), device.pageSize);
  ui_->ComboBox2->setCurrentIndex(0);
  ComboBox2Change();

  ui_->ComboBox1->clear();
  for (int i = 0; i < FoundCount; ++i) ui_->ComboBox1->addItem(Hex(FoundSlaves[i].address, 2));
  ui_->ComboBox1->setCurrentIndex(0);

  MoveProgressBarToStatusBar();
  SetStatusPanel(Hex(setup.word, 4));
  UpdateRecentMenu();
}

void TForm1::ComboBox2Change() {
  ui_->edDevEnd->setText(Hex(deviceEnd_, 5));
  ui_->edBufEnd->setText(ui_->edDevEnd->text());
  ui_->edDevStart->setText(QStringLiteral("0"));
  ui_->edBufStart->setText(QStringLiteral("0"));
}

// ---- the rule of the commands ----

void TForm1::EnableCommands(bool on) {
  commandsOn_ = on;
  for (QAction* action : {ui_->WriteDevice, ui_->ReadDevice, ui_->RestartDevice, ui_->VerifyDevice, ui_->EraseChip,
                          ui_->Load, ui_->Save, ui_->Help})
    action->setEnabled(on);
  // Never offered while the boot block is reported locked.
  ui_->LockBootBlock->setEnabled(on && !bootLocked_);
  // The recent-file entries would replace the image under a job.
  for (QAction* entry : recentEntries_) entry->setEnabled(on);
}

void TForm1::SetLockBootBlockEnabled(bool on) { ui_->LockBootBlock->setEnabled(on); }

// ---- loading and the recent-files list ----

void TForm1::LoadExecute() {
  Guarded([&] {
    SetStatusPanel({});
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(QString::fromLatin1(kOpenFilter).split(QStringLiteral(";;")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    OpenImageFile(QFileInfo(dialog.selectedFiles().first()).absoluteFilePath());
  });
}

void TForm1::OpenImageFile(const QString& name) {
  const bool hex = QFileInfo(name).suffix().toUpper() == QLatin1String("HEX");
  std::unique_ptr<TFileTypeFrm> dialog = std::make_unique<TFileTypeFrm>(this);
  fileTypeFrm_ = dialog.get();
  dialog->SetItemIndex(hex ? 1 : 0);
  if (dialog->exec() == QDialog::Accepted) {
    WaitCursor wait;
    SetProgress(1);
    // The window goes before the image it shows.
    CloseBufferWindow();
    buffer_.reset();
    SetProgress(3);
    buffer_ = std::make_unique<TBuffer>(name.toStdString(), static_cast<uint32_t>(dialog->ItemIndex()));
    SetProgress(10);
    TBufferFrm* window = CreateBufferWindow(name);
    SetProgress(30);
    try {
      buffer_->Load();
      SetProgress(60);
    } catch (const std::exception& error) {
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Morvane"), QString::fromLatin1(kIllegalFileTypeText),
                      QMessageBox::Ok, this);
      box.setObjectName(QStringLiteral("ShowMessage"));
      box.setInformativeText(QString::fromUtf8(error.what()));
      box.exec();
    }
    SetProgress(65);
    const QString end = Hex(static_cast<uint32_t>(buffer_->Length - 1));
    ui_->edDevStart->setText(QStringLiteral("0"));
    ui_->edDevEnd->setText(end);
    ui_->edBufEnd->setText(end);
    window->ShowDump();
    SetStatusPanel({});
    SetProgress(100);
  }
  AddRecentFile(name);
  dialog.reset();
  if (!HasIapFunction()) {
    ShowMessage(QString::fromLatin1(kNoIapFunctionText));
    CloseBufferWindow();
    SetProgress(0);
  }
}

bool TForm1::HasIapFunction() {
  const int64_t n = ReadRangeField(ui_->edDevEnd->text().toStdString());
  for (int64_t offset = 0; offset <= n - 14; offset += 0x10000) {
    if (!buffer_) return false;
    const uint8_t at6 = buffer_->ByteAt(static_cast<uint32_t>(offset + 6));
    const uint8_t at14 = buffer_->ByteAt(static_cast<uint32_t>(offset + 14));
    if (at6 != 0xC2 && at6 != 0xFF) return false;
    if (at14 != 0xFF && at14 != 0xD2) return false;
  }
  return true;
}

void TForm1::AddRecentFile(const QString& name) {
  recent_.Add(name.toStdString());
  AddToDesktopRecent(FromStd(RecentFiles::Expanded(name.toStdString())));
  UpdateRecentMenu();
}

void TForm1::UpdateRecentMenu() {
  for (QAction* entry : recentEntries_) {
    // Later, not now: the entry may be the one whose click led here.
    ui_->File1->removeAction(entry);
    entry->setObjectName({});
    entry->deleteLater();
  }
  recentEntries_.clear();
  RecentFile->setVisible(false);
  const std::vector<std::string> entries = recent_.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    QString caption = QStringLiteral("%1 %2").arg(i + 1).arg(FromStd(entries[i]));
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* entry = ui_->File1->addAction(caption);
    entry->setObjectName(QStringLiteral("RecentFile%1").arg(i + 1));
    entry->setData(static_cast<int>(i + 1));
    entry->setEnabled(commandsOn_);
    connect(entry, &QAction::triggered, this, &TForm1::RecentFileClick);
    recentEntries_.push_back(entry);
    RecentFile->setVisible(true);
  }
}

void TForm1::RecentFileClick() {
  const auto* entry = qobject_cast<QAction*>(sender());
  if (!entry || jobRunning_) return;
  const int slot = entry->data().toInt();
  Guarded([&] {
    const std::string text = recent_.Slot(slot);
    OpenImageFile(QString::fromStdString(recent_.Resolve(text).string()));
  });
}

// ---- the buffer window ----

TBufferFrm* TForm1::CreateBufferWindow(const QString& caption) {
  auto* window = new TBufferFrm(ui_->MdiArea, buffer_.get(), caption);
  bufferFrm_ = window;
  connect(window, &TBufferFrm::closed, this, [this, window] {
    if (bufferFrm_ == window) bufferFrm_ = nullptr;
  });
  return window;
}

void TForm1::CloseBufferWindow() {
  if (bufferFrm_) bufferFrm_->CloseWindow();
  bufferFrm_ = nullptr;
}

void TForm1::ShowBuffer(TBuffer& image) {
  CloseBufferWindow();
  TBufferFrm* window = CreateBufferWindow(QStringLiteral("buffer"));
  if (&image == buffer_.get()) window->ShowDump();
}

// ---- commands ----

void TForm1::SaveExecute() {
  Guarded([&] {
    if (!buffer_) {
      ShowMessage(QString::fromLatin1(kNothingToSaveText));
      return;
    }
    QFileDialog dialog(this, QString::fromLatin1(kSaveTitle));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QString::fromLatin1(kSaveFilter));
    dialog.setDefaultSuffix(QStringLiteral("bin"));
    dialog.selectFile(ChangeFileExt(FromStd(buffer_->FileName), QStringLiteral(".bin")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    WaitCursor wait;
    buffer_->SaveToFile(dialog.selectedFiles().first().toStdString());
  });
}

void TForm1::Exit1Click() { close(); }

void TForm1::StartJobOnImage(JobKind kind, const char* withoutImage) {
  Guarded([&] {
    SetStatusPanel({});
    if (!buffer_) {
      ShowMessage(QString::fromLatin1(withoutImage));
      return;
    }
    StartJobFromFields(kind, *buffer_, *this);
  });
}

void TForm1::WriteDeviceExecute() { StartJobOnImage(JobKind::kWrite, kLoadToBurnText); }

void TForm1::ReadDeviceExecute() {
  Guarded([&] {
    SetStatusPanel({});
    const bool madeImage = !buffer_;
    const bool madeWindow = !bufferFrm_;
    if (madeImage) buffer_ = std::make_unique<TBuffer>("buffer", kBinaryFile);
    if (madeWindow)
      CreateBufferWindow(QStringLiteral("Buffer"));
    else
      bufferFrm_->Detach();  // the job refills the image under it
    try {
      StartJobFromFields(JobKind::kRead, *buffer_, *this);
    } catch (...) {
      // No job started: the window goes back to what it was before the
      // command, the image and the window it made for the job included.
      if (madeWindow)
        CloseBufferWindow();
      else if (bufferFrm_ && bufferFrm_->Detached())
        bufferFrm_->ShowImage(buffer_.get());
      if (madeImage) buffer_.reset();
      throw;
    }
  });
}

void TForm1::VerifyDeviceExecute() { StartJobOnImage(JobKind::kVerify, kLoadToVerifyText); }

void TForm1::ShowCommandOutcome(const QString& command, const ChipCommandResult& result) {
  switch (result.outcome) {
    case ChipCommandResult::Outcome::kDone:
      SetStatusPanel({});
      break;
    case ChipCommandResult::Outcome::kChipError:
      SetStatusPanel(tr("%1 failed: the chip answered with error code %2").arg(command).arg(result.status));
      break;
    case ChipCommandResult::Outcome::kBusError: {
      const QString text = tr("%1 failed: %2").arg(command, FromStd(result.busError));
      SetStatusPanel(text, text);
      break;
    }
  }
}

void TForm1::RestartDeviceExecute() {
  Guarded([&] {
    WaitCursor wait;
    ShowCommandOutcome(tr("Restart Device"), RestartDevice());
  });
}

void TForm1::EraseChipExecute() {
  Guarded([&] {
    WaitCursor wait;
    ShowCommandOutcome(tr("Erase Chip"), EraseChip());
  });
}

void TForm1::LockBootBlockExecute() {
  Guarded([&] {
    WaitCursor wait;
    const LockBootBlockResult result = LockBootBlock();
    // Only a state the chip reported changes the action and BootLocked.
    if (result.Ok()) {
      bootLocked_ = result.locked;
      ui_->LockBootBlock->setEnabled(!bootLocked_);
    }
    if (result.outcome == ChipCommandResult::Outcome::kChipError)
      SetStatusPanel(tr("Lock Boot Block: the chip did not report the boot block's state (error code %1)")
                         .arg(result.status));
    else if (result.Ok() && result.lockStatus != 0)
      SetStatusPanel(tr("Lock Boot Block failed: the chip answered with error code %1").arg(result.lockStatus));
    else
      ShowCommandOutcome(tr("Lock Boot Block"), result);
  });
}

void TForm1::btCancelClick() {
  // Stops the running job and its chain at the next checkpoint; it touches
  // no job object, which may be ending and freeing itself right now.
  if (jobRunning_) CancelJobs();
}

void TForm1::VerifyAfterWrite1Click() {
  const bool on = ui_->VerifyAfterWrite1->isChecked();
  ui_->WriteTillSuccess1->setEnabled(on);
  if (!on) ui_->WriteTillSuccess1->setChecked(false);
}

void TForm1::WriteTillSuccess1Click() {
  // The check mark has flipped with the click; the jobs read it when they end.
}

void TForm1::Help2Click() {
  const QString file = QString::fromStdString(ProgramDataFile(settings_.programDir, kHelpFileName).string());
  if (!help_) {
    help_ = new HelpWindow(this);
    help_->setAttribute(Qt::WA_DeleteOnClose);
  }
  if (!help_->Open(file, kHelpContext)) {
    delete help_;
    ShowMessage(tr("The help document %1 cannot be read.").arg(file));
    return;
  }
  help_->show();
  help_->raise();
  help_->activateWindow();
}

void TForm1::AboutExecute() {
  TAboutBox box(this);
  aboutBox_ = &box;
  box.SetProductName(QStringLiteral("Morvane"));
  box.exec();
  aboutBox_ = nullptr;
}

void TForm1::EnterIAPClick() {
  Guarded([&] {
    ShowMessage(QString::fromLatin1(kResetText));
    const EnterIapResult result = RunEnterIap();
    switch (result.outcome) {
      case EnterIapResult::Outcome::kReady:
        ApplySetup(result.setup);
        break;
      case EnterIapResult::Outcome::kNotStarted:
        ShowMessage(QString::fromLatin1(kIapEnteredText));
        RequestTerminate();
        break;
      case EnterIapResult::Outcome::kNoAnswer:
        ShowMessage(QString::fromLatin1(kIapTimedOutText));
        SetStatusPanel(tr("Enter IAP: the chip did not answer"));
        break;
      case EnterIapResult::Outcome::kGaveUp:
        SetStatusPanel(tr("Enter IAP given up"));
        break;
      case EnterIapResult::Outcome::kBusError: {
        // The chip's state cannot be trusted: Enter IAP stays on offer.
        const QString text = tr("Enter IAP failed: %1").arg(FromStd(result.busError));
        SetStatusPanel(text, text);
        break;
      }
    }
  });
  CloseIfPending();
}

EnterIapResult TForm1::RunEnterIap() {
  // The chip is waited for on a thread of its own, so that the window stays
  // responsive and the user can give up.
  QProgressDialog wait(tr("Waiting for the chip to start its IAP firmware.\n"
                          "Reset the board now. Each step waits at most 60 seconds."),
                       tr("Cancel"), 0, 0, this);
  wait.setObjectName(QStringLiteral("EnterIAPWait"));
  wait.setWindowTitle(tr("Enter IAP"));
  wait.setWindowModality(Qt::WindowModal);
  wait.setAutoClose(false);
  wait.setAutoReset(false);
  wait.setMinimumDuration(0);

  std::atomic<bool> giveUp{false};
  std::atomic<bool> done{false};
  iapGiveUp_ = &giveUp;
  EnterIapResult result;
  result.outcome = EnterIapResult::Outcome::kGaveUp;
  std::exception_ptr error;
  connect(&wait, &QProgressDialog::canceled, &wait, [&giveUp] { giveUp = true; });
  std::thread worker([&] {
    try {
      result = EnterIap(settings_.configFile, [&giveUp] { return giveUp.load(); });
    } catch (...) {
      error = std::current_exception();  // a device entry that does not read: shown by the command
    }
    done = true;
    QMetaObject::invokeMethod(&wait, [&wait] { wait.accept(); }, Qt::QueuedConnection);
  });
  if (!done) wait.exec();
  giveUp = true;  // however the dialog went, the wait ends now
  worker.join();
  iapGiveUp_ = nullptr;
  if (error) std::rethrow_exception(error);
  return result;
}

// ---- jobs ----

void TForm1::Synchronize(const std::function<void()>& fn) {
  auto step = [this, &fn] {
    try {
      fn();
    } catch (const std::exception& error) {
      ShowException(error);
    }
  };
  if (QThread::currentThread() == thread())
    step();
  else
    QMetaObject::invokeMethod(this, step, Qt::BlockingQueuedConnection);
}

void TForm1::SetBusyCursor(bool busy) {
  if (busy)
    ui_->Panel1->setCursor(Qt::BusyCursor);
  else
    ui_->Panel1->unsetCursor();
}

void TForm1::SetProgress(int position) { ProgressBar1->setValue(std::clamp(position, 0, 100)); }

void TForm1::SetStatusText(const std::string& text) { SetStatusPanel(FromStd(text)); }

void TForm1::ShowStatus(const std::string& status, const std::string& detail) {
  SetStatusPanel(OneLine(FromStd(status + detail)), FromStd(detail));
}

void TForm1::SetCancelEnabled(bool on) { ui_->btCancel->setEnabled(on); }

bool TForm1::VerifyAfterWrite() { return !closePending_ && ui_->VerifyAfterWrite1->isChecked(); }

bool TForm1::WriteTillSuccess() { return !closePending_ && ui_->WriteTillSuccess1->isChecked(); }

std::string TForm1::RangeText(RangeField field) {
  switch (field) {
    case RangeField::kDevStart: return ui_->edDevStart->text().toStdString();
    case RangeField::kDevEnd: return ui_->edDevEnd->text().toStdString();
    case RangeField::kBufStart: return ui_->edBufStart->text().toStdString();
    case RangeField::kBufEnd: return ui_->edBufEnd->text().toStdString();
  }
  return {};
}

void TForm1::SetRangeText(RangeField field, const std::string& text) {
  const QString value = FromStd(text);
  switch (field) {
    case RangeField::kDevStart: ui_->edDevStart->setText(value); break;
    case RangeField::kDevEnd: ui_->edDevEnd->setText(value); break;
    case RangeField::kBufStart: ui_->edBufStart->setText(value); break;
    case RangeField::kBufEnd: ui_->edBufEnd->setText(value); break;
  }
}

int32_t TForm1::SelectedPageSize() { return ui_->ComboBox2->currentData().toInt(); }

void TForm1::SetJob(ActionThread* job) {
  jobRunning_ = job != nullptr;
  // A window that is closing lets no new job of a chain run.
  if (closePending_ && job) CancelJobs();
}

void TForm1::JobEnded(const std::string& status, const std::string& detail) {
  jobRunning_ = false;
  // A window that kept showing the old bytes while a read refilled the
  // image shows what the image holds now, whatever became of the read.
  if (bufferFrm_ && bufferFrm_->Detached() && buffer_) bufferFrm_->ShowImage(buffer_.get());
  const QString shown = FromStd(status);
  const QString reason = FromStd(detail);
  // The status panel keeps the reason of a failure beside its status.
  if (!reason.isEmpty() && status != kSuccess && status != kDone)
    SetStatusPanel(OneLine(shown + QLatin1Char(' ') + reason), reason);
  emit jobEnded(shown, reason);
  // A follow-up job of the chain, if any, is started right after this; a
  // pending close goes on once none is.
  QTimer::singleShot(0, this, &TForm1::CloseIfPending);
}

// ---- closing ----

void TForm1::closeEvent(QCloseEvent* event) {
  if (jobRunning_ || iapGiveUp_) {
    // The job works on this window's image: it is asked to stop and the
    // window closes once it has ended.
    closePending_ = true;
    if (jobRunning_) CancelJobs();
    if (iapGiveUp_) *iapGiveUp_ = true;
    SetStatusPanel(tr("Closing: waiting for the running job to stop..."));
    event->ignore();
    return;
  }
  if (help_) help_->close();
  event->accept();
}

void TForm1::CloseIfPending() {
  if (closePending_ && !jobRunning_ && !iapGiveUp_) close();
}

}  // namespace morvane::app
