#include "Setup.Product.Zorb.Actions.h"

#include "Platform.Format.h"

void TSetupActionPending::Execute() { RaiseFmt<ENotImplemented>(L"%s is not available in this build", ClassName()); }
