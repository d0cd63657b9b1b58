#pragma once
// The value panels and arrow buttons round the signal editor, built on the owner-drawn buttons:
// TvlBaseControlContainer (a non-visual owner of controls placed on a parent window),
// TvlBaseLbPanel (value label, + and - buttons, value menu), the amplitude and sweep-speed panels
// (generic TvlAmpPanel / TvlSpeedPanel and the station's THV2AmpPanel / Thv2SpeedPanel), the
// 1 mV calibration button, and the four arrow buttons (ThvBmpLbBtn in ThvBmpBtnContainer).
//
// The panels carry no signal logic: they hold a step, show it and raise OnChange with it. Value
// steps and their factors are in PanelMath.h. A factor of 0 or less (or not finite) is refused.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "foundation/widgets/LbBtn.h"
#include "station/viewer/PanelMath.h"

class QMenu;
class QAction;
class QActionGroup;

namespace vl {

class TvlBaseControlContainer : public QObject {
  Q_OBJECT
 public:
  explicit TvlBaseControlContainer(QObject* aOwner = nullptr);
  ~TvlBaseControlContainer() override;

  bool Visible() const { return fVisible; }
  virtual void SetVisible(bool aVisible);
  QWidget* ParentClass() const { return fParentClass; }
  virtual void SetParentClass(QWidget* aParent);
  virtual void SetOnNeedInvalidateEvnt(std::function<bool()> aHook);
  // Moves every owned control by the change of left and top.
  virtual void SetBounds(int aLeft, int aTop);
  const std::vector<QPointer<QWidget>>& Controls() const { return fControls; }

 protected:
  // Takes a control into the container (placed on the parent window, shown with the container).
  template <class T>
  T* Own(T* aControl) {
    fControls.emplace_back(aControl);
    if (fParentClass) {
      aControl->setParent(fParentClass);
      aControl->setVisible(fVisible);
    }
    return aControl;
  }

  QPointer<QWidget> fParentClass;
  std::function<bool()> fNeedInvalidateEvnt;
  bool fVisible = true;
  int fLeft = 0, fTop = 0;
  std::vector<QPointer<QWidget>> fControls;
};

enum class TPopupPos { ppUp, ppDown };

class TvlBaseLbPanel : public TvlBaseControlContainer {
  Q_OBJECT
 public:
  ~TvlBaseLbPanel() override;

  // The factor 2^(step - 1); setting it announces the step (OnChange) and shows it. A factor of 0
  // or less is refused.
  double Value() const { return StepFactor(fScaleValue); }
  void SetValue(double aFactor);
  double Step() const { return fScaleValue; }

  QString Caption() const;
  void SetCaption(const QString& aCaption);
  QString Hint() const;
  void SetHint(const QString& aHint);
  int Left() const { return fPanelLeft; }
  int Top() const { return fPanelTop; }
  void SetLeft(int aLeft);
  void SetTop(int aTop);
  void SetPosition(int aLeft, int aTop);
  TPopupPos PopupPos() const { return fPopupPos; }
  void SetPopupPos(TPopupPos aPos) { fPopupPos = aPos; }
  int Min() const { return fMin; }
  int Max() const { return fMax; }
  void SetMin(int aMin) { fMin = aMin; }
  void SetMax(int aMax) { fMax = aMax; }
  bool Locked() const { return fLocked; }
  void SetParentClass(QWidget* aParent) override;

  // The + (aUp) or - button's step; nothing while locked or outside Min .. Max.
  void StepBy(bool aUp);
  // A value menu choice (item index).
  void ChooseMenuItem(int aItem);
  // The checked menu item, -1 when none.
  int CheckedMenuItem() const;
  // Where the value menu opens (screen point) for a menu of aMenuHeight pixels.
  QPoint PopupPoint(int aMenuHeight) const;
  void PopupMenu();

  TyBaseLbBtn* Label() const { return fLabel; }
  TyBaseLbBtn* IncBt() const { return fIncBt; }
  TyBaseLbBtn* DecBt() const { return fDecBt; }
  QMenu* Popup() const { return fPopup; }

 signals:
  void OnChange(double aStep);

 protected:
  // aText: the number of the "%s unit" text; aBase: the value at factor 1. Controls the
  // descendant made first (label, +, -) are kept; the rest are made here. The descendant's
  // constructor ends with UpdateLayout.
  TvlBaseLbPanel(QObject* aOwner, int aText, double aBase, TyBaseLbBtn* aLabel, TyBaseLbBtn* aInc,
                 TyBaseLbBtn* aDec);
  virtual void UpdateLayout();
  virtual void DoChange(double aStep);
  virtual void ShowValue(double aStep);
  QString ValueText(double aStep) const;

  TyBaseLbBtn* fLabel = nullptr;
  TyBaseLbBtn* fIncBt = nullptr;
  TyBaseLbBtn* fDecBt = nullptr;
  QMenu* fPopup = nullptr;
  QActionGroup* fGroup = nullptr;
  std::vector<QAction*> fItems;
  TPopupPos fPopupPos = TPopupPos::ppDown;
  bool fLocked = false;
  int fMax = cMaxStep, fMin = cMinStep;
  int fPanelLeft = 0, fPanelTop = 0;
  double fScaleValue = 1;
  int fText;
  double fBase;
};

// A button drawing a 1 mV calibration step (hidden in the station).
class Tvl1mVLbBtn : public TyLbBtn {
  Q_OBJECT
 public:
  explicit Tvl1mVLbBtn(QWidget* aParent = nullptr);

 protected:
  void DrawFace(QPainter& aPainter, const QRect& aRect) override;
};

class TvlAmpPanel : public TvlBaseLbPanel {
  Q_OBJECT
 public:
  explicit TvlAmpPanel(QObject* aOwner = nullptr) : TvlAmpPanel(aOwner, nullptr, nullptr, nullptr) { UpdateLayout(); }
  int Height1mV() const { return fHeight1mV; }
  virtual void SetHeight1mV(int aHeight);
  QColor AmpColor() const { return fAmp1mVBt->Color(); }
  void SetAmpColor(const QColor& aColor) { fAmp1mVBt->SetColor(aColor); }
  Tvl1mVLbBtn* Amp1mVBt() const { return fAmp1mVBt; }

 signals:
  void On1mVClick();

 protected:
  TvlAmpPanel(QObject* aOwner, TyBaseLbBtn* aLabel, TyBaseLbBtn* aInc, TyBaseLbBtn* aDec);
  void UpdateLayout() override;
  Tvl1mVLbBtn* fAmp1mVBt = nullptr;
  int fHeight1mV = 0;
};

class TvlSpeedPanel : public TvlBaseLbPanel {
  Q_OBJECT
 public:
  explicit TvlSpeedPanel(QObject* aOwner = nullptr) : TvlSpeedPanel(aOwner, nullptr, nullptr, nullptr) { UpdateLayout(); }

 protected:
  TvlSpeedPanel(QObject* aOwner, TyBaseLbBtn* aLabel, TyBaseLbBtn* aInc, TyBaseLbBtn* aDec);
  void UpdateLayout() override;
};

// The station's amplitude panel: label 48 x 16, + and - with arrow pictures right of it; the
// measuring button and the 1 mV button stay hidden.
class THV2AmpPanel : public TvlAmpPanel {
  Q_OBJECT
 public:
  explicit THV2AmpPanel(QObject* aOwner = nullptr);
  void SetVisible(bool aVisible) override;
  TyBaseLbBtn* AmpMeasBtn() const { return fAmpMeasBtn; }
  std::uint32_t Channels() const { return fChannels; }
  void SetChannels(std::uint32_t aChannels) { fChannels = aChannels; }

 protected:
  void UpdateLayout() override;
  void ShowValue(double aStep) override;

 private:
  THV2AmpPanel(QObject* aOwner, TyBaseLbBtn* aMeas);
  TyBaseLbBtn* fAmpMeasBtn = nullptr;
  std::uint32_t fChannels = 0;
};

// The station's sweep-speed panel: label 48 x 16, - and + with arrow pictures right of it.
class Thv2SpeedPanel : public TvlSpeedPanel {
  Q_OBJECT
 public:
  explicit Thv2SpeedPanel(QObject* aOwner = nullptr);
  TyBaseLbBtn* TimeMeasBtn() const { return fTimeMeasBtn; }

 protected:
  void UpdateLayout() override;

 private:
  Thv2SpeedPanel(QObject* aOwner, TyBaseLbBtn* aMeas);
  TyBaseLbBtn* fTimeMeasBtn = nullptr;
};

enum class TArrowStyle { asNone, asPrevPage, asPrevSec, asNextSec, asNextPage };

class ThvBmpLbBtn : public TyBmpLbBtn {
  Q_OBJECT
 public:
  explicit ThvBmpLbBtn(QWidget* aParent = nullptr) : TyBmpLbBtn(aParent) {}
  TArrowStyle ArrowStyle() const { return fArrowStyle; }
  // Sets the picture and the pressed picture of the arrow; the button takes the picture's size.
  void SetArrowStyle(TArrowStyle aStyle);

 private:
  TArrowStyle fArrowStyle = TArrowStyle::asNone;
};

// The four arrow buttons in a row: previous page, previous second, next second, next page.
class ThvBmpBtnContainer : public TvlBaseControlContainer {
  Q_OBJECT
 public:
  explicit ThvBmpBtnContainer(QObject* aOwner = nullptr);
  void SetParentClass(QWidget* aParent) override;

  int Left() const { return fBoxLeft; }
  int Top() const { return fBoxTop; }
  void SetLeft(int aLeft);
  void SetTop(int aTop);
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BtnSeparator() const { return fBtnSeparator; }
  void SetBtnSeparator(int aSeparator);
  ThvBmpLbBtn* Button(TArrowStyle aStyle) const;
  void SetBtnDown(TArrowStyle aArrow, bool aDown);
  void SetAllBtnDown(bool aDown);

 signals:
  void OnClick(TArrowStyle aArrow);
  void OnDblClick(TArrowStyle aArrow);
  void OnMouseDown(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, int aX, int aY, TArrowStyle aArrow);
  void OnMouseUp(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, int aX, int aY, TArrowStyle aArrow);

 private:
  void Layout(bool aForce);
  int fBoxLeft = 0, fBoxTop = 0, fWidth = 0, fHeight = 0, fBtnSeparator = 0;
  ThvBmpLbBtn* fButtons[4] = {};
};

}  // namespace vl
