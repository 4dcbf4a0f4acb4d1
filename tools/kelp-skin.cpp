// kelp-skin: prints what a skin image stream or a skin image set stream holds, chunk by chunk
// (IDs, sizes, decoded fields), then the items the library reads from it with their DPIs; or
// "error: <message>" and exit code 1.
//   kelp-skin dump <file>
#include "Kelp.Graphics.Services.h"
#include "Kelp.Graphics.SkinImageSet.h"
#include "Kelp.Services.h"
#include "Kelp.Utils.Stream.h"
#include "Kelp.Utils.Strings.h"
#include "Platform.Format.h"
#include "Tool.Console.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

namespace {

void PrintFailure(const std::wstring& message) { kpToolPrintLine(L"error: " + message); }

// Bytes outside printable ASCII become "?", so a damaged ID still prints as one character per byte
// and keeps the line readable.
std::wstring Ascii(const char* bytes, size_t count) {
  std::wstring text;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    text += c >= 0x20 && c < 0x7F ? wchar_t(c) : L'?';
  }
  return text;
}

uint8_t ReadByte(TStream& stream) {
  uint8_t value;
  stream.ReadBuffer(&value, 1);
  return value;
}

// Takes 16 bytes: four 32-bit integers, in stream order.
std::wstring ReadRectText(TStream& stream) {
  const int32_t l = TKelpStreamHelper::ReadInt32(stream);
  const int32_t t = TKelpStreamHelper::ReadInt32(stream);
  const int32_t r = TKelpStreamHelper::ReadInt32(stream);
  const int32_t b = TKelpStreamHelper::ReadInt32(stream);
  return Format(L"(%d, %d, %d, %d)", l, t, r, b);
}

// The caller bounds count by the payload size; the values are printed in hexadecimal.
std::wstring States(TStream& payload, int32_t count) {
  std::wstring text;
  for (int32_t i = 0; i < count; ++i)
    text += (i > 0 ? L" " : L"") + Format(L"%x", TKelpStreamHelper::ReadInt32(payload));
  return text;
}

// The decoded fields of one chunk payload; a payload shorter than its fields raises EReadError.
std::wstring ChunkFields(TStream& payload, const std::wstring& id, int32_t size, int32_t& frameCount) {
  if (id == L"bits" || id == L"bitz") {
    const int32_t flags = TKelpStreamHelper::ReadInt32(payload);
    const int32_t width = TKelpStreamHelper::ReadInt32(payload);
    const int32_t height = TKelpStreamHelper::ReadInt32(payload);
    // Bit 0 is alpha and bit 1 premultiplied: flags 3 prints as alpha 1, premultiplied 1. The data
    // after these fields is not decoded; DumpImage skips it by the chunk size.
    std::wstring text = Format(L"flags %d (alpha %d, premultiplied %d), %dx%d", flags, flags & 1, (flags >> 1) & 1,
                               width, height);
    if (id == L"bitz")
      text += Format(L", packed %d bytes", TKelpStreamHelper::ReadInt32(payload));
    return text;
  }
  if (id == L"draw") {
    const int32_t flags = TKelpStreamHelper::ReadInt32(payload);
    const int stretchMode = ReadByte(payload);
    return Format(L"flags %d (coloration %d, margins only %d, tile areas only %d), stretch mode %d", flags, flags & 1,
                  (flags >> 1) & 1, (flags >> 2) & 1, stretchMode);
  }
  if (id == L"layt") {
    // One field per statement: the operands of one expression are read in no fixed order.
    const int vertical = ReadByte(payload);
    // Handed back to DumpImage, because a later "ifam" chunk needs it to know how many states to
    // read.
    frameCount = TKelpStreamHelper::ReadInt32(payload);
    const std::wstring margins = ReadRectText(payload);
    const std::wstring contentOffsets = ReadRectText(payload);
    const int tileAreasVertical = ReadByte(payload);
    const std::wstring tileAreas = ReadRectText(payload);
    return Format(L"vertical %d, frames %d, margins %s, content offsets %s, tile areas vertical %d, tile areas %s",
                  vertical, frameCount, margins, contentOffsets, tileAreasVertical, tileAreas);
  }
  if (id == L"fram" || id == L"ifam") {
    const int option = ReadByte(payload);
    const int32_t data = TKelpStreamHelper::ReadInt32(payload);
    std::wstring text = Format(L"frame option %d, frame data %d", option, data);
    // The option byte and the data integer take 5 bytes, and each state takes 4. Dividing the rest
    // by 4, rather than multiplying frameCount, keeps a huge count from overflowing. With size 21
    // and 2 frames the limit is 4, so 2 states are read; 8 bytes remain, which hold 2 content
    // states.
    if (id == L"ifam" && frameCount > 0 && frameCount <= (size - 5) / 4) {
      text += L", states " + States(payload, frameCount);
      if (size > 5 + 4 * frameCount)
        text += L", content states " + States(payload, std::min(frameCount, (size - 5 - 4 * frameCount) / 4));
    }
    return text;
  }
  if (id == L"XDPI")
    return Format(L"dpi %d", int(TKelpStreamHelper::ReadWord(payload)));
  return L"unknown";
}

// The chunks of one image from the stream's position; False when it is no chunk form.
bool DumpImage(TStream& stream, int item) {
  // Eight bytes of signature, then a 32-bit version.
  char header[12];
  if (stream.Read(header, 12) != 12)
    return false;
  int32_t version;
  std::memcpy(&version, header + 8, 4);
  kpToolPrintLine(Format(L"image %d at %d: %s version %d", item, int(stream.Position() - 12), Ascii(header, 8), version));
  if (std::memcmp(header, "KLPIMG32", 8) != 0 || version != 1) {
    kpToolPrintLine(L"  not a chunk list: read as a record form or a picture");
    // Back to the start of this image, so that Dump counts it among the bytes after the chunk
    // lists.
    stream.Seek(-12, soFromCurrent);
    return false;
  }
  const int32_t count = TKelpStreamHelper::ReadInt32(stream);
  kpToolPrintLine(Format(L"  chunks %d", count));
  // Holds until a "layt" chunk sets it, so an "ifam" chunk that comes first is read as having one
  // frame.
  int32_t frameCount = 1;
  for (int32_t i = 0; i < count; ++i) {
    char id[4];
    stream.ReadBuffer(id, 4);
    const int32_t size = TKelpStreamHelper::ReadInt32(stream);
    const std::wstring name = Ascii(id, 4);
    if (size < 0) {
      kpToolPrintLine(Format(L"  %s size %d: ends the list", name, size));
      break;
    }
    const int64_t start = stream.Position();
    // Checked before the payload is opened: a size beyond the end of the stream ends the dump,
    // with the chunks before it already printed.
    if (size > stream.Size() - start)
      throw EReadError(L"Stream read error");
    // The substream confines the decoding to this chunk, so a short payload raises an error
    // instead of taking bytes from the next one.
    TKelpSubStream payload(&stream, start, size, false);
    kpToolPrintLine(Format(L"  %s size %d: ", name, size) + ChunkFields(payload, name, size, frameCount));
    // Moves past whatever ChunkFields left unread, such as pixel data or an unknown chunk.
    stream.SetPosition(start + size);
  }
  return true;
}

// Works in two passes over the file in memory: first the raw chunks, then the library's own
// reading. A file that the library rejects therefore still shows its chunks before the error line.
int Dump(const std::wstring& fileName) {
  TOwned<TMemoryStream> stream = MakeOwned<TMemoryStream>();
  stream->LoadFromFile(fileName);
  for (int item = 0;; ++item) {
    if (!DumpImage(*stream, item))
      break;
    char marker[4];
    const int32_t got = stream->Read(marker, 4);
    // Images are chained by a "NEXT" marker. Anything else, or fewer than 4 bytes, ends the chain,
    // and the bytes read are given back so that they count as trailing data.
    if (got != 4 || std::memcmp(marker, "NEXT", 4) != 0) {
      stream->Seek(-got, soFromCurrent);
      break;
    }
  }
  // Must be taken before the rewind, since the library's reading moves the position again.
  const int64_t end = stream->Position();
  stream->SetPosition(0);
  TOwned<TKelpSkinImageSet> set = MakeOwned<TKelpSkinImageSet>();
  set->LoadFromStream(*stream);
  for (int i = 0; i < set->Count(); ++i)
    kpToolPrintLine(Format(L"item %d: ", i) + set->Items(i)->ToString());
  if (end < stream->Size())
    kpToolPrintLine(Format(L"%d bytes follow the chunk lists", int(stream->Size() - end)));
  return 0;
}

int Run(int argc, wchar_t** argv) {
  if (argc != 3 || std::wstring(argv[1]) != L"dump") {
    kpToolPrintLine(L"usage: kelp-skin dump <file>");
    return 2;
  }
  // Catching here, and not in kpRunTool, lets RunWithServices go on to stop the services after a
  // failed dump. By then Dump's stream and image set are already destroyed.
  try {
    return Dump(argv[2]);
  } catch (const Exception& e) {
    PrintFailure(e.Message());
    return 1;
  }
}

// The skin images decode through the graphics services.
int RunWithServices(int argc, wchar_t** argv) {
  // Library services start first and stop last, around the graphics services.
  kpStartLibraryServices();
  kpStartGraphicsServices();
  const int code = Run(argc, argv);
  kpStopGraphicsServices();
  kpStopLibraryServices();
  return code;
}

}  // namespace

// PrintFailure also serves failures that escape Run, such as one while the services start.
int wmain(int argc, wchar_t** argv) {
  return kpRunTool(argc, argv, RunWithServices, PrintFailure);
}
