#pragma once
// Animations of controls: an owner (IKelpAnimateControl) repaints on every step of an eased
// progress, and its paint code draws the running animation through the manager.
//
// Lifecycle of one animation, main thread only:
//   TKelpBitmapAnimation* a = New<TKelpBitmapAnimation>(owner, rect, New<TKelpAnimatorFadeOut>());
//   a->BuildFrame1(...); ...; a->BuildFrame2(...);
//   a->Run();   listed by AnimationManager() (or terminated at once when it cannot run)
// The manager's 1 ms timer then calls Animate (progress update, owner repaint) from the last
// listed animation to the first; a finished one is removed and terminated, and frees itself
// (FreeOnTerminate, True after construction). Running a second animation for an owner terminates
// the first, which repaints its final state. A control that goes away calls RemoveOwner.
//
// The manager is made on first use and freed by kpStopUIServices (Kelp.UI.Services.h). Time is
// the timer manager's clock (TKelpTimerManager::GetTickCount), so tests step a fake clock.
#include "Kelp.Classes.h"
#include "Kelp.Graphics.h"
#include "Kelp.Timers.h"

#include <cstdint>
#include <functional>

// The owner of animations: Animate repaints it now, and its paint code draws through
// AnimationManager()->Draw.
struct IKelpAnimateControl : public IPlatformUnknown {
  virtual void STDMETHODCALLTYPE Animate() = 0;
protected:
  ~IKelpAnimateControl() = default;
};
PLATFORM_INTERFACE_GUID(IKelpAnimateControl, 0x49F437A3, 0xB40C, 0x4463, 0x81, 0xE3, 0x9F, 0x44, 0x62, 0xD9, 0x56, 0xFD)

// Easing: linear progress 0..1 to eased progress.
using TKelpAnimationTransitionProc = float (*)(float x);

// The library's switch for hover fades and other UI animations: on, and nothing in the installer
// turns it off.
bool kpUIAnimationEnabled() noexcept;
void kpSetUIAnimationEnabled(bool value) noexcept;

class TKelpAnimation : public TKelpUnknownObject {
  PLATFORM_CLASS(TKelpAnimation, TKelpUnknownObject)
public:
  // Owner and Duration (ms) stored; Transition from TransitionKind (TKelpAnimationTransition).
  TKelpAnimation(IKelpAnimateControl* owner, int duration, int transitionKind);
  // Leaves the manager's list when the manager exists.
  void BeforeDestruction() override;

  // --- Properties ---
  IKelpAnimateControl* Owner() const noexcept { return FOwner; }
  // The tick of the last progress update; 0 before the first.
  int64_t CurrentTick() const noexcept { return FCurrentTick; }
  bool Finished() const noexcept { return FFinished; }
  int64_t FinishTick() const noexcept { return FFinishTick; }
  // Eased progress 0..1.
  float Progress() const noexcept { return FProgress; }
  int64_t StartTick() const noexcept { return FStartTick; }
  // Tells several animations of one owner apart in Find and Draw.
  void* Tag() const noexcept { return FTag; }
  void SetTag(void* value) noexcept { FTag = value; }
  bool Terminated() const noexcept { return FTerminated; }
  int Duration() const noexcept { return FDuration; }
  bool FreeOnTerminate() const noexcept { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool value) noexcept { FFreeOnTerminate = value; }
  TKelpAnimationTransitionProc Transition() const noexcept { return FTransition; }

  // --- Operations ---
  // When CanRun: DoRun and the manager lists it. Otherwise Terminate at once (which frees it when
  // FreeOnTerminate: the caller's pointer is then gone).
  void Run();
  // Nothing for the current value. CurrentTick := FinishTick; False restarts the clock; then
  // Animate.
  void SetFinished(bool value);
  // Once only: Terminated, SetFinished(True) (the owner repaints its final state), then it frees
  // itself when FreeOnTerminate.
  void Terminate();
  // CurrentTick := min(now, FinishTick); Finished once it is reached; Progress := 1 when
  // finished, else the eased share of the time gone, within 0..1.
  void UpdateProgress();

  // --- Overridables ---
  // UpdateProgress, then Owner.Animate.
  virtual void Animate();
  // Starts the clock, or restarts a running animation keeping the time it has run.
  virtual void DoRun();
  // Whether it may run beside Other: only animations of other owners.
  virtual bool IsCompatible(TKelpAnimation* other);
  virtual bool CanRun();
  // Draws the animation's current picture into R; nothing here.
  virtual void Draw(TCanvas* canvas, const RECT& r);

private:
  IKelpAnimateControl* FOwner;
  int64_t FCurrentTick = 0;
  bool FFinished = false;
  int64_t FFinishTick = 0;
  float FProgress = 0;
  int64_t FStartTick = 0;
  void* FTag = nullptr;
  bool FTerminated = false;
  int FDuration;
  bool FFreeOnTerminate = true;
  TKelpAnimationTransitionProc FTransition;
};

// The easing functions; class operations only.
class TKelpAnimationTransition {
public:
  TKelpAnimationTransition() = delete;
  static constexpr int EaseOut = 1;
  static constexpr int SCurve = 2;
  // 1: ease-out 1 - (x - 1)^6; 2: the S-curve (tanh(6x - 3) - tanh(-3)) / (2 tanh(3)); any
  // other kind: linear.
  static TKelpAnimationTransitionProc Get(int kind) noexcept;
};

class TKelpAnimationManager : public TKelpTimerListOf<TKelpAnimation*> {
  PLATFORM_CLASS(TKelpAnimationManager, TKelpTimerListOf<TKelpAnimation*>)
public:
  // A high-resolution timer of 1 ms, running only while animations are listed.
  TKelpAnimationManager();
  // Frees what is still listed and owns itself, without repainting any owner.
  void BeforeDestruction() override;

  // The most recently listed animation of Owner and Tag that is not terminated; False and null
  // when there is none.
  bool Find(IKelpAnimateControl* owner, TKelpAnimation*& animation, void* tag = nullptr) const;
  // When Find succeeds: its progress updated and its Draw(Canvas, R); True. False otherwise, and
  // the caller paints normally.
  bool Draw(IKelpAnimateControl* owner, TCanvas* canvas, const RECT& r, void* tag = nullptr);
  // When Object is an IKelpAnimateControl: terminates every animation of it (of any tag that
  // its animations were found by: the library's controls use none).
  void RemoveOwner(TObject* object);

protected:
  // Terminates, from the last to the first, every listed animation that is not compatible with
  // Item; always True.
  bool CanAdd(TKelpAnimation* const& item) override;
  // Animate; a finished animation is removed and terminated.
  void TimerObject(TKelpAnimation* const& item) override;
};

// The process-wide manager, made on first use (main thread).
TKelpAnimationManager* AnimationManager();
// Whether it exists, without making it.
bool kpAnimationManagerExists() noexcept;
// Frees it; inside kpStopUIServices. Never raises.
void kpFreeAnimationManager() noexcept;

// ---- Frame animators ----------------------------------------------------------------------

// Where and how opaque the two frames of a cross-fade are drawn at a progress.
class TKelpFramesAnimator : public TObject {
  PLATFORM_CLASS(TKelpFramesAnimator, TObject)
public:
  virtual void Calculate(float progress, SIZE frameSize, const RECT& r, RECT& r1, RECT& r2, uint8_t& alpha1,
                         uint8_t& alpha2) = 0;
  // Whether the frames change places when the animation starts.
  virtual bool NeedSwapFrames() { return false; }
};

// Frame 1 opaque in R, frame 2 over it with alpha Trunc(Progress x 255).
class TKelpAnimatorFadeIn : public TKelpFramesAnimator {
  PLATFORM_CLASS(TKelpAnimatorFadeIn, TKelpFramesAnimator)
public:
  void Calculate(float progress, SIZE frameSize, const RECT& r, RECT& r1, RECT& r2, uint8_t& alpha1,
                 uint8_t& alpha2) override;
};

// The fade-in with 1 - Progress over swapped frames: the covering picture fades away.
class TKelpAnimatorFadeOut : public TKelpAnimatorFadeIn {
  PLATFORM_CLASS(TKelpAnimatorFadeOut, TKelpAnimatorFadeIn)
public:
  void Calculate(float progress, SIZE frameSize, const RECT& r, RECT& r1, RECT& r2, uint8_t& alpha1,
                 uint8_t& alpha2) override;
  bool NeedSwapFrames() override { return true; }
};

class TKelpFrameBasedAnimation : public TKelpAnimation {
  PLATFORM_CLASS(TKelpFrameBasedAnimation, TKelpAnimation)
public:
  // Takes Animator (freed with the animation).
  TKelpFrameBasedAnimation(IKelpAnimateControl* owner, int duration, TKelpFramesAnimator* animator,
                           int transitionKind);

  TKelpFramesAnimator* Animator() const noexcept { return FAnimator.get(); }

private:
  TOwned<TKelpFramesAnimator> FAnimator;
};

// A cross-fade between two pictures of R's size, pre-rendered into two DIBs.
class TKelpBitmapAnimation : public TKelpFrameBasedAnimation {
  PLATFORM_CLASS(TKelpBitmapAnimation, TKelpFrameBasedAnimation)
public:
  // The library's duration of a cross-fade, for a negative Duration.
  static constexpr int DefaultDuration = 200;
  // Frame1 and Frame2 of R's size (empty for an empty R). ENotEnoughGraphicResources when a
  // DIB cannot be made.
  TKelpBitmapAnimation(IKelpAnimateControl* owner, const RECT& r, TKelpFramesAnimator* animator, int duration = -1,
                       int transitionKind = 0);

  TKelpDib* Frame1() const noexcept { return FFrame1.get(); }
  TKelpDib* Frame2() const noexcept { return FFrame2.get(); }

  using TDrawProc = std::function<void(TCanvas* canvas, const RECT& r)>;
  // The frame cleared, for the caller to draw into.
  TKelpDib* PrepareFrame1();
  TKelpDib* PrepareFrame2();
  // Unless the frame is empty: cleared, then DrawProc with its canvas and (0, 0, width, height).
  void BuildFrame1(const TDrawProc& drawProc);
  void BuildFrame2(const TDrawProc& drawProc);

  // The frames swapped first when the animator asks for it.
  void DoRun() override;
  // Both frames hold pixels.
  bool CanRun() override;
  // Clipped to R (nothing when R is clipped away): frame 1, then frame 2, each blended into the
  // animator's rectangle with its alpha, without smoothing.
  void Draw(TCanvas* canvas, const RECT& r) override;

private:
  TOwned<TKelpDib> FFrame1;
  TOwned<TKelpDib> FFrame2;
};
