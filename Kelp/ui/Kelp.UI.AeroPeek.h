#pragma once
// What the taskbar shows for one form: a progress bar on its button (coloured by a state, or a
// marquee), up to seven thumbnail toolbar buttons, and the thumbnail and live preview pictures
// the window manager asks for while the mouse rests on the button.
//
// It works through the shell's taskbar list and the window manager's iconic bitmaps, and stays
// inactive where they are missing: under Wine (whose taskbar list answers S_OK and shows
// nothing), before Windows 7, or when the taskbar list cannot be made. Inactive, it only keeps
// its values. Taskbar and window-manager failures never reach the caller.
//
// The taskbar list comes from kpCreateTaskbarList and the window manager's calls from kpDwmApi();
// tests swap both. Main thread only.
#include "Kelp.FileFormats.INI.h"
#include "Kelp.Graphics.h"
#include "Kelp.Timers.h"
#include "Kelp.UI.ImageList.h"
#include "Platform.Controls.h"

#include <shobjidl.h>

#include <array>

// Makes the shell's taskbar list; S_OK with the interface (one reference for the caller) or a
// failure with null.
using TKelpCreateTaskbarList = HRESULT (*)(ITaskbarList3** list);
extern TKelpCreateTaskbarList kpCreateTaskbarList;
// The default: the in-process taskbar list object, initialised (HrInit).
HRESULT kpSystemCreateTaskbarList(ITaskbarList3** list);

class TKelpAeroPeek;

class TKelpAeroPeekButton : public TCollectionItem {
  PLATFORM_CLASS(TKelpAeroPeekButton, TCollectionItem)
public:
  using TCollectionItem::TCollectionItem;
  // Each change updates the taskbar's buttons.
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value);
  const std::wstring& Hint() const noexcept { return FHint; }
  void SetHint(const std::wstring& value);
  int32_t ImageIndex() const noexcept { return FImageIndex; }
  void SetImageIndex(int32_t value);

private:
  bool FEnabled = true;
  std::wstring FHint;
  int32_t FImageIndex = -1;
};

class TKelpAeroPeekButtons : public TCollection {
  PLATFORM_CLASS(TKelpAeroPeekButtons, TCollection)
public:
  explicit TKelpAeroPeekButtons(TKelpAeroPeek* owner);
  TKelpAeroPeek* Owner() const noexcept { return FOwner; }
  TKelpAeroPeekButton* Items(int index) const { return static_cast<TKelpAeroPeekButton*>(TCollection::Items(index)); }
  TKelpAeroPeekButton* Add() { return static_cast<TKelpAeroPeekButton*>(TCollection::Add()); }

protected:
  void Update(TCollectionItem* item) override;

private:
  TKelpAeroPeek* FOwner;
};

// The taskbar's thumbnail toolbar takes no more buttons.
constexpr int kpAeroPeekMaxButtons = 7;

using TKelpAeroPeekButtonClickEvent = TDelegate<void(TObject* sender, int buttonIndex)>;
using TKelpAeroPeekThumbnailEvent = TDelegate<void(TObject* sender, TKelpBitmap* bitmap)>;

class TKelpAeroPeek : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpAeroPeek, TKelpUnknownObject)
public:
  // Serves Form (not owned, which must outlive the peek). Outside Wine it takes over the form's
  // window procedure and makes the taskbar list; a form with a window is served at once.
  explicit TKelpAeroPeek(TWinControl* form);
  // Gives the form's window procedure back and releases the taskbar list.
  void BeforeDestruction() override;
  ~TKelpAeroPeek() override;

  TKelpAeroPeekButtons* Buttons() const noexcept { return FButtons.get(); }
  TKelpImageList* Images() const noexcept { return FImages.get(); }
  // The taskbar features are usable: a taskbar list on Windows 7 or later.
  bool Active() const noexcept { return FActive; }
  TWinControl* Form() const noexcept { return FForm; }
  bool ForceIconic = false;
  bool ShowIndeterminate = true;
  int64_t ProgressPosition() const noexcept { return FProgressPosition; }
  int64_t ProgressTotal() const noexcept { return FProgressTotal; }
  // 0 normal, 1 paused, 2 error.
  uint8_t ProgressState() const noexcept { return FProgressState; }
  bool ShowPlayingProgress() const noexcept { return FShowPlayingProgress; }
  bool ShowStatusAsColor() const noexcept { return FShowStatusAsColor; }
  ITaskbarList3* TaskbarList() const noexcept { return FTaskbarList; }
  SIZE ThumbnailSize() const noexcept { return FThumbnailSize; }
  bool PreviewRunning() const noexcept { return FPreviewTimer != nullptr; }

  TKelpAeroPeekButtonClickEvent OnButtonClick;
  TKelpAeroPeekThumbnailEvent OnGetThumbnail;
  TNotifyEvent OnTaskbarButtonCreated;

  // Each stores a changed value and shows it on the taskbar.
  void SetProgress(int64_t position, int64_t total);
  void SetProgressState(uint8_t state);
  void SetShowPlayingProgress(bool value);
  void SetShowStatusAsColor(bool value);
  void UpdateProgress();
  void UpdateButtons();
  // The window manager asks for the pictures again (or gets them at once while it shows them).
  void Invalidate();
  // The form's picture: its client area, or the stand-in of a minimized form; HasFrame says the
  // window manager is to draw a frame around it. Null when it cannot be made.
  TOwned<TKelpBitmap> CaptureWindow(bool& hasFrame);

  virtual void DoButtonClick(int buttonIndex);
  // The taskbar made (or made again) the form's button: progress, buttons and attributes anew.
  virtual void TaskbarButtonCreated();
  // "ShowPlayingProgress" and "ShowStatusAsColor", both True when absent.
  virtual void ConfigLoad(TKelpIniFile& config, const std::wstring& section);
  virtual void ConfigSave(TKelpIniFile& config, const std::wstring& section);

private:
  TOwned<TKelpAeroPeekButtons> FButtons;
  TOwned<TKelpImageList> FImages;
  bool FActive = false;
  TOwned<TKelpTimer> FPreviewTimer;
  TWinControl* FForm;
  TKelpWndMethod FOldWindowProc;
  bool FWindowProcReplaced = false;
  int64_t FProgressPosition = 0;
  int64_t FProgressTotal = 0;
  uint8_t FProgressState = 0;
  bool FShowPlayingProgress = true;
  bool FShowStatusAsColor = true;
  ITaskbarList3* FTaskbarList = nullptr;
  SIZE FThumbnailSize{};
  std::array<THUMBBUTTON, kpAeroPeekMaxButtons> FThumbButtons{};
  int FButtonsHandedOver = 0;  // how many the taskbar was given; 0: none yet
  bool FButtonsAdded = false;
  bool FDestroying = false;

  void WndProc(TMessage& message);
  void ImagesChanged(TObject* sender);
  void SetWindowAttribute(DWORD attribute, bool value);
  void StartPreview();
  void PreviewTimerTick(TObject* sender);
  void UpdateThumbnails();
  void UpdateThumbnailFromCapture(TKelpBitmap* capture);
  TOwned<TKelpBitmap> CaptureMinimized();
  TOwned<TKelpBitmap> CaptureClient(bool& hasFrame);
};
