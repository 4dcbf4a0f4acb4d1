#pragma once
// The GDI+ flat interface, loaded on demand.
//
// gdiplus.dll is no KnownDLL, so it is never imported: the first call of kpGdiplus() loads it
// from System32, resolves every function of the table below and starts GDI+ (once, safe from
// any thread). A silent run that draws nothing never loads it. kpShutdownGdiplus() stops GDI+
// and unloads it; the graphics services call it last, after every GDI+ object of theirs is gone.
//
// The table is also the seam for GDI+ answers that Wine cannot vary: a test swaps one entry for
// a recorder and puts the original back; nothing else writes it.
//
// The creating and disposing functions of images, graphics, brushes, pens, fonts, matrices,
// paths, regions, image attributes and string formats move one live-object count when they
// succeed, so a leak shows at shutdown.
//
// AlphaBlend, TransparentBlt and GradientFill are gdi32's GdiAlphaBlend, GdiTransparentBlt and
// GdiGradientFill: msimg32 is never loaded either.
#include "Platform.Exceptions.h"

#include <objidl.h>
#include <gdiplus.h>

// Functions that make a GDI+ object (the live-object count rises when they succeed).
#define PLATFORM_GDIPLUS_CREATING(X) \
  X(GdipCloneImage)                  \
  X(GdipCreateBitmapFromHBITMAP)     \
  X(GdipCreateBitmapFromScan0)       \
  X(GdipCreateBitmapFromStream)      \
  X(GdipCreateFontFromLogfontW)      \
  X(GdipCreateFromHDC)               \
  X(GdipCreateImageAttributes)       \
  X(GdipCreateLineBrushFromRectI)    \
  X(GdipCreateMatrix)                \
  X(GdipCreateMatrix2)               \
  X(GdipCreatePath)                  \
  X(GdipCreatePen1)                  \
  X(GdipCreateRegion)                \
  X(GdipCreateSolidFill)             \
  X(GdipCreateStringFormat)          \
  X(GdipCreateTexture)               \
  X(GdipCreateTexture2I)             \
  X(GdipGetImageGraphicsContext)     \
  X(GdipLoadImageFromStreamICM)

// Functions that free one (the count falls when they succeed).
#define PLATFORM_GDIPLUS_DISPOSING(X) \
  X(GdipDeleteBrush)                  \
  X(GdipDeleteFont)                   \
  X(GdipDeleteGraphics)               \
  X(GdipDeleteMatrix)                 \
  X(GdipDeletePath)                   \
  X(GdipDeletePen)                    \
  X(GdipDeleteRegion)                 \
  X(GdipDeleteStringFormat)           \
  X(GdipDisposeImage)                 \
  X(GdipDisposeImageAttributes)

#define PLATFORM_GDIPLUS_OTHERS(X)     \
  X(GdipAddPathArc)                    \
  X(GdipAddPathLine)                   \
  X(GdipAddPathRectangle)              \
  X(GdipBitmapLockBits)                \
  X(GdipBitmapUnlockBits)              \
  X(GdipClosePathFigure)               \
  X(GdipCreateHBITMAPFromBitmap)       \
  X(GdipDrawCurve2I)                   \
  X(GdipDrawEllipse)                   \
  X(GdipDrawImageRectI)                \
  X(GdipDrawImageRectRectI)            \
  X(GdipDrawLine)                      \
  X(GdipDrawLinesI)                    \
  X(GdipDrawPath)                      \
  X(GdipDrawPolygonI)                  \
  X(GdipDrawRectangle)                 \
  X(GdipDrawString)                    \
  X(GdipFillClosedCurve2I)             \
  X(GdipFillEllipse)                   \
  X(GdipFillPath)                      \
  X(GdipFillPolygonI)                  \
  X(GdipFillRectangle)                 \
  X(GdipFillRectangleI)                \
  X(GdipGetClip)                       \
  X(GdipGetDC)                         \
  X(GdipGetImageDimension)             \
  X(GdipGetImageEncoders)              \
  X(GdipGetImageEncodersSize)          \
  X(GdipGetImageHeight)                \
  X(GdipGetImagePixelFormat)           \
  X(GdipGetImageRawFormat)             \
  X(GdipGetImageWidth)                 \
  X(GdipGetInterpolationMode)          \
  X(GdipGetPixelOffsetMode)            \
  X(GdipGetVisibleClipBoundsI)         \
  X(GdipGetWorldTransform)             \
  X(GdipIsVisibleRectI)                \
  X(GdipMeasureString)                 \
  X(GdipMultiplyWorldTransform)        \
  X(GdipReleaseDC)                     \
  X(GdipSaveImageToStream)             \
  X(GdipScaleWorldTransform)           \
  X(GdipSetClipRectI)                  \
  X(GdipSetClipRegion)                 \
  X(GdipSetCompositingMode)            \
  X(GdipSetImageAttributesColorMatrix) \
  X(GdipSetInterpolationMode)          \
  X(GdipSetPenDashStyle)               \
  X(GdipSetPixelOffsetMode)            \
  X(GdipSetSmoothingMode)              \
  X(GdipSetStringFormatAlign)          \
  X(GdipSetStringFormatLineAlign)      \
  X(GdipSetTextRenderingHint)          \
  X(GdipSetWorldTransform)             \
  X(GdipStartPathFigure)               \
  X(GdipTransformMatrixPoints)         \
  X(GdipTranslateWorldTransform)

// One typed pointer per flat function, typed from the toolchain's declarations.
struct TGdiplusFunctions {
#define PLATFORM_GDIPLUS_ENTRY(Name) decltype(&Gdiplus::DllExports::Name) Name = nullptr;
  PLATFORM_GDIPLUS_CREATING(PLATFORM_GDIPLUS_ENTRY)
  PLATFORM_GDIPLUS_DISPOSING(PLATFORM_GDIPLUS_ENTRY)
  PLATFORM_GDIPLUS_OTHERS(PLATFORM_GDIPLUS_ENTRY)
#undef PLATFORM_GDIPLUS_ENTRY
};

// GDI+ could not be loaded or started.
PLATFORM_DECLARE_EXCEPTION(EGdiplusStartupError, Exception)

// The table, GDI+ loaded and started on the first call. Raises EOSError
// "LoadLibraryEx(gdiplus.dll) failed (%d): %s" when the library cannot be loaded,
// "GetProcAddress(<function>) failed (127): ..." when a function is missing, and
// EGdiplusStartupError "GdiplusStartup failed (status %d)"; a later call tries again.
TGdiplusFunctions& kpGdiplus();
// GDI+ is loaded and started.
bool kpGdiplusStarted() noexcept;
// GDI+ objects made through the table and not yet freed.
int kpGdiplusLiveObjects() noexcept;
// Shuts GDI+ down and unloads it when it was started; nothing otherwise. The next kpGdiplus()
// starts it again.
void kpShutdownGdiplus() noexcept;
