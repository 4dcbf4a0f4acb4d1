// Throws an EOSError that nobody catches, for the check that the program's terminate handler names
// it on standard error before the program ends.
#include "Platform.Exceptions.h"

int main() {
  throw EOSError(L"The disk is full", ERROR_DISK_FULL);
}
