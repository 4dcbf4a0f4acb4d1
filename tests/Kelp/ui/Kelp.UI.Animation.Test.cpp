/*
 * Checks the animation manager and its animations on a fake clock. An animation is listed by Run,
 * moves on as the clock is advanced and the manager ticks, repaints its owner through Animate, and
 * leaves the list when it is finished or its owner is removed. The manager is shared by all cases,
 * so TearDown removes both owners and expects an empty list. An animation is freed by the manager
 * when it ends, unless a case turns FreeOnTerminate off to inspect it and then frees it itself.
 */
#include "Kelp.UI.Animation.h"

#include "Kelp/graphics/SamplePicture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// An owner that counts its repaints and lets a test look at the manager while it repaints.
class TAnimationOwner : public TObject, public IKelpAnimateControl {
  PLATFORM_CLASS(TAnimationOwner, TObject)
  KELP_NONCOUNTED_UNKNOWN
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override {
    return kpFindInterface<IKelpAnimateControl, IUnknown>(this, iid, obj) ? S_OK : E_NOINTERFACE;
  }
  void STDMETHODCALLTYPE Animate() override {
    // Counted before the hook runs, so the hook already sees the current repaint included.
    ++Repaints;
    if (OnAnimate)
      OnAnimate();
  }

  int Repaints = 0;
  std::function<void()> OnAnimate;
};

class KelpUIAnimation : public ::testing::Test {
protected:
  void TearDown() override {
    // The owners are members of the fixture, so no animation may still point to them when the case
    // is over.
    AnimationManager()->RemoveOwner(&Owner);
    AnimationManager()->RemoveOwner(&Other);
    EXPECT_EQ(0, AnimationManager()->Items().Count());
  }

  // One tick of the manager's timer on the fake clock, through the timer manager's own path.
  static void Tick() {
    // Due timers are looked up at the clock's present time and then run, both limited to the
    // manager's class so that other timers stay untouched.
    bool anyNewlyDue = false;
    const TClass managerClass = TKelpAnimationManager::StaticClassType();
    TKelpTimerManager::CheckDueTimers(TKelpTimerManager::GetTickCount(), anyNewlyDue, managerClass);
    TKelpTimerManager::ProcessPendingTimers(managerClass);
  }

  static bool Listed(TKelpAnimation* animation) { return AnimationManager()->Items().Contains(animation); }

  TFakeClock Clock;
  TAnimationOwner Owner;
  TAnimationOwner Other;
};

TEST_F(KelpUIAnimation, TransitionsEaseAsTheirKindSays) {
  struct TRow {
    int Kind;
    float X;
    float Expected;
  };
  // For kind 1 the middle value 0.984375 equals 1 - 0.5^6, far ahead of linear; kind 2 passes
  // through 0.5 at half time.
  const TRow rows[] = {
      {1, 0.5f, 0.984375f}, {1, 0.0f, 0.0f}, {1, 1.0f, 1.0f},
      {2, 0.5f, 0.5f},      {2, 0.0f, 0.0f}, {2, 1.0f, 1.0f},
      {0, 0.25f, 0.25f},    {7, 0.25f, 0.25f},  // any unknown kind is linear
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << row.Kind << " at " << row.X);
    EXPECT_NEAR(row.Expected, TKelpAnimationTransition::Get(row.Kind)(row.X), 1e-6);
  }
}

TEST_F(KelpUIAnimation, ProgressFollowsTheClockAndTheFinishedAnimationLeaves) {
  TKelpAnimation* animation = New<TKelpAnimation>(&Owner, 200, TKelpAnimationTransition::EaseOut);
  animation->Run();
  ASSERT_TRUE(Listed(animation));
  EXPECT_TRUE(AnimationManager()->Enabled());

  Clock.Advance(100);
  Tick();
  // Progress is the eased value, not the plain share of time: 100 of 200 ms gives 0.984375 here.
  EXPECT_NEAR(TKelpAnimationTransition::Get(TKelpAnimationTransition::EaseOut)(0.5f), animation->Progress(), 1e-6);
  EXPECT_FALSE(animation->Finished());
  EXPECT_EQ(1, Owner.Repaints);

  Clock.Advance(100);
  // The pointer must not be used after this tick.
  Tick();  // finished: removed and freed
  EXPECT_EQ(0, AnimationManager()->Items().Count());
  EXPECT_FALSE(AnimationManager()->Enabled());
  EXPECT_EQ(2, Owner.Repaints);
}

TEST_F(KelpUIAnimation, ASecondAnimationOfAnOwnerEndsTheFirstBeforeItIsListed) {
  TKelpAnimation* first = New<TKelpAnimation>(&Owner, 200, 0);
  // Keeps the object alive past its end, so that its state can be read below; the case frees it at
  // its end.
  first->SetFreeOnTerminate(false);
  first->Run();
  TKelpAnimation* otherOwners = New<TKelpAnimation>(&Other, 200, 0);
  otherOwners->Run();
  TKelpAnimation* second = New<TKelpAnimation>(&Owner, 200, 0);
  // Starts true, so only a repaint that finds the second animation unlisted can make the check
  // pass.
  bool secondListedAtFinalRepaint = true;
  Owner.OnAnimate = [&] { secondListedAtFinalRepaint = Listed(second); };

  second->Run();
  EXPECT_TRUE(first->Terminated());
  EXPECT_TRUE(first->Finished());
  EXPECT_EQ(1, Owner.Repaints);
  EXPECT_FALSE(secondListedAtFinalRepaint);
  EXPECT_TRUE(Listed(second));
  EXPECT_TRUE(Listed(otherOwners));  // another owner's animation runs on

  TKelpAnimation* found = nullptr;
  ASSERT_TRUE(AnimationManager()->Find(&Owner, found));
  EXPECT_EQ(second, found);
  // The hook refers to locals of this case and must be gone before TearDown removes the owner,
  // which may repaint it.
  Owner.OnAnimate = nullptr;
  kpFree(first);
}

TEST_F(KelpUIAnimation, RemoveOwnerEndsItsAnimationsAndTheTimerStopsWhenNoneIsLeft) {
  TKelpAnimation* kept = New<TKelpAnimation>(&Owner, 200, 0);
  kept->SetFreeOnTerminate(false);  // stays listed once terminated: the search must still end
  kept->Run();
  New<TKelpAnimation>(&Other, 200, 0)->Run();
  RECT r{0, 0, 4, 4};
  TOwned<TKelpDib> target = MakeOwned<TKelpDib>(r);

  // The kept animation is terminated but stays in the list until a tick; Draw already treats its
  // owner as having none.
  AnimationManager()->RemoveOwner(&Owner);
  EXPECT_TRUE(kept->Terminated());
  EXPECT_FALSE(AnimationManager()->Draw(&Owner, target->GetCanvas(), r));
  EXPECT_TRUE(AnimationManager()->Draw(&Other, target->GetCanvas(), r));
  EXPECT_TRUE(AnimationManager()->Enabled());

  AnimationManager()->RemoveOwner(&Other);
  EXPECT_FALSE(AnimationManager()->Draw(&Other, target->GetCanvas(), r));
  // One millisecond is far short of the 200 ms duration, so it is the termination and not the
  // elapsed time that removes it.
  Clock.Advance(1);
  Tick();  // the terminated, finished animation leaves on the next tick
  EXPECT_EQ(0, AnimationManager()->Items().Count());
  EXPECT_FALSE(AnimationManager()->Enabled());
  kpFree(kept);
}

TEST_F(KelpUIAnimation, ABitmapAnimationWithEmptyFramesIsTerminatedByRun) {
  // The rectangle has equal edges and so no area; the duration is left to its default.
  TKelpBitmapAnimation* animation = New<TKelpBitmapAnimation>(&Owner, RECT{5, 5, 5, 5}, New<TKelpAnimatorFadeIn>());
  animation->SetFreeOnTerminate(false);
  EXPECT_EQ(TKelpBitmapAnimation::DefaultDuration, animation->Duration());
  EXPECT_EQ(200, animation->Duration());
  animation->Run();
  EXPECT_TRUE(animation->Terminated());
  EXPECT_FALSE(Listed(animation));
  kpFree(animation);
}

TKelpPixel32 Flat(uint8_t b, uint8_t g, uint8_t r) { return TKelpPixel32{b, g, r, 255}; }

void Fill(TKelpDib* dib, TKelpPixel32 pixel) {
  for (int i = 0; i < dib->Count(); ++i)
    dib->Pixels()[i] = pixel;
}

// What GdiAlphaBlend makes of Top at constant alpha Alpha over an opaque Bottom, per channel.
uint8_t Blended(uint8_t bottom, uint8_t top, int alpha) {
  // Example: top 10 over bottom 200 at alpha 127 is 4.98 + 100.39, rounded to 105.
  return static_cast<uint8_t>(std::lround(top * alpha / 255.0 + bottom * (255 - alpha) / 255.0));
}

TEST_F(KelpUIAnimation, ACrossFadeBlendsTheSecondPictureOverTheFirstAtItsProgress) {
  const TKelpPixel32 oldLook = Flat(200, 40, 10);
  const TKelpPixel32 newLook = Flat(10, 220, 90);
  struct TRow {
    const char* Name;
    TKelpFramesAnimator* Animator;
    TKelpPixel32 Bottom;
    TKelpPixel32 Top;
  };
  // At half time both blend at alpha 127: the fade-in lays the new look over the old one, the
  // fade-out swaps the frames and lets the old look fade from above the new one.
  const TRow rows[] = {
      {"fade-in", New<TKelpAnimatorFadeIn>(), oldLook, newLook},
      {"fade-out", New<TKelpAnimatorFadeOut>(), newLook, oldLook},
  };
  const RECT r{0, 0, 8, 6};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TKelpBitmapAnimation* animation = New<TKelpBitmapAnimation>(&Owner, r, row.Animator, 200);
    // Both frames are filled before Run, which ends a bitmap animation whose frames are empty.
    Fill(animation->PrepareFrame1(), oldLook);
    Fill(animation->PrepareFrame2(), newLook);
    animation->Run();
    // Half of the 200 ms. No tick follows, so the drawing itself has to go by the clock.
    Clock.Advance(100);
    TOwned<TKelpDib> target = MakeOwned<TKelpDib>(r);
    ASSERT_TRUE(AnimationManager()->Draw(&Owner, target->GetCanvas(), r));
    // Finishes pending GDI drawing before the pixels are read directly.
    GdiFlush();
    EXPECT_NEAR(0.5f, animation->Progress(), 1e-6);
    // Row 3, column 4 of a picture 8 pixels wide; any pixel would do, as both frames are flat.
    const TKelpPixel32 pixel = target->Pixels()[3 * 8 + 4];
    // A difference of 1 is allowed for the rounding of the blend.
    EXPECT_NEAR(Blended(row.Bottom.B, row.Top.B, 127), pixel.B, 1);
    EXPECT_NEAR(Blended(row.Bottom.G, row.Top.G, 127), pixel.G, 1);
    EXPECT_NEAR(Blended(row.Bottom.R, row.Top.R, 127), pixel.R, 1);
    EXPECT_EQ(255, pixel.A);
    if (row.Animator->NeedSwapFrames())
      WriteSamplePicture(target.get(), L"KelpUIAnimation.CrossFade.png");
    // Ends this row's animation, so the next row starts with none for the owner.
    AnimationManager()->RemoveOwner(&Owner);
  }
}

TEST_F(KelpUIAnimation, ARestartedAnimationKeepsTheTimeItHasRun) {
  TKelpAnimation* animation = New<TKelpAnimation>(&Owner, 200, 0);
  animation->SetFreeOnTerminate(false);
  animation->Run();
  Clock.Advance(50);
  // Takes in the first 50 ms, a quarter of the duration, before the pause.
  animation->UpdateProgress();
  Clock.Advance(1000);  // the restart keeps the 50 ms it had run, whatever time passed since
  animation->DoRun();
  animation->UpdateProgress();
  // Had the pause counted, 1050 ms would have passed, well beyond the 200 ms; 50 of 200 gives 0.25
  // with the linear kind 0.
  EXPECT_NEAR(0.25f, animation->Progress(), 1e-6);
  animation->Terminate();
  kpFree(animation);
}

}  // namespace
