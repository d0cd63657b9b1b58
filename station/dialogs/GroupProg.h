#pragma once
// TProgForm: the modal progress dialog of long operations (device synchronisation, the update
// download): a progress bar (0 to 100, or a running marquee while the total is unknown), its
// label and a Cancel button.
//
// The caller creates it, applies the language, sets the caption, shows it modally and, from its
// progress handler on the window thread, sets Progress and Style; when the work has ended it
// calls CloseDialog. Cancel (the button, Escape or the window's close button) only raises the
// cancel flag: the dialog stays open until the caller closes it, so the work is never left
// running behind a dialog that is gone. The flag is an atomic shared with the worker that reads
// it (CancelFlag()), so any thread may read it.
//
// F1 opens the help page of the window (context 8400).
//
// Object names (section "ProgForm"): ProgressBar, ProgressLabel, CancelProcButton.

#include <QDialog>
#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vl {

class TProgForm : public QDialog {
  Q_OBJECT
 public:
  enum TProgressStyle { pbstNormal, pbstMarquee };
  static constexpr int cHelpContext = 8400;

  explicit TProgForm(QWidget* aOwner = nullptr);

  // The bar position, 0 to 100 (a value outside is taken as the nearer end).
  int Progress() const { return fPosition; }
  void SetProgress(int aValue);
  TProgressStyle Style() const { return fStyle; }
  void SetStyle(TProgressStyle aStyle);

  bool Canceled() const { return fCanceled->load(); }
  const std::shared_ptr<std::atomic<bool>>& CancelFlag() const { return fCanceled; }

  // Ends the dialog (its modal loop returns Accepted).
  void CloseDialog();

  void reject() override;  // Escape: the same as Cancel

 protected:
  void closeEvent(QCloseEvent* aEvent) override;

 private:
  void CancelProcButtonClick();

  std::shared_ptr<std::atomic<bool>> fCanceled = std::make_shared<std::atomic<bool>>(false);
  TProgressStyle fStyle = pbstNormal;
  int fPosition = 0;
  bool fClosing = false;
  QProgressBar* ProgressBar = nullptr;
  QLabel* ProgressLabel = nullptr;
  QPushButton* CancelProcButton = nullptr;
};

}  // namespace vl
