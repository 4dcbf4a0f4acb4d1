/*
 * Drives timed, eased transitions that controls paint themselves. Running an animation stamps its
 * start and finish ticks and lists it with one shared manager, whose timer recomputes progress
 * from the clock and asks the owner to repaint; the owner's paint code then comes back through the
 * manager's Draw, which finds the animation and lets it render. Progress depends on ticks, not on
 * how often the timer fires, so late or extra calls do not change the speed. A repaint can
 * terminate and even free the animation being stepped, so flags are set before such calls and the
 * list is checked again after them.
 */
#include "Kelp.UI.Animation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

bool GUIAnimationEnabled = true;
TKelpAnimationManager* GAnimationManager = nullptr;

float LinearTransition(float x) { return x; }

// The even power turns the negative base positive: x = 0 gives 1 - 1 = 0, x = 0.5 gives 1 -
// 0.015625 = 0.984, x = 1 gives 1.
float EaseOutTransition(float x) { return static_cast<float>(1.0 - std::pow(static_cast<double>(x) - 1.0, 6)); }

float SCurveTransition(float x) {
  // The ends in single precision, the curve itself in double: S(0) is then 0 only up to the
  // rounding of tanh(3) to a float.
  const float tanh3 = std::tanh(3.0f);
  const float tanhMinus3 = std::tanh(-3.0f);
  // At x = 0.5 the first tanh is 0, which leaves tanh(3) / (2 tanh(3)) = 0.5. UpdateProgress
  // clamps any rounding beyond 0..1 at the ends.
  return static_cast<float>((std::tanh(6.0 * x - 3.0) - tanhMinus3) / (2.0f * tanh3));
}

}  // namespace

bool kpUIAnimationEnabled() noexcept { return GUIAnimationEnabled; }

void kpSetUIAnimationEnabled(bool value) noexcept { GUIAnimationEnabled = value; }

TKelpAnimationTransitionProc TKelpAnimationTransition::Get(int kind) noexcept {
  switch (kind) {
    case EaseOut:
      return &EaseOutTransition;
    case SCurve:
      return &SCurveTransition;
    default:
      return &LinearTransition;
  }
}

// ---- TKelpAnimation ---------------------------------------------------------------------------

TKelpAnimation::TKelpAnimation(IKelpAnimateControl* owner, int duration, int transitionKind)
    : FOwner(owner), FDuration(duration), FTransition(TKelpAnimationTransition::Get(transitionKind)) {}

void TKelpAnimation::BeforeDestruction() {
  // Tests the pointer instead of calling AnimationManager(), which would make a manager just to
  // remove something from it.
  if (GAnimationManager != nullptr)
    GAnimationManager->Remove(this);
  inherited::BeforeDestruction();
}

void TKelpAnimation::Run() {
  if (CanRun()) {
    // The clock must be set before the timer can reach the animation: with FFinishTick still 0,
    // UpdateProgress would count it as finished at once.
    DoRun();
    AnimationManager()->Add(this);
  } else {
    // May free this object, so no member may be touched afterwards.
    Terminate();
  }
}

void TKelpAnimation::SetFinished(bool value) {
  if (value == FFinished)
    return;
  FCurrentTick = FFinishTick;
  FFinished = value;
  if (!value) {
    // FFinished is already false here, so the zero is what makes DoRun start afresh. With the old
    // tick kept, a 200 ms animation would resume with all 200 ms elapsed and finish immediately.
    FCurrentTick = 0;
    DoRun();
  }
  Animate();
}

void TKelpAnimation::Terminate() {
  if (FTerminated)
    return;
  // Set before the repaint below: Find then skips this animation, so the owner paints its normal
  // final state, and a nested Terminate returns without freeing twice.
  FTerminated = true;
  // Does nothing when the animation ran out by itself; its last tick has already repainted the
  // owner at progress 1.
  SetFinished(true);
  if (FFreeOnTerminate)
    kpFree(this);
}

void TKelpAnimation::UpdateProgress() {
  FCurrentTick = std::min(TKelpTimerManager::GetTickCount(), FFinishTick);
  // An early finish through SetFinished sticks, whatever the clock says. A duration of 0 also ends
  // here, so the division below never has a zero divisor.
  FFinished = FFinished || FCurrentTick >= FFinishTick;
  if (FFinished) {
    FProgress = 1.0f;
    return;
  }
  // Started at 1000 with 200 ms, tick 1050 gives 50 / 200 = 0.25; ease-out turns that into 0.82.
  const double linear = static_cast<double>(FCurrentTick - FStartTick) / static_cast<double>(FFinishTick - FStartTick);
  FProgress = std::clamp(FTransition(static_cast<float>(linear)), 0.0f, 1.0f);
}

void TKelpAnimation::Animate() {
  UpdateProgress();
  if (FOwner != nullptr)
    FOwner->Animate();
}

void TKelpAnimation::DoRun() {
  const int64_t now = TKelpTimerManager::GetTickCount();
  if (FCurrentTick == 0 || FFinished) {
    FStartTick = now;
  } else {
    // Resuming moves the start so that the time already run still counts: started at 1000, last
    // updated at 1050 and run again at 1500, a 200 ms animation gets start 1450 and finish 1650.
    const int64_t elapsed = FCurrentTick - FStartTick;
    FStartTick = now - elapsed;
    FCurrentTick = now;
  }
  FFinishTick = FStartTick + FDuration;
  FTerminated = false;
  FFinished = false;
}

// Tags play no part here, so by default a new animation ends the owner's others even when their
// tags differ.
bool TKelpAnimation::IsCompatible(TKelpAnimation* other) { return other->Owner() != FOwner; }

bool TKelpAnimation::CanRun() { return true; }

void TKelpAnimation::Draw(TCanvas* /*canvas*/, const RECT& /*r*/) {}

// ---- TKelpAnimationManager --------------------------------------------------------------------

TKelpAnimationManager::TKelpAnimationManager() {
  Stop();
  SetHighResolution(true);
  SetInterval(1);
}

void TKelpAnimationManager::BeforeDestruction() {
  // The owners are gone by now (every control removes its animations when it goes), so nobody is
  // asked to repaint.
  while (Items().Count() > 0) {
    // Removed before it is freed, so the count falls in each round even for an animation that does
    // not free itself, which is left to its holder.
    TKelpAnimation* animation = Items().GetItem(Items().Count() - 1);
    Remove(animation);
    if (animation->FreeOnTerminate())
      kpFree(animation);
  }
  inherited::BeforeDestruction();
}

bool TKelpAnimationManager::Find(IKelpAnimateControl* owner, TKelpAnimation*& animation, void* tag) const {
  for (int i = Items().Count() - 1; i >= 0; --i) {
    TKelpAnimation* candidate = Items().GetItem(i);
    if (candidate->Owner() == owner && candidate->Tag() == tag && !candidate->Terminated()) {
      animation = candidate;
      return true;
    }
  }
  animation = nullptr;
  return false;
}

bool TKelpAnimationManager::Draw(IKelpAnimateControl* owner, TCanvas* canvas, const RECT& r, void* tag) {
  TKelpAnimation* animation;
  if (!Find(owner, animation, tag))
    return false;
  // Brings a repaint between two timer ticks up to date. Calling Animate here instead would ask
  // the owner to repaint from within its own painting.
  animation->UpdateProgress();
  animation->Draw(canvas, r);
  return true;
}

// Terminating an unfinished animation still calls the owner's Animate, so the object must be able
// to answer it when it calls this.
void TKelpAnimationManager::RemoveOwner(TObject* object) {
  IKelpAnimateControl* owner = kpSupports<IKelpAnimateControl>(object);
  if (owner == nullptr)
    return;
  TKelpAnimation* animation;
  // Find skips terminated animations, so this ends also for those that do not free themselves.
  while (Find(owner, animation, nullptr))
    animation->Terminate();
}

bool TKelpAnimationManager::CanAdd(TKelpAnimation* const& item) {
  for (int i = Items().Count() - 1; i >= 0; --i) {
    // Terminate repaints the owner, which can take further animations off the list, so the index
    // may by now lie past its end.
    if (i >= Items().Count())
      continue;
    TKelpAnimation* listed = Items().GetItem(i);
    if (!listed->IsCompatible(item))
      listed->Terminate();
  }
  return true;
}

void TKelpAnimationManager::TimerObject(TKelpAnimation* const& item) {
  // The parameter is a reference; the copy keeps its value whatever happens to the list during
  // Animate and Remove.
  TKelpAnimation* animation = item;
  animation->Animate();
  // The owner's repaint may have ended the animation already.
  if (Items().IndexOf(animation, FromBeginning) < 0)
    return;
  if (animation->Finished()) {
    // Removed explicitly because Terminate alone would leave an animation that does not free
    // itself on the list. Terminate comes last, as it may free the object.
    Remove(animation);
    animation->Terminate();
  }
}

TKelpAnimationManager* AnimationManager() {
  if (GAnimationManager == nullptr)
    GAnimationManager = New<TKelpAnimationManager>();
  return GAnimationManager;
}

bool kpAnimationManagerExists() noexcept { return GAnimationManager != nullptr; }

void kpFreeAnimationManager() noexcept {
  // Still reachable while it frees what it lists: their destructors ask it to let them go.
  kpFree(GAnimationManager);
  GAnimationManager = nullptr;
}

// ---- Frame animators --------------------------------------------------------------------------

void TKelpAnimatorFadeIn::Calculate(float progress, SIZE /*frameSize*/, const RECT& r, RECT& r1, RECT& r2,
                                    uint8_t& alpha1, uint8_t& alpha2) {
  r1 = r;
  r2 = r;
  alpha1 = 255;
  // The cast truncates: progress 0.5 gives 127.5, hence 127.
  alpha2 = static_cast<uint8_t>(std::clamp(progress, 0.0f, 1.0f) * 255.0f);
}

void TKelpAnimatorFadeOut::Calculate(float progress, SIZE frameSize, const RECT& r, RECT& r1, RECT& r2,
                                     uint8_t& alpha1, uint8_t& alpha2) {
  // Frame 2 is the starting picture after the swap in DoRun. At progress 0.25 it still covers
  // frame 1 with alpha 191, and at 1 it is gone.
  TKelpAnimatorFadeIn::Calculate(1.0f - progress, frameSize, r, r1, r2, alpha1, alpha2);
}

TKelpFrameBasedAnimation::TKelpFrameBasedAnimation(IKelpAnimateControl* owner, int duration,
                                                   TKelpFramesAnimator* animator, int transitionKind)
    : TKelpAnimation(owner, duration, transitionKind), FAnimator(animator) {}

// ---- TKelpBitmapAnimation ---------------------------------------------------------------------

TKelpBitmapAnimation::TKelpBitmapAnimation(IKelpAnimateControl* owner, const RECT& r, TKelpFramesAnimator* animator,
                                           int duration, int transitionKind)
    : TKelpFrameBasedAnimation(owner, duration < 0 ? DefaultDuration : duration, animator, transitionKind),
      FFrame1(MakeOwned<TKelpDib>(r)),
      FFrame2(MakeOwned<TKelpDib>(r)) {}

TKelpDib* TKelpBitmapAnimation::PrepareFrame1() {
  FFrame1->Reset();
  return FFrame1.get();
}

TKelpDib* TKelpBitmapAnimation::PrepareFrame2() {
  FFrame2->Reset();
  return FFrame2.get();
}

namespace {

void BuildFrame(TKelpDib* frame, const TKelpBitmapAnimation::TDrawProc& drawProc) {
  // The drawing procedure is not called for an empty frame; CanRun then refuses the animation and
  // Run terminates it.
  if (frame->IsEmpty())
    return;
  frame->Reset();
  drawProc(frame->GetCanvas(), frame->GetClientRect());
}

}  // namespace

void TKelpBitmapAnimation::BuildFrame1(const TDrawProc& drawProc) { BuildFrame(FFrame1.get(), drawProc); }

void TKelpBitmapAnimation::BuildFrame2(const TDrawProc& drawProc) { BuildFrame(FFrame2.get(), drawProc); }

void TKelpBitmapAnimation::DoRun() {
  // Both frames must be built before Run: after the swap, Frame1 returns what BuildFrame2 drew.
  if (Animator()->NeedSwapFrames())
    std::swap(FFrame1, FFrame2);
  inherited::DoRun();
}

bool TKelpBitmapAnimation::CanRun() { return !FFrame1->IsEmpty() && !FFrame2->IsEmpty(); }

void TKelpBitmapAnimation::Draw(TCanvas* canvas, const RECT& r) {
  TKelpClippedDraw clip(canvas, r);
  if (!clip.Active())
    return;
  RECT r1;
  RECT r2;
  uint8_t alpha1;
  uint8_t alpha2;
  Animator()->Calculate(Progress(), FFrame1->GetSize(), r, r1, r2, alpha1, alpha2);
  FFrame1->DrawBlend(canvas, r1, alpha1, false);
  FFrame2->DrawBlend(canvas, r2, alpha2, false);
}
