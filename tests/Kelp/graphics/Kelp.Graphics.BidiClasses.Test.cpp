#include "Kelp.Graphics.BidiClasses.h"

#include "TestSupport.h"

namespace {

TEST(KelpGraphicsBidiClasses, ListedClassesAndTheDefaultsOfUnlistedUnits) {
  struct TCase {
    wchar_t Char;
    TKelpBidiClass Class;
  };
  const TCase cases[] = {
      {L'a', bcL},      {0x05D0, bcR},    {0x0627, bcAL},   {L'5', bcEN},    {L'+', bcES},   {L'$', bcET},
      {0x0660, bcAN},   {L':', bcCS},     {0x0300, bcNSM},  {0x200B, bcBN},  {0x000A, bcB},  {0x0009, bcS},
      {L' ', bcWS},     {L'!', bcON},     {0x202A, bcLRE},  {0x202D, bcLRO}, {0x202B, bcRLE}, {0x202E, bcRLO},
      {0x202C, bcPDF},  {0x2066, bcLRI},  {0x2067, bcRLI},  {0x2068, bcFSI}, {0x2069, bcPDI},
      // Unassigned units take their block's default.
      {0x05FF, bcR},    // the end of the Hebrew block
      {0x08B5, bcAL},   // Arabic Extended-A
      {0x20CF, bcET},   // the currency symbols
      {0xFDD0, bcBN},   // a noncharacter
      {0x0378, bcL},    // unassigned Greek
      {0xDC00, bcL},    // a low surrogate
      {0xFFFF, bcBN},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Char));
    EXPECT_EQ(c.Class, kpBidiClassOf(c.Char));
  }
}

}  // namespace
