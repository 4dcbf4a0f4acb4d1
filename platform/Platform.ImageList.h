#pragma once
// Image lists of the platform class library over comctl32's image lists.
//
// comctl32 is no KnownDLL, so it is never imported: the first call of kpImageListApi() loads it
// from System32 (the executable's manifest picks version 6) and resolves the table below; it
// stays loaded for the process's life. Nothing loads it in a run that shows no picture.
//
// TCustomImageList lifecycle: New<T>(owner) constructs; AfterConstruction runs the virtual
// Initialize once the whole object stands (defaults: 16 x 16, masked, device-dependent colours,
// no background or blend colour, normal drawing). The comctl32 list (Handle) is made on first
// use. A change (pictures added, removed, a property that changes the look) calls Change: at once,
// or once at the outermost EndUpdate when it came inside BeginUpdate/EndUpdate; Change calls
// every registered change link, then OnChange. Freeing the list tells nobody; its links are
// left without a sender. Main thread only, like all painting.
#include "Platform.Classes.h"
#include "Platform.Colors.h"
#include "Platform.Graphics.Bitmap.h"
#include "Platform.Graphics.Icon.h"
#include "Platform.Handles.h"
#include "Platform.Screen.h"
#include "Platform.Streams.h"
#include "Platform.TypInfo.h"

#include <objidl.h>
#include <commctrl.h>

#include <vector>

#define PLATFORM_IMAGELIST_FUNCTIONS(X) \
  X(ImageList_Add)                      \
  X(ImageList_BeginDrag)                \
  X(ImageList_Create)                   \
  X(ImageList_Destroy)                  \
  X(ImageList_DragEnter)                \
  X(ImageList_DragLeave)                \
  X(ImageList_DragMove)                 \
  X(ImageList_DragShowNolock)           \
  X(ImageList_DrawEx)                   \
  X(ImageList_EndDrag)                  \
  X(ImageList_GetIcon)                  \
  X(ImageList_GetIconSize)              \
  X(ImageList_GetImageCount)            \
  X(ImageList_Read)                     \
  X(ImageList_Remove)                   \
  X(ImageList_ReplaceIcon)              \
  X(ImageList_SetBkColor)               \
  X(ImageList_SetDragCursorImage)       \
  X(ImageList_Write)

// One typed pointer per function, typed from the toolchain's declarations.
struct TImageListFunctions {
#define PLATFORM_IMAGELIST_ENTRY(Name) decltype(&::Name) Name = nullptr;
  PLATFORM_IMAGELIST_FUNCTIONS(PLATFORM_IMAGELIST_ENTRY)
#undef PLATFORM_IMAGELIST_ENTRY
};

// The table, comctl32 loaded on the first call. EOSError "LoadLibraryEx(comctl32.dll) failed
// (%d): %s", or "GetProcAddress(<function>) failed (127): ..." when a function is missing; a
// later call tries again. Tests may swap an entry and put it back.
TImageListFunctions& kpImageListApi();

// A colour as comctl32 takes it: clNone as CLR_NONE, clDefault as CLR_DEFAULT, others as RGB.
COLORREF kpImageListColor(TColor color);

enum TColorDepth : uint8_t { cdDeviceDependent, cd4Bit, cd8Bit, cd16Bit, cd24Bit, cd32Bit };
// The names of TColorDepth's values, for its published properties.
inline constexpr std::wstring_view ColorDepthNames[] = {L"cdDeviceDependent", L"cd4Bit", L"cd8Bit",
                                                        L"cd16Bit",           L"cd24Bit", L"cd32Bit"};
enum TDrawingStyle : uint8_t { dsFocus, dsSelected, dsNormal, dsTransparent };

class TCustomImageList;

// A listener of one image list: the list calls Change on each of its registered links.
class TChangeLink : public TObject {
  PLATFORM_CLASS(TChangeLink, TObject)
public:
  // Unregisters itself from its sender.
  ~TChangeLink() override;

  TCustomImageList* Sender() const noexcept { return FSender; }
  void SetSender(TCustomImageList* value) noexcept { FSender = value; }
  TNotifyEvent OnChange;

  // OnChange(Sender) when assigned.
  virtual void Change();

private:
  TCustomImageList* FSender = nullptr;
};

class TCustomImageList : public TComponent {
  PLATFORM_CLASS(TCustomImageList, TComponent)
public:
  explicit TCustomImageList(TComponent* owner = nullptr) : TComponent(owner) {}
  // Destroys the comctl32 list unless ShareImages; ends every link's registration.
  ~TCustomImageList() override;
  // Inherited, then Initialize.
  void AfterConstruction() override;

  // --- Properties ---
  // The comctl32 list, made on first use for Width x Height: 32 bits with alpha for cd32Bit,
  // otherwise the colour depth with a mask when Masked. EOutOfResources "Out of system
  // resources" when comctl32 makes none, or what kpImageListApi raises.
  HIMAGELIST Handle();
  bool HandleAllocated() const noexcept { return FHandle.Valid(); }
  // Takes Value as the list (null drops it); Width and Height become its image size. The old list
  // is destroyed unless ShareImages. Change.
  void SetHandle(HIMAGELIST value);
  // A shared list (the system image list) belongs to others: it is never destroyed here.
  bool ShareImages() const noexcept { return FShareImages; }
  void SetShareImages(bool value) noexcept { FShareImages = value; }
  int Width() const noexcept { return FWidth; }
  int Height() const noexcept { return FHeight; }
  // Each setter changes nothing for the same value; otherwise the pictures go with the old list
  // (the next use of Handle makes an empty one of the new kind) and Change. EInvalidOperation
  // "Invalid image size %d" for a size below 1.
  void SetWidth(int value) { SetSize(value, FHeight); }
  void SetHeight(int value) { SetSize(FWidth, value); }
  void SetSize(int width, int height);
  TColorDepth ColorDepth() const noexcept { return FColorDepth; }
  void SetColorDepth(TColorDepth value);
  bool Masked() const noexcept { return FMasked; }
  void SetMasked(bool value);
  // The pictures that the list holds; 0 while it has no handle.
  int Count() const;
  // How Draw draws: the ILD_* style passed to DoDraw. Change on a new value.
  TDrawingStyle DrawingStyle() const noexcept { return FDrawingStyle; }
  void SetDrawingStyle(TDrawingStyle value);
  // The colour drawn behind the pictures (clNone: none) and the one blended into focused and
  // selected ones (clNone: none, clDefault: the highlight colour). Change on a new value.
  TColor BkColor() const noexcept { return FBkColor; }
  void SetBkColor(TColor value);
  TColor BlendColor() const noexcept { return FBlendColor; }
  void SetBlendColor(TColor value);
  TNotifyEvent OnChange;

  // --- Operations ---
  // Appends the pictures of Image (one per Width pixels of it; Mask may be null); the index of
  // the first. EInvalidOperation "Failed to add the image to the image list" when comctl32 adds
  // none. Change.
  int Add(TBitmap* image, TBitmap* mask);
  // Appends the icon; its index. EInvalidOperation as Add. Change.
  int AddIcon(TIcon* icon);
  // EInvalidOperation "Invalid image list index %d" outside 0..Count-1. Change.
  void Delete(int index);
  // Removes every picture. Change.
  void Clear();
  // Picture Index with its top left at (X, Y) through DoDraw; nothing outside 0..Count-1.
  void Draw(TCanvas* canvas, int x, int y, int index, bool enabled = true);
  // Icon takes a copy of picture Index. EInvalidOperation as Delete.
  void GetIcon(int index, TIcon* icon);

  void BeginUpdate() noexcept { ++FUpdateCount; }
  // At the outermost one, Change when something changed meanwhile.
  void EndUpdate();
  int UpdateCount() const noexcept { return FUpdateCount; }
  // Link hears of every change from now on (once, however often it registers); its Sender
  // becomes this list.
  void RegisterChanges(TChangeLink* link);
  void UnRegisterChanges(TChangeLink* link);

  // The list's data in comctl32's own stream format (what ImageList_Write writes). Reading takes
  // the list read as the handle. EReadError "Failed to read ImageList data from stream" /
  // EWriteError "Failed to write ImageList data to stream" when comctl32 fails.
  virtual void ReadData(TStream* stream);
  virtual void WriteData(TStream* stream);
  // WriteData as a component stream's writer calls it: WritingComponent is true meanwhile.
  void WriteComponentData(TStream* stream);

  static const TPublishedProperties* PublishedProperties();

protected:
  // --- Overridables ---
  // Once the object is complete: the defaults above.
  virtual void Initialize();
  // Inside an update only marks the change; otherwise the links, then OnChange.
  virtual void Change();
  // ImageList_DrawEx with BkColor and BlendColor in Style (ILD_*); a disabled picture is blended
  // half with the button face colour.
  virtual void DoDraw(int index, TCanvas* canvas, int x, int y, UINT style, bool enabled);

  bool WritingComponent() const noexcept { return FWritingComponent; }
  void CheckIndex(int index) const;

private:
  TImageListHandle FHandle;
  bool FShareImages = false;
  int FWidth = 16;
  int FHeight = 16;
  TColorDepth FColorDepth = cdDeviceDependent;
  bool FMasked = true;
  TDrawingStyle FDrawingStyle = dsNormal;
  TColor FBkColor = clNone;
  TColor FBlendColor = clNone;
  int FUpdateCount = 0;
  bool FChanged = false;
  bool FWritingComponent = false;
  std::vector<TChangeLink*> FLinks;

  void DropHandle() noexcept;
};

class TImageList : public TCustomImageList {
  PLATFORM_CLASS(TImageList, TCustomImageList)
public:
  using TCustomImageList::TCustomImageList;
};

// An image list that draws one of its pictures beside the cursor while something is dragged.
// One drag at a time in the process (comctl32 keeps one drag image).
class TDragImageList : public TCustomImageList {
  PLATFORM_CLASS(TDragImageList, TCustomImageList)
public:
  using TCustomImageList::TCustomImageList;
  // Ends a drag that still runs.
  ~TDragImageList() override;

  // The picture dragged and the point of it that sits under the cursor. During a drag it
  // changes the picture shown at once; False when comctl32 refuses it.
  bool SetDragImage(int index, int hotSpotX, int hotSpotY);
  // The cursor shown while dragging (crDefault: the cursor is left alone).
  TCursor DragCursor() const noexcept { return FDragCursor; }
  void SetDragCursor(TCursor value);
  bool Dragging() const noexcept { return FDragging; }

  // Starts the drag of the drag image, shown over Window (the desktop's for null) at (X, Y) in
  // its coordinates. False when comctl32 refuses it or a drag runs already.
  bool BeginDrag(HWND window, int x, int y);
  // Moves the image to (X, Y) in the window's coordinates. False without a drag.
  bool DragMove(int x, int y);
  // Ends the drag and takes the image away; nothing without one.
  void EndDrag();
  // Shows and hides the image while dragging (the window may then paint beneath it).
  void ShowDragImage();
  void HideDragImage();

private:
  int FDragIndex = 0;
  POINT FDragHotSpot{};
  TCursor FDragCursor = crDefault;
  bool FDragging = false;
  HWND FDragWindow = nullptr;
};
