#pragma once
// The platform icon: an HICON it owns, drawn with DrawIconEx, loaded from the .ico format.
// Main thread only.
#include "Platform.Graphics.h"

#include <vector>

class TIcon : public TGraphic {
  PLATFORM_CLASS(TIcon, TGraphic)
public:
  int Width() const override { return FWidth; }
  int Height() const override { return FHeight; }
  bool Empty() const override { return !FHandle.Valid(); }
  // Icons draw through their mask.
  bool Transparent() const override { return true; }
  // The size LoadFromStream looks for; 0 x 0 (the default) takes the largest entry. The icon
  // held keeps its own size.
  void SetSize(int width, int height) noexcept;

  HICON Handle() const noexcept { return FHandle.Get(); }
  // Takes ownership of Icon (null empties) and reads its size from it. EInvalidGraphic "Icon
  // image is not valid" when it is no icon; the caller keeps it then.
  void SetHandle(HICON icon);
  // Hands the icon to the caller and leaves this one empty.
  [[nodiscard]] HICON ReleaseHandle();

  // DrawIconEx stretched into Rect, DI_NORMAL.
  void Draw(TCanvas* canvas, const RECT& rect) override;
  // An .ico file at the stream's position: the entry nearest the wanted size (else the largest),
  // bitmap or PNG. The directory, every entry's place and, for bitmap entries, their headers,
  // colour tables and pixel bytes are checked against what the stream holds: a damaged file
  // raises EInvalidGraphic "Icon image is not valid" and leaves the icon as it was. The stream
  // ends up after the last entry.
  void LoadFromStream(TStream* stream) override;
  // The .ico bytes the icon was loaded from; nothing for an empty icon. ENotSupportedException
  // "Icon has no file image" for an icon that was given as a handle. EWriteError when the
  // stream takes less.
  void SaveToStream(TStream* stream) override;

private:
  TIconHandle FHandle;
  int FWidth = 0;
  int FHeight = 0;
  int FWantedWidth = 0;
  int FWantedHeight = 0;
  std::vector<uint8_t> FImage;  // the file it was loaded from

  void TakeIcon(TIconHandle icon, std::vector<uint8_t> image, int width, int height);
};
