/*
 * Draws, stores and swaps image lists. Drawing turns one picture into a premultiplied DIB, greys
 * or tints that copy and blends it onto a canvas, so the list's own pictures stay untouched.
 * Storing packs the inherited data into a sized zlib block while a component is written; reading
 * tells the forms apart by their first four bytes. Swapping walks the published properties of a
 * form's components and looks for sibling lists under names built from a base name and a scale,
 * keeping its answers and name indexes for the life of one replacer.
 */
#include "Kelp.UI.ImageList.h"

#include "Kelp.UI.Application.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Records.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace {

constexpr uint8_t CompressedMagic[4] = {'L', 'I', 'C', 'Z'};
constexpr uint8_t RefusedMagic[4] = {'L', 'I', 'a', 'L'};
// Deflate never inflates one byte to more than 1032: a larger UncompressedSize is a lie, refused
// before anything is allocated for it.
constexpr int64_t MaxInflateRatio = 1032;
// Output is made and passed on in pieces of this size, so the working buffer does not grow with
// the picture data.
constexpr uInt InflateChunk = 64 * 1024;

// The order matters: FindReplacement takes the first hit below its target, so descending values
// give the nearest lower DPI.
constexpr std::array<int, 8> StandardDpisDescending = {288, 240, 216, 192, 168, 144, 120, 96};

// Reads four bytes whatever was filled in, so callers first check that they got four.
bool IsMagic(const uint8_t* bytes, const uint8_t (&magic)[4]) { return std::memcmp(bytes, magic, 4) == 0; }

// An inflate state that ends with its scope.
class TInflater {
public:
  // When this throws, the destructor does not run, so inflateEnd is not called on a state that was
  // never set up.
  TInflater() {
    if (inflateInit(&FStream) != Z_OK)
      throw EReadError(L"The image list data cannot be inflated");
  }
  ~TInflater() { inflateEnd(&FStream); }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;

  // Inflates Input into Output: exactly ExpectedSize bytes, else EReadError. Never makes more
  // than ExpectedSize + 1 bytes.
  void Run(std::vector<uint8_t>& input, int64_t expectedSize, TMemoryStream& output) {
    FStream.next_in = input.data();
    // The cast loses nothing: ReadCompressedData sizes the input from a non-negative Int32.
    FStream.avail_in = static_cast<uInt>(input.size());
    std::vector<uint8_t> chunk(InflateChunk);
    int64_t produced = 0;
    for (;;) {
      // One byte more than is still due, so surplus data shows itself. With 10 bytes expected, the
      // first round may make 11: a correct stream stops at 10, a longer one reaches 11 and is
      // refused. As produced never exceeds expectedSize here, allowed is at least 1 and inflate
      // has room to write.
      const int64_t allowed = expectedSize - produced + 1;
      FStream.next_out = chunk.data();
      FStream.avail_out = static_cast<uInt>(std::min<int64_t>(InflateChunk, allowed));
      const int result = inflate(&FStream, Z_NO_FLUSH);
      const uInt made = static_cast<uInt>(FStream.next_out - chunk.data());
      produced += made;
      // Checked before the write, so the surplus byte never reaches the output.
      if (produced > expectedSize)
        throw EReadError(L"The image list data inflates to more bytes than it says");
      output.WriteBuffer(chunk.data(), made);
      if (result == Z_STREAM_END)
        break;
      // A cut-off stream can return Z_OK for its last bytes; the next round then makes no progress
      // and ends here instead of looping. Empty input arrives here too.
      if (result == Z_BUF_ERROR && FStream.avail_in == 0)
        throw EReadError(L"The image list data ends before its compressed stream does");
      if (result != Z_OK)
        throw EReadError(L"The image list data is damaged");
    }
    if (produced != expectedSize)
      throw EReadError(L"The image list data inflates to fewer bytes than it says");
  }

private:
  // Zeroed because inflateInit reads the allocator fields, where null selects zlib's own
  // allocator.
  z_stream FStream{};
};

// Only the digits at the end go: "Icons150" gives "Icons", "Icons16x" stays whole, and a name of
// digits alone gives an empty string.
std::wstring StripTrailingDigits(const std::wstring& name) {
  size_t end = name.size();
  while (end > 0 && name[end - 1] >= L'0' && name[end - 1] <= L'9')
    --end;
  return name.substr(0, end);
}

// The digits must go first, since "Dark" stands before them: "IconsDark150" becomes "IconsDark",
// then "Icons". One "Dark" is removed at most, in any case, and "Dark100" leaves an empty base.
std::wstring BaseNameOf(const std::wstring& name) {
  std::wstring base = StripTrailingDigits(name);
  constexpr std::wstring_view Dark = L"Dark";
  if (base.size() >= Dark.size() &&
      CompareStringOrdinal(base.c_str() + base.size() - Dark.size(), static_cast<int>(Dark.size()), Dark.data(),
                           static_cast<int>(Dark.size()), TRUE) == CSTR_EQUAL)
    base.resize(base.size() - Dark.size());
  return base;
}

// The percentage used in list names: 96 gives "100", 120 gives "125", 144 gives "150".
std::wstring ScaleText(int dpi) { return std::to_wstring(MulDiv(100, dpi, 96)); }

}  // namespace

// ---- TKelpImageList ---------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE TKelpImageList::QueryInterface(REFIID iid, void** obj) {
  return kpFindInterface<IKelpColorSchema, IUnknown>(this, iid, obj) ? S_OK : E_NOINTERFACE;
}

void TKelpImageList::Initialize() {
  try {
    FSourceDPI = 96;
    inherited::Initialize();
    // While the list or its owner is being loaded, the colour depth is left as the inherited code
    // set it.
    const bool beingRead = IsLoading() || (Owner() != nullptr && Owner()->IsLoading());
    if (!beingRead)
      SetColorDepth(cd32Bit);
  } catch (...) {
    throw ENotEnoughGraphicResources(L"ImageList.Init", Width(), Height());
  }
}

void TKelpImageList::SetAllowColoration(bool value) {
  if (value == FAllowColoration)
    return;
  FAllowColoration = value;
  Change();
}

void TKelpImageList::SetSourceDPI(int value) {
  // Clamped before the comparison, so setting 600 twice stores 480 and signals once. 0 passes
  // through as the mark for no scaling; a negative value becomes 48.
  if (value != 0)
    value = std::clamp(value, 48, 480);
  if (value == FSourceDPI)
    return;
  FSourceDPI = value;
  Change();
}

void TKelpImageList::SetScalable(bool value) {
  // Compares the flag, not the DPI, so setting True on a list made for 144 keeps 144 instead of
  // resetting it to 96.
  if (value != Scalable())
    SetSourceDPI(value ? 96 : 0);
}

void STDMETHODCALLTYPE TKelpImageList::ApplyColorSchema(const TKelpColorSchema& schema) {
  if (schema == FColorSchema)
    return;
  FColorSchema = schema;
  Change();
}

TOwned<TKelpDib> TKelpImageList::GetDib(int index, bool enabled) {
  TOwned<TKelpDib> dib = kpImageListGetDib(this, index);
  // The disabled look takes the place of the tint; the two are never combined.
  if (!enabled) {
    dib->MakeDisabled(false);
  } else if (FAllowColoration && FColorSchema.IsAssigned()) {
    // The schema is applied to plain colours, so alpha is divided out first and multiplied back in
    // for the blend that follows.
    dib->Unpremultiply();
    dib->ApplyColorSchema(FColorSchema);
    dib->Premultiply();
  }
  return dib;
}

void TKelpImageList::DoDraw(int index, TCanvas* canvas, int x, int y, UINT /*style*/, bool enabled) {
  if (Width() <= 0 || Height() <= 0)
    return;
  GetDib(index, enabled)->DrawBlendAt(canvas, POINT{x, y}, 255);
}

void TKelpImageList::WriteData(TStream* stream) {
  // Outside component streaming the inherited format goes out without a header, and ReadData takes
  // it through its fallback branch.
  if (!WritingComponent()) {
    inherited::WriteData(stream);
    return;
  }
  // Collected in memory first, because the header carries both sizes and precedes the bytes.
  TMemoryStream data;
  inherited::WriteData(&data);
  if (data.Size() > INT32_MAX)
    throw EWriteError(L"The image list data is too large for its stream");
  // compressBound gives the worst case for the buffer; compress2 then replaces compressedSize with
  // the real length, and just that many bytes are written.
  uLongf compressedSize = compressBound(static_cast<uLong>(data.Size()));
  std::vector<uint8_t> compressed(compressedSize);
  if (compress2(compressed.data(), &compressedSize, static_cast<const Bytef*>(data.Memory()),
                static_cast<uLong>(data.Size()), Z_BEST_COMPRESSION) != Z_OK ||
      compressedSize > INT32_MAX)
    throw EWriteError(L"The image list data cannot be compressed");
  stream->WriteBuffer(CompressedMagic, sizeof(CompressedMagic));
  TRecordWriter header;
  header.I32(static_cast<int32_t>(data.Size())).I32(static_cast<int32_t>(compressedSize));
  header.WriteTo(*stream);
  stream->WriteBuffer(compressed.data(), static_cast<int64_t>(compressedSize));
}

void TKelpImageList::ReadData(TStream* stream) {
  uint8_t magic[4] = {};
  const int32_t got = stream->Read(magic, sizeof(magic));
  // Thrown outside the try block, so this exception keeps its type and text instead of being
  // replaced by the handler below.
  if (got == 4 && IsMagic(magic, RefusedMagic))
    throw EInvalidGraphic(L"LCL-ImageLists are not supported.");
  try {
    if (got == 4 && IsMagic(magic, CompressedMagic)) {
      ReadCompressedData(stream);
    } else {
      // Steps back over what was read, which may be fewer than four bytes, so the inherited reader
      // starts where this method did. The stream must therefore be able to seek.
      stream->Seek(-got, soFromCurrent);
      inherited::ReadData(stream);
    }
  } catch (...) {
    throw ENotEnoughGraphicResources(L"ImageList." + Name(), Width(), Height());
  }
}

void TKelpImageList::ReadCompressedData(TStream* stream) {
  uint8_t headerBytes[8];
  stream->ReadBuffer(headerBytes, sizeof(headerBytes));
  TRecordReader header(headerBytes, sizeof(headerBytes));
  const int32_t uncompressedSize = header.I32();
  const int32_t compressedSize = header.I32();
  // Must come first: a negative size converted to size_t below would ask for an enormous buffer.
  if (uncompressedSize < 0 || compressedSize < 0)
    throw EReadError(L"The image list data has a negative size");
  if (compressedSize > stream->Size() - stream->Position())
    throw EReadError(L"The compressed image list data runs past the end of its stream");
  // MaxInflateRatio is 64-bit, so the product cannot overflow: 3,000,000 compressed bytes allow
  // 3,096,000,000. For 100 bytes the limit is 103,200.
  if (uncompressedSize > compressedSize * MaxInflateRatio)
    throw EReadError(L"The image list data says it inflates to more than its compressed bytes can");
  std::vector<uint8_t> compressed(static_cast<size_t>(compressedSize));
  stream->ReadBuffer(compressed.data(), compressedSize);
  TMemoryStream data;
  TInflater().Run(compressed, uncompressedSize, data);
  // Run leaves the position at the end of what it wrote; the inherited reader has to start at the
  // beginning.
  data.SetPosition(0);
  inherited::ReadData(&data);
}

const TPublishedProperties* TKelpImageList::PublishedProperties() {
  // The stored checks leave out values equal to the defaults: no coloration, cd32Bit and 96.
  // Scalable is not stored because SourceDPI already tells it.
  static constexpr TPropInfo own[] = {
      kpStored<&TKelpImageList::IsAllowColorationStored>(
          kpProperty<&TKelpImageList::AllowColoration, &TKelpImageList::SetAllowColoration>(L"AllowColoration")),
      kpStored<&TKelpImageList::IsColorDepthStored>(
          kpEnumProperty<&TKelpImageList::ColorDepth, &TKelpImageList::SetColorDepth>(L"ColorDepth", ColorDepthNames)),
      kpNotStored(kpProperty<&TKelpImageList::Scalable, &TKelpImageList::SetScalable>(L"Scalable")),
      kpStored<&TKelpImageList::IsSourceDPIStored>(
          kpProperty<&TKelpImageList::SourceDPI, &TKelpImageList::SetSourceDPI>(L"SourceDPI")),
  };
  static constinit TPublishedProperties table(&StaticClassType, own);
  return &table;
}

// ---- Free routines ----------------------------------------------------------------------------

TOwned<TKelpDib> kpImageListGetDib(TCustomImageList* list, int index) {
  TOwned<TKelpDib> dib = MakeOwned<TKelpDib>(list->Width(), list->Height());
  if (!list->HandleAllocated() || dib->IsEmpty())
    return dib;
  TImageListFunctions& api = kpImageListApi();
  if (list->ColorDepth() == cd32Bit || list->ColorDepth() == cdDeviceDependent) {
    // Cleared so that pixels the picture does not cover stay transparent.
    dib->Reset();
    api.ImageList_DrawEx(list->Handle(), index, dib->DC(), 0, 0, 0, 0, CLR_NONE, CLR_NONE, ILD_NORMAL);
    // GDI may batch its calls, and the callers go on to work on the DIB's pixels, so the drawing
    // has to be finished first.
    GdiFlush();
    return dib;
  }
  const TKelpPixel32 key = TKelpPixel32::Create(clFuchsia, 255);
  // Fuchsia marks what the picture leaves uncovered. MakeTransparent works by that colour
  // afterwards, so it is used here as a key and not as a picture colour.
  std::fill(dib->Pixels(), dib->Pixels() + dib->Count(), key);
  api.ImageList_DrawEx(list->Handle(), index, dib->DC(), 0, 0, 0, 0, kpImageListColor(list->BkColor()),
                       kpImageListColor(list->BlendColor()), ILD_NORMAL);
  dib->MakeTransparent(clFuchsia);
  return dib;
}

void kpDrawImage(TCanvas* canvas, const RECT& rect, TCustomImageList* list, int imageIndex, bool enabled,
                 bool smooth) {
  // The null test stands first because the later ones call the list.
  if (list == nullptr || imageIndex < 0 || imageIndex >= list->Count() || !kpRectVisible(canvas, rect))
    return;
  TOwned<TKelpDib> dib;
  // A TKelpImageList handles both the disabled look and its tint in GetDib; other lists get the
  // disabled look here and no tint.
  if (list->InheritsFrom(TKelpImageList::StaticClassType())) {
    dib = static_cast<TKelpImageList*>(list)->GetDib(imageIndex, enabled);
  } else {
    dib = kpImageListGetDib(list, imageIndex);
    if (!enabled)
      dib->MakeDisabled(false);
  }
  dib->DrawBlend(canvas, rect, 255, smooth);
}

SIZE kpGetImageListSize(TCustomImageList* list, int targetDpi) {
  if (list == nullptr)
    return {0, 0};
  SIZE size{list->Width(), list->Height()};
  if (list->InheritsFrom(TKelpImageList::StaticClassType())) {
    auto* scalable = static_cast<TKelpImageList*>(list);
    if (scalable->Scalable()) {
      // A 16-pixel list made for 96 gives 24 at 144, and a 32-pixel list made for 192 gives 16 at
      // 96. Scalable() guarantees a divisor above 0.
      size.cx = MulDiv(size.cx, targetDpi, scalable->SourceDPI());
      size.cy = MulDiv(size.cy, targetDpi, scalable->SourceDPI());
    }
  }
  return size;
}

void kpSetImageList(TCustomImageList* value, TCustomImageList*& field, TChangeLink* changeLink, TComponent* notifier) {
  if (value == field)
    return;
  // The old list is detached while field still points to it.
  if (field != nullptr) {
    if (notifier != nullptr)
      field->RemoveFreeNotification(notifier);
    if (changeLink != nullptr)
      field->UnRegisterChanges(changeLink);
  }
  field = value;
  if (value != nullptr) {
    if (changeLink != nullptr)
      value->RegisterChanges(changeLink);
    if (notifier != nullptr)
      value->FreeNotification(notifier);
  }
  // Comes last, so whoever reacts finds field already holding the new list; it is also signalled
  // when the new value is null.
  if (changeLink != nullptr)
    changeLink->Change();
}

void kpReplaceImageLists(int targetDpi, TComponent* form) {
  TKelpImageListReplacer replacer(targetDpi, TKelpApplication::IsDarkMode());
  replacer.Process(form);
}

// ---- TKelpImageListReplacer -------------------------------------------------------------------

TKelpImageListReplacer::TKelpImageListReplacer(int targetDpi, bool darkMode)
    : FTargetDpi(targetDpi), FDarkMode(darkMode), FCache(MakeOwned<TKelpDictionary<TObject*, TObject*>>()) {}

void TKelpImageListReplacer::Process(TComponent* form) {
  if (form == nullptr)
    return;
  // Visits the form's components, not the form's own published properties.
  for (int i = 0; i < form->ComponentCount(); ++i)
    ProcessObject(form->Components(i));
}

void TKelpImageListReplacer::ProcessObject(TObject* object) {
  const TPublishedProperties* properties = kpGetPublishedProperties(object->ClassType());
  if (properties == nullptr)
    return;
  const TClass imageListClass = TCustomImageList::StaticClassType();
  for (const TPropInfo* prop : properties->Properties()) {
    if (prop->Kind() != TTypeKind::Class)
      continue;
    TObject* value = kpGetObjectProp(object, *prop);
    if (value == nullptr)
      continue;
    if (value->InheritsFrom(imageListClass)) {
      TCustomImageList* replacement = GetReplacement(static_cast<TCustomImageList*>(value));
      // An unchanged list causes no setter call, and a property declared for a narrower class is
      // not given a list of another kind.
      if (replacement != value && prop->IsWritable() && replacement->InheritsFrom(prop->PropClass()))
        kpSetObjectProp(object, *prop, replacement);
    } else if (value->InheritsFrom(TPersistent::StaticClassType()) &&
               !value->InheritsFrom(TComponent::StaticClassType())) {
      // Reaches lists held by nested settings objects. Components are not followed, since
      // references between them can form cycles.
      ProcessObject(value);
    }
  }
}

TCustomImageList* TKelpImageListReplacer::GetReplacement(TCustomImageList* list) {
  TObject* cached = nullptr;
  if (FCache->TryGetValue(list, cached))
    return static_cast<TCustomImageList*>(cached);
  TCustomImageList* replacement = FindReplacement(list);
  // A list that stays as it is gets cached as its own replacement, so a fruitless search is not
  // repeated either.
  FCache->Add(list, replacement);
  return replacement;
}

TCustomImageList* TKelpImageListReplacer::FindReplacement(TCustomImageList* list) {
  TComponent* owner = list->Owner();
  if (owner == nullptr || list->Name().empty())
    return list;
  const std::wstring baseName = BaseNameOf(list->Name());
  if (baseName.empty())
    return list;
  if (TCustomImageList* found = FindForDpi(owner, baseName, FTargetDpi))
    return found;
  for (int dpi : StandardDpisDescending) {
    // The target was tried above and larger lists are not considered. For a target of 144 the
    // search goes 144, 120, 96, that is the suffixes 150, 125 and 100.
    if (dpi >= FTargetDpi)
      continue;
    if (TCustomImageList* found = FindForDpi(owner, baseName, dpi))
      return found;
  }
  return list;
}

// Scale outranks theme: in dark mode at 144, "Icons150" is found before "IconsDark125". In light
// mode the "Dark" names are not tried, so "IconsDark150" can be swapped back to "Icons150".
TCustomImageList* TKelpImageListReplacer::FindForDpi(TComponent* owner, const std::wstring& baseName, int dpi) {
  const std::wstring scale = ScaleText(dpi);
  if (FDarkMode) {
    if (TCustomImageList* found = FindSibling(owner, baseName + L"Dark" + scale))
      return found;
  }
  if (TCustomImageList* found = FindSibling(owner, baseName + scale))
    return found;
  return dpi == 96 ? FindSibling(owner, baseName) : nullptr;
}

TCustomImageList* TKelpImageListReplacer::FindSibling(TComponent* owner, const std::wstring& name) {
  // made is true just for the first lookup of an owner. Components added or renamed after that are
  // not noticed by this replacer.
  auto [entry, made] = FSiblings.try_emplace(owner);
  TNameIndex& index = entry->second;
  if (made) {
    // One index of the owner's image lists per pass, so each lookup costs the same however many
    // components the owner has. The first of two equal names wins, as FindComponent's would.
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      TComponent* component = owner->Components(i);
      if (!component->Name().empty() && component->InheritsFrom(TCustomImageList::StaticClassType()))
        index.try_emplace(kpUpperCase(component->Name()), static_cast<TCustomImageList*>(component));
    }
  }
  // Both the index keys and the name sought are upper-cased, which makes the match ignore case.
  auto it = index.find(kpUpperCase(name));
  return it != index.end() ? it->second : nullptr;
}
