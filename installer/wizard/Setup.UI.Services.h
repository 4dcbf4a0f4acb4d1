#pragma once
// The installer's user interface meets the engine at the points the engine leaves open
// (Setup.Main.h, Setup.Core.Dialogs.h, TProductInfoZorb::PageClasses). The entry point calls
// RegisterSetupUserInterface before SetupProgram; nothing registers itself. The registration sets
// the library's message dialog and the language question (TSetupLanguageDialog::Execute) and
// names the wizard's own pages that the product lists (TProductInfoZorb::PageClasses).
//
// The user interface's start, run by SetupProgram inside the graphics services, starts in this
// order the platform's forms layer (the application object), the UI services (skins, theme) and
// the controls' services, then reads the wizard's colours; its stop runs the started ones the
// other way round. So the interface is up before the languages are chosen and down only after
// the wizard is freed and the context destroyed.
void RegisterSetupUserInterface();

// The start and the stop that RegisterSetupUserInterface sets. Stop stops only what Start
// started, also after Start raised part of the way; it never raises.
void SetupStartUserInterface();
void SetupStopUserInterface() noexcept;
