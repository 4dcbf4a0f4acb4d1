/*
 * Runs the image list against real bitmaps and the native list behind it. Strip supplies the
 * pictures and TChangeCounter the listener, so the tests can tell how often a change is reported
 * as well as what it leaves in the list. The native functions, reached through kpImageListApi,
 * serve as the second opinion where the handle itself matters. A further theme is what survives: a
 * shared handle after its list is freed, and the old pictures after a failed read.
 */
#include "Platform.ImageList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A 32-bit bitmap of Count pictures of Size x Size, each filled with its own colour.
TOwned<TBitmap> Strip(int size, int count) {
  // The pictures lie side by side, so a list of the same width can cut them apart again. With size
  // 16, picture 1 covers x from 16 up to 32 and has the colour 0x305090.
  TOwned<TBitmap> bitmap = MakeOwned<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(size * count, size);
  for (int i = 0; i < count; ++i) {
    bitmap->Canvas()->Brush()->SetColor(static_cast<TColor>(0x204080 + i * 0x101010));
    bitmap->Canvas()->FillRect(RECT{i * size, 0, (i + 1) * size, size});
  }
  return bitmap;
}

struct TChangeCounter {
  int Calls = 0;
  TObject* LastSender = nullptr;
  void Changed(TObject* sender) {
    ++Calls;
    LastSender = sender;
  }
};

TEST(PlatformImageList, ChangesInsideAnUpdateReachEveryListenerOnceAtTheOutermostEnd) {
  TOwned<TImageList> list = MakeOwned<TImageList>();
  TChangeCounter onChange;
  TChangeCounter first;
  TChangeCounter second;
  list->OnChange = TNotifyEvent::Bind<&TChangeCounter::Changed>(&onChange);
  TChangeLink firstLink;
  firstLink.OnChange = TNotifyEvent::Bind<&TChangeCounter::Changed>(&first);
  TOwned<TChangeLink> secondLink = MakeOwned<TChangeLink>();
  secondLink->OnChange = TNotifyEvent::Bind<&TChangeCounter::Changed>(&second);
  list->RegisterChanges(&firstLink);
  list->RegisterChanges(&firstLink);  // once, however often
  list->RegisterChanges(secondLink.get());

  // Updates nest. The inner EndUpdate only steps back one level and stays silent; the outer one
  // reports the add, the colour and the delete as a single change.
  list->BeginUpdate();
  list->BeginUpdate();
  list->Add(Strip(16, 2).get(), nullptr);
  list->SetBkColor(clWhite);
  list->Delete(0);
  list->EndUpdate();
  EXPECT_EQ(0, onChange.Calls);
  list->EndUpdate();
  EXPECT_EQ(1, onChange.Calls);
  EXPECT_EQ(1, first.Calls);
  EXPECT_EQ(1, second.Calls);
  EXPECT_EQ(list.get(), first.LastSender);
  EXPECT_EQ(1, list->Count());

  secondLink.reset();  // a link that goes unregisters itself
  // Outside an update a change is reported at once, so the two remaining listeners go from 1 to 2.
  list->Clear();
  EXPECT_EQ(2, onChange.Calls);
  EXPECT_EQ(2, first.Calls);
  EXPECT_EQ(1, second.Calls);
  EXPECT_EQ(0, list->Count());

  // firstLink outlives the list here, so a sender left in it would point at freed memory.
  list.reset();  // freeing the list tells nobody and leaves the link without a sender
  EXPECT_EQ(nullptr, firstLink.Sender());
  EXPECT_EQ(2, first.Calls);
}

TEST(PlatformImageList, AListThatSharesItsImagesLeavesTheHandleUsableWhenFreed) {
  TImageListFunctions& api = kpImageListApi();
  HIMAGELIST shared = api.ImageList_Create(24, 20, ILC_COLOR32, 2, 2);
  ASSERT_NE(nullptr, shared);
  TOwned<TBitmap> strip = Strip(24, 3);
  // ImageList_Add takes the number of pictures from the bitmap's width, 72 / 24 = 3, and returns
  // the index of the first one.
  ASSERT_EQ(0, api.ImageList_Add(shared, strip->Handle(), nullptr));

  TImageList* list = New<TImageList>();
  // With shared images the handle still belongs to whoever made it. That is why the test destroys
  // it at the end, after the list has gone.
  list->SetShareImages(true);
  list->SetHandle(shared);
  EXPECT_EQ(24, list->Width());
  EXPECT_EQ(20, list->Height());
  EXPECT_EQ(3, list->Count());
  kpFree(list);

  EXPECT_EQ(3, api.ImageList_GetImageCount(shared));
  api.ImageList_Destroy(shared);
}

TEST(PlatformImageList, ItsDataReadsBackAsTheSameList) {
  TOwned<TImageList> list = MakeOwned<TImageList>();
  // Depth and size come before the pictures, because changing either one empties the list.
  list->SetColorDepth(cd32Bit);
  list->SetSize(16, 12);
  list->Add(Strip(16, 3).get(), nullptr);
  TMemoryStream stream;
  list->WriteData(&stream);
  const int64_t written = stream.Size();
  ASSERT_GT(written, 0);

  stream.SetPosition(0);
  TOwned<TImageList> copy = MakeOwned<TImageList>();
  TChangeCounter changes;
  copy->OnChange = TNotifyEvent::Bind<&TChangeCounter::Changed>(&changes);
  copy->ReadData(&stream);
  EXPECT_EQ(3, copy->Count());
  EXPECT_EQ(16, copy->Width());
  EXPECT_EQ(12, copy->Height());
  // Reading stops exactly where writing ended, so data that follows in the same stream would stay
  // readable.
  EXPECT_EQ(written, stream.Position());
  EXPECT_EQ(1, changes.Calls);
}

TEST(PlatformImageList, BadIndexesAndBadDataRaise) {
  TOwned<TImageList> list = MakeOwned<TImageList>();
  list->Add(Strip(16, 2).get(), nullptr);
  // Two pictures make 0 and 1 the valid indexes; -1 and 2 are the nearest ones outside.
  EXPECT_THROW_MSG(list->Delete(-1), EInvalidOperation, L"Invalid image list index -1");
  EXPECT_THROW_MSG(list->Delete(2), EInvalidOperation, L"Invalid image list index 2");
  TIcon icon;
  EXPECT_THROW_MSG(list->GetIcon(5, &icon), EInvalidOperation, L"Invalid image list index 5");
  EXPECT_THROW_MSG(list->SetSize(0, 16), EInvalidOperation, L"Invalid image size 0");

  TMemoryStream garbage;
  // The 24 characters go in without the terminating null.
  garbage.WriteBuffer("not an image list at all", 24);
  garbage.SetPosition(0);
  EXPECT_THROW_MSG(list->ReadData(&garbage), EReadError, L"Failed to read ImageList data from stream");
  EXPECT_EQ(2, list->Count());  // the list it had stays
}

TEST(PlatformImageList, ASizeOrDepthChangeStartsAnEmptyListOfTheNewKind) {
  TOwned<TImageList> list = MakeOwned<TImageList>();
  list->Add(Strip(16, 2).get(), nullptr);
  struct TRow {
    const char* Name;
    void (*Change)(TImageList*);
  };
  const TRow rows[] = {
      {"size", [](TImageList* l) { l->SetSize(20, 20); }},
      {"depth", [](TImageList* l) { l->SetColorDepth(cd32Bit); }},
      {"mask", [](TImageList* l) { l->SetMasked(false); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The strip follows the current width: the first row makes it 20, and the later rows must add
    // pictures of that size. Refilling before each change also ensures that there is something to
    // lose.
    list->Add(Strip(list->Width(), 2).get(), nullptr);
    ASSERT_GT(list->Count(), 0);
    row.Change(list.get());
    EXPECT_EQ(0, list->Count());
  }
  int width = 0;
  int height = 0;
  // The size set in the first row must survive the depth and mask changes, also in the native list
  // that was made last.
  ASSERT_TRUE(kpImageListApi().ImageList_GetIconSize(list->Handle(), &width, &height));
  EXPECT_EQ(20, width);
  EXPECT_EQ(20, height);
}

TEST(PlatformImageListOnDisplay, ADragShowsItsImageUntilItEnds) {
  TOwned<TDragImageList> list = MakeOwned<TDragImageList>();
  list->Add(Strip(16, 2).get(), nullptr);
  EXPECT_TRUE(list->SetDragImage(1, 4, 4));
  ASSERT_TRUE(list->BeginDrag(nullptr, 100, 100));
  EXPECT_TRUE(list->Dragging());
  EXPECT_FALSE(list->BeginDrag(nullptr, 100, 100));  // one drag at a time
  EXPECT_TRUE(list->DragMove(120, 110));
  list->HideDragImage();
  list->ShowDragImage();
  // The picture can be exchanged in the middle of a drag, without ending it.
  EXPECT_TRUE(list->SetDragImage(0, 2, 2));
  list->EndDrag();
  EXPECT_FALSE(list->Dragging());
  EXPECT_FALSE(list->DragMove(130, 110));
}

}  // namespace
