#pragma once
// A host for windowless elements that is no component: client and screen coordinates are the
// same, the DPI is what the case sets, and it notes what its elements ask it to repaint.
#include "Kelp.UI.Controls.Base.h"

#include <utility>
#include <vector>

// THost is the host interface the elements take: IKelpControl or one that extends it.
template <class THost = IKelpControl>
class TRecordingHostOf : public THost {
public:
  virtual ~TRecordingHostOf() = default;  // the host kinds of the tests derive from it

  int Dpi = 96;
  std::vector<RECT> Invalidated;

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(-1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(-1); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpControl, THost>(this, iid, obj) ? S_OK : E_NOINTERFACE;
  }
  int STDMETHODCALLTYPE GetCurrentDpi() override { return Dpi; }
  TFont* STDMETHODCALLTYPE GetFont() override { return nullptr; }
  bool STDMETHODCALLTYPE GetEnabled() override { return true; }
  void STDMETHODCALLTYPE InvalidateRect(const RECT& rect) override { Invalidated.push_back(rect); }
  void STDMETHODCALLTYPE Update() override {}
  POINT STDMETHODCALLTYPE ClientToScreen(const POINT& point) override { return point; }
  POINT STDMETHODCALLTYPE ScreenToClient(const POINT& point) override { return point; }
  // No control, of whichever class THost names its control.
  decltype(std::declval<THost&>().GetControl()) STDMETHODCALLTYPE GetControl() override { return nullptr; }
};

using TRecordingHost = TRecordingHostOf<>;
