#pragma once
// The library's image list: it knows the DPI its pictures were made for, can be tinted by the
// colour schema, keeps its pictures with alpha and stores its data compressed in component
// streams; free routines that draw any image list's picture through a premultiplied DIB and give
// its size for a DPI; and the replacer that swaps a form's image lists for siblings made for the
// form's scale and, in dark mode, for the dark theme.
//
// Compressed data (what WriteData writes inside a component stream), little-endian:
//   "LICZ"  UncompressedSize: Int32  CompressedSize: Int32  CompressedSize bytes of zlib data
// of the platform list's own data (comctl32's stream format). Other data is read as that format
// directly; data that begins with "LIaL" is refused. Main thread only.
#include "Kelp.Classes.HashContainers.h"
#include "Kelp.Graphics.h"
#include "Platform.ImageList.h"

#include <string>
#include <unordered_map>

class TKelpImageList : public TImageList, public IKelpColorSchema {
  PLATFORM_CLASS(TKelpImageList, TImageList)
  KELP_NONCOUNTED_UNKNOWN
public:
  using TImageList::TImageList;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // --- Properties ---
  // Each setter stores and signals a change only for a new value.
  bool AllowColoration() const noexcept { return FAllowColoration; }
  void SetAllowColoration(bool value);
  // The schema applied last; the tint is applied when pictures are drawn.
  const TKelpColorSchema& ColorSchema() const noexcept { return FColorSchema; }
  // The DPI the pictures were made for, 96 by default; 0: the list does not scale. A value other
  // than 0 is clamped to 48..480.
  int SourceDPI() const noexcept { return FSourceDPI; }
  void SetSourceDPI(int value);
  // SourceDPI > 0; True sets 96, False 0.
  bool Scalable() const noexcept { return FSourceDPI > 0; }
  void SetScalable(bool value);
  using TCustomImageList::SetSize;
  // Width and height both Size.
  void SetSize(int size) { SetSize(size, size); }

  // --- Operations ---
  // A new schema is stored and signals a change.
  void STDMETHODCALLTYPE ApplyColorSchema(const TKelpColorSchema& schema) override;
  // Picture Index as a DIB of the list's size (kpImageListGetDib), disabled-looking when not
  // Enabled, else tinted when AllowColoration and a schema is assigned. The caller owns it.
  TOwned<TKelpDib> GetDib(int index, bool enabled);

  // "LIaL" data raises EInvalidGraphic "LCL-ImageLists are not supported."; any other failure
  // (damaged "LICZ" data included) raises ENotEnoughGraphicResources for "ImageList." + Name.
  // "LICZ" sizes are checked before anything is allocated: both 0 or more, the compressed bytes
  // within what the stream holds, the inflated data exactly UncompressedSize bytes.
  void ReadData(TStream* stream) override;
  // "LICZ" with the zlib data at the maximum level while the list is written into a component
  // stream (WriteComponentData); otherwise the platform's own format.
  void WriteData(TStream* stream) override;

  static const TPublishedProperties* PublishedProperties();

protected:
  // SourceDPI 96, the platform's defaults, ColorDepth cd32Bit unless the owner is being loaded;
  // any failure raises ENotEnoughGraphicResources for "ImageList.Init".
  void Initialize() override;
  // Nothing when width or height is 0 or less; else GetDib blended at (X, Y) with alpha 255.
  void DoDraw(int index, TCanvas* canvas, int x, int y, UINT style, bool enabled) override;

private:
  bool FAllowColoration = false;
  TKelpColorSchema FColorSchema{};
  int FSourceDPI = 96;

  bool IsColorDepthStored() const noexcept { return ColorDepth() != cd32Bit; }
  bool IsAllowColorationStored() const noexcept { return FAllowColoration; }
  bool IsSourceDPIStored() const noexcept { return FSourceDPI != 96; }
  void ReadCompressedData(TStream* stream);
};

// Picture Index of List as a DIB of the list's width x height (with no picture when the list has
// no handle). 32-bit and device-dependent lists are drawn onto a cleared DIB and keep their
// alpha; other depths are drawn with the list's background and blend colours over 0xFF00FF,
// which then becomes transparent.
TOwned<TKelpDib> kpImageListGetDib(TCustomImageList* list, int index);
// Nothing unless List exists, Index lies in 0..Count-1 and Rect is visible: the picture (a
// TKelpImageList's GetDib; for other lists kpImageListGetDib, disabled-looking when not Enabled)
// blended into Rect, scaled (smoothly with Smooth) when Rect's size differs.
void kpDrawImage(TCanvas* canvas, const RECT& rect, TCustomImageList* list, int imageIndex, bool enabled,
                 bool smooth);
// (0, 0) without a list; otherwise its width and height, for a scalable TKelpImageList each
// scaled by MulDiv(value, TargetDpi, SourceDPI).
SIZE kpGetImageListSize(TCustomImageList* list, int targetDpi);
// Field := Value for a control's image-list property: nothing when equal; the old list stops
// telling Notifier of its destruction and loses ChangeLink; the new one takes both; then
// ChangeLink (when given) signals a change.
void kpSetImageList(TCustomImageList* value, TCustomImageList*& field, TChangeLink* changeLink, TComponent* notifier);
// A replacer for TargetDpi and the application's dark mode processes Form.
void kpReplaceImageLists(int targetDpi, TComponent* form);

// Swaps the image lists that a form's components use for their owner's sibling lists made for
// TargetDpi (or the nearest standard DPI below it) and, in dark mode, for the dark theme. Lives
// for one pass over one form.
//
// The siblings of a list L named B + digits, or B + "Dark" + digits (case ignored), are the image
// lists of L's owner named, for a DPI d with scale text P(d) = MulDiv(100, d, 96): in dark mode
// B + "Dark" + P(d), then B + P(d), and for d = 96 also B itself. TargetDpi is tried first, then
// each of 288, 240, 216, 192, 168, 144, 120, 96 below it from the highest; the first found wins.
// A list without a name, without an owner or with an empty B stays.
class TKelpImageListReplacer : public TObject {
  PLATFORM_CLASS(TKelpImageListReplacer, TObject)
public:
  TKelpImageListReplacer(int targetDpi, bool darkMode);

  bool DarkMode() const noexcept { return FDarkMode; }
  int TargetDpi() const noexcept { return FTargetDpi; }

  // Every component of Form in order: each published object property that holds an image list
  // is set to its replacement when that differs (and fits the property's class); a persistent
  // that is no component is examined the same way, recursively; other components are left alone.
  void Process(TComponent* form);
  // The list that replaces List (List itself when none does), found once and cached.
  TCustomImageList* GetReplacement(TCustomImageList* list);

private:
  using TNameIndex = std::unordered_map<std::wstring, TCustomImageList*>;

  int FTargetDpi;
  bool FDarkMode;
  TOwned<TKelpDictionary<TObject*, TObject*>> FCache;
  std::unordered_map<TComponent*, TNameIndex> FSiblings;

  void ProcessObject(TObject* object);
  TCustomImageList* FindReplacement(TCustomImageList* list);
  TCustomImageList* FindForDpi(TComponent* owner, const std::wstring& baseName, int dpi);
  TCustomImageList* FindSibling(TComponent* owner, const std::wstring& name);
};
