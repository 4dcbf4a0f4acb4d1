#pragma once
// The library's multi-line text editor, a compound control: the engine (TKelpMemoSubClass) keeps
// the text in a text layout, lays it out in rows (word-wrapped or not) inside the scrolling view
// info (TKelpMemoViewInfo), and handles the caret, the selection, the keyboard and the mouse
// (clicks, double and triple clicks, drag selection, links), the clipboard actions and undo and
// redo (a history of 64 steps, each typed character or paste one step, kept only while the
// control has the focus). TKelpMemoLines shows the rows as lines. TKelpCustomMemo is its window,
// with the shared edit context menu; TKelpMemo publishes it.
//
// The memo reads and writes plain text: the layout imports with the importer's default settings
// (no tags, no link detection). Positions are 0-based offsets in UTF-16 code units between
// characters; lines end with CR LF. A visual row is a row of the calculated layout: with word wrap
// one line may give several rows, and the position between two rows of one line (a soft row
// boundary) is shown either at the end of the earlier row (RowEndCaret) or at the start of the
// later one.
//
// Main thread only.
#include "Kelp.Classes.StringList.h"
#include "Kelp.Graphics.TextLayout.HitTest.h"
#include "Kelp.Graphics.TextLayout.Paint.h"
#include "Kelp.Graphics.TextLayout.h"
#include "Kelp.Timers.h"
#include "Kelp.UI.Controls.CompoundControl.ScrollBars.h"
#include "Kelp.UI.Controls.CompoundControl.h"
#include "Kelp.UI.Controls.Edit.h"
#include "Kelp.UI.Controls.History.h"

#include <cstdint>
#include <string>

class TKelpMemoSubClass;

// The memo engine's change bits, after those of the compound engine.
constexpr TKelpCompoundControlChanges mcnMakeCaretVisible = 16;  // scroll the caret into view
constexpr TKelpCompoundControlChanges mcnSelection = 32;         // fires OnSelectionChanged
constexpr TKelpCompoundControlChanges mcnText = 64;              // fires OnChange

// ---- Style and layout --------------------------------------------------------------------------

// The edit colours, and the hyperlink colour on "Labels.Colors.TextHyperlink" (not published).
class TKelpStyleMemo : public TKelpStyleEdit {
  PLATFORM_CLASS(TKelpStyleMemo, TKelpStyleEdit)
public:
  using TKelpStyleEdit::TKelpStyleEdit;

  TKelpResourceColor* ColorTextHyperlink() const { return GetColor(10); }

protected:
  void InitializeResources() override;
};

// The engine's text: drawn without clipping to its bounds (the view clips), in the memo style's
// colours.
class TKelpMemoTextLayout : public TKelpTextLayout {
  PLATFORM_CLASS(TKelpMemoTextLayout, TKelpTextLayout)
public:
  // Font is not owned and must outlive the layout.
  TKelpMemoTextLayout(TKelpMemoSubClass* engine, TFont* font);

  TKelpMemoSubClass* Engine() const noexcept { return FEngine; }

  // The style's text colour for the engine's enabled state.
  TColor GetDefaultTextColor() const override;
  // The style's hyperlink colour while enabled, else its disabled text colour.
  TColor GetDefaultHyperlinkColor() const override;

private:
  TKelpMemoSubClass* FEngine;
};

// Paints only the text of a layout's rows, all of it in the memo style's selected-text colour: the
// second pass over the selection.
class TKelpMemoTextSelectionPainter : public TKelpTextLayoutPainter {
  PLATFORM_CLASS(TKelpMemoTextSelectionPainter, TKelpTextLayoutPainter)
public:
  // No backgrounds, the content. Render is not owned.
  TKelpMemoTextSelectionPainter(TKelpMemoTextLayout* owner, TKelpTextLayoutRender* render);

  void UpdateTextColor() override;

private:
  TColor FColor;
};

// One visual row as GetRowInfo answers it.
struct TKelpMemoRowInfo {
  int32_t Finish = 0;     // where the row's text ends, its line break excluded
  int32_t Start = 0;      // the row's first position
  bool EndsHard = false;  // the row ends with a line break or is the last row
  int32_t RowIndex = -1;  // -1: no row
};

// ---- View info ---------------------------------------------------------------------------------

// The scrolling text area. Content coordinates are those of the text layout, whose bounds start
// at (0, 0) and are as wide as the client area; the scroll origin shows them in the control.
class TKelpMemoViewInfo : public TKelpCompoundControlScrollContainerViewInfo {
  PLATFORM_CLASS(TKelpMemoViewInfo, TKelpCompoundControlScrollContainerViewInfo)
public:
  explicit TKelpMemoViewInfo(TKelpMemoSubClass* engine);

  TKelpMemoSubClass* Engine() const noexcept { return FEngine; }
  // The caret's left edge and vertical centre (content coordinates); during vertical moves it
  // keeps the column asked for.
  POINT CaretPoint() const noexcept { return FCaretPoint; }
  void SetCaretPoint(POINT value) noexcept { FCaretPoint = value; }
  // Content coordinates; empty before the first layout.
  const RECT& CaretRect() const noexcept { return FCaretRect; }
  // The blink phase. A change repaints only the caret.
  bool CaretVisible() const noexcept { return FCaretVisible; }
  void SetCaretVisible(bool value);
  // The selection's rows, cut at its two ends (content coordinates); empty without a selection.
  TKelpRegion* SelectionRegion() const noexcept { return FSelectionRegion.get(); }
  // Where content point (0, 0) is shown: the client area's top-left less the viewport.
  POINT GetScrollOrigin() const;
  POINT ContentToClient(POINT p) const;
  POINT ClientToContent(POINT p) const;
  RECT ContentToClient(const RECT& r) const;

  // The system's caret width (SPI_GETCARETWIDTH), at least 1.
  static int CaretWidth();

  // The base, then the caret and the selection after a layout, structure or selection change.
  void Calculate(const RECT& rect, TKelpCompoundControlChanges changes) override;
  // The line step is the height of "Qq" in the layout's font.
  bool GetScrollInfo(TScrollBarKind kind, TKelpCompoundControlScrollInfo& info) override;
  // Lays the text out as wide as the client area, of unlimited height, without ellipsis, as an
  // edit control lays it; the content is the rows' size.
  void CalculateContentLayout() override;
  // With the scroll origin: the text; while enabled and focused the selection's region filled
  // and its text drawn again in the selected colours (clipped to the region); the caret in its
  // visible phase.
  void DoDrawCells(TCanvas* canvas) override;

  // CaretRect and CaretPoint for the engine's caret: at the right end of the character before it
  // for a row-end caret, else at the left edge of the character at it; with no rows at the
  // layout's top-left, one text line high; past the last character at the end of the last row
  // (moved back inside the layout's width).
  void CalculateCaret();
  // SelectionRegion: every row from the selection's start to its end, the start row cut at the
  // start's left edge and the end row at the end's (the end of the text at the last character's
  // right edge); a row of no width counts 4 pixels wide.
  void CalculateSelection();

private:
  TKelpMemoSubClass* FEngine;
  POINT FCaretPoint{};
  RECT FCaretRect{};
  bool FCaretVisible = false;
  TOwned<TKelpRegion> FSelectionRegion;

  void DrawSelection(TCanvas* canvas);
};

// Selects text while the left button drags: from the caret where the drag started to the
// position under the cursor, which the engine's hit test keeps inside the text area; the view
// scrolls by itself near its edges.
class TKelpMemoDragObject : public TKelpCompoundControlDragObject {
  PLATFORM_CLASS(TKelpMemoDragObject, TKelpCompoundControlDragObject)
public:
  explicit TKelpMemoDragObject(TKelpMemoSubClass* engine) : FEngine(engine) {}

  int32_t StartPos() const noexcept { return FStartPos; }

  // StartPos := the caret; True.
  bool DragStart() override;
  // The selection runs from StartPos to the hit position (when there is one); then the
  // auto-scroll follows the point.
  void DragMove(POINT p, int& deltaX, int& deltaY) override;

private:
  TKelpMemoSubClass* FEngine;
  int32_t FStartPos = 0;
};

// ---- History -----------------------------------------------------------------------------------

// One whole state of a memo (text, caret, selection, row-end caret). Recording it (do) stores the
// state before an edit; undo and redo swap the stored state with the engine's.
class TKelpMemoHistoryCommand : public TKelpHistoryCommand {
  PLATFORM_CLASS(TKelpMemoHistoryCommand, TKelpHistoryCommand)
public:
  explicit TKelpMemoHistoryCommand(TKelpMemoSubClass* engine) : FEngine(engine) {}

  bool RowEndCaret() const noexcept { return FRowEndCaret; }
  int32_t CaretPos() const noexcept { return FCaretPos; }
  int32_t SelLength() const noexcept { return FSelLength; }
  TKelpMemoSubClass* Engine() const noexcept { return FEngine; }
  const std::wstring& Text() const noexcept { return FText; }

  // Stores the engine's state; for undo and redo the engine then takes the state stored before,
  // which is no new step and fires OnChange when the text changed.
  void Execute(TKelpHistoryCommandMode mode) override;

private:
  bool FRowEndCaret = false;
  int32_t FCaretPos = 0;
  int32_t FSelLength = 0;
  TKelpMemoSubClass* FEngine;
  std::wstring FText;
};

// ---- Lines -------------------------------------------------------------------------------------

// The memo's visual rows as a list of lines: it stores nothing, and every change sets the
// engine's whole text (SetText), so no change of it can be undone.
class TKelpMemoLines : public TPersistent {
  PLATFORM_CLASS(TKelpMemoLines, TPersistent)
public:
  explicit TKelpMemoLines(TKelpMemoSubClass* engine) : FEngine(engine) {}

  // The visual rows.
  int GetCount() const;
  int Count() const { return GetCount(); }
  // The row's characters, its line break excluded. EInvalidArgument "Index out of bounds"
  // outside 0..Count-1 (so do Put and Delete).
  std::wstring Get(int index) const;
  // Null; PutObject is ignored (the memo keeps no objects).
  TObject* GetObject(int index) const { return nullptr; }
  void PutObject(int index, TObject* object) {}
  // The engine's text.
  std::wstring GetText() const;
  void SetText(const std::wstring& value);
  void Clear() { SetText(std::wstring()); }
  // From a TKelpStringList its text (each line followed by CR LF), from another TKelpMemoLines
  // its memo's text; anything else raises the platform's conversion error.
  void Assign(TPersistent* source) override;
  // The row's characters become S; its line break stays.
  void Put(int index, const std::wstring& s);
  // The row and its line break go.
  void Delete(int index);
  // S as a line of its own before row Index (at Count: after the last row). EInvalidArgument
  // "Index out of bounds" outside 0..Count.
  void Insert(int index, const std::wstring& s);

private:
  TKelpMemoSubClass* FEngine;

  const TKelpTextLayoutRow* Row(int index) const;
  // The row's first position and the positions after its characters and after its line break.
  void RowSpan(int index, size_t& start, size_t& end, size_t& endWithBreak) const;
};

// ---- The engine --------------------------------------------------------------------------------

class TKelpMemoSubClass : public TKelpCompoundControlSubClass,
                          public IKelpDraggableObject,
                          public IKelpEditActions {
  PLATFORM_CLASS(TKelpMemoSubClass, TKelpCompoundControlSubClass)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int HistoryCapacity = 64;

  // The layout on the container's font (or a font of the engine's own when the container has
  // none), the history, the style.
  explicit TKelpMemoSubClass(IKelpCompoundControlSubClassContainer* container);
  ~TKelpMemoSubClass() override;
  // The base's parts, then the history, the caret timer, the hit test, the layout and the style.
  void BeforeDestruction() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  // ---- Properties.
  int32_t CaretPos() const noexcept { return FCaretPos; }
  // The caret stands at a soft row boundary and is shown at the end of the earlier row.
  bool RowEndCaret() const noexcept { return FRowEndCaret; }
  // The fixed end of a Shift selection.
  int32_t SelAnchor() const noexcept { return FSelAnchor; }
  // The selection runs from CaretPos over SignedSelLength characters: negative when it lies left
  // of the caret.
  int32_t SignedSelLength() const noexcept { return FSelLength; }
  int32_t SelStart() const noexcept { return FCaretPos + (FSelLength < 0 ? FSelLength : 0); }
  int32_t SelLength() const noexcept { return FSelLength < 0 ? -FSelLength : FSelLength; }
  std::wstring GetSelText() const;
  // SelectRange (Value, the selection's length, False).
  void SetSelStart(int32_t value) { SelectRange(value, SelLength(), false); }
  // SelectRange (SelStart, Value, True).
  void SetSelLength(int32_t value) { SelectRange(SelStart(), value, true); }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool value) noexcept { FReadOnly = value; }
  bool WordWrap() const;
  // The layout's word wrap; a change lays the text out again.
  void SetWordWrap(bool value);
  const std::wstring& GetText() const noexcept { return FTextLayout->Text(); }
  // SetTextWithSettings (Text, ImportSettings).
  void SetText(const std::wstring& value) { SetTextWithSettings(value, FImportSettings); }
  // Nothing for the same text and settings; else the text is imported anew, the caret goes to 0,
  // the view to the text's start, and OnSelectionChanged fires. Never recorded in the history and no OnChange.
  void SetTextWithSettings(const std::wstring& value, const TKelpTextImporterSettings& settings);
  const TKelpTextImporterSettings& ImportSettings() const noexcept { return FImportSettings; }
  TKelpCustomHistoryManager* History() const noexcept { return FHistory.get(); }
  TKelpMemoTextLayout* TextLayout() const noexcept { return FTextLayout.get(); }
  // The last mouse hit test on the text.
  TKelpTextLayoutHitTest* TextHitTest() const noexcept { return FTextHitTest.get(); }
  TKelpStyleMemo* MemoStyle() const noexcept { return FMemoStyle.get(); }
  TKelpMemoViewInfo* MemoViewInfo() const { return static_cast<TKelpMemoViewInfo*>(ViewInfo()); }
  // Exists only while focused and while the caret blinks.
  TKelpTimer* CaretTimer() const noexcept { return FCaretTimer.get(); }
  TKelpMemoLines* Lines() const noexcept { return FLines.get(); }
  int32_t TextLength() const noexcept;

  // After every edit (typing, paste, cut, delete, undo and redo); not after SetText.
  TNotifyEvent OnChange;
  TKelpHyperlinkEvent OnHyperlink;
  TNotifyEvent OnSelectionChanged;

  // ---- Operations.
  // The caret and the selection length are clamped to the text, and RowEnd holds only where the
  // caret does not start a line; nothing when caret, length and RowEnd are all as they are. MakeVisible scrolls the caret into view (while focused). While
  // focused the caret shows at once and its blinking starts anew.
  void SetSelection(int32_t caret, int32_t length, bool rowEnd, bool makeVisible);
  // Start and Length clamped to the text; the caret at the selection's end or start.
  void SelectRange(int32_t start, int32_t length, bool caretAtEnd);
  // Replaces the selection with Value (nothing when there is none and Value is empty): one
  // history step while focused, only the blocks around the change imported again, the caret
  // after the new text, OnChange.
  void SetSelText(const std::wstring& value);
  // The visual row of the character at Pos (the last character for a position at the end); the
  // empty row after a final line break for the end of such a text. RowIndex -1 when no row shows
  // it.
  TKelpMemoRowInfo GetRowInfo(int32_t pos);
  // The next caret position to the right or left: a surrogate pair and a line break are one
  // step, style blocks are skipped. Pos itself at the ends.
  int32_t NextCharPos(int32_t pos, bool right);
  // The next word boundary (FindWordBoundary, style blocks as delimiters); Pos when none.
  int32_t NextWord(int32_t pos, bool right);
  // Lays the text out when it changed since the last layout, so that rows can be read.
  void EnsureLayout();
  // The word at Pos with the blanks after it, the caret at its end; nothing for a negative Pos or
  // where no word is.
  void SelectNearestWord(int32_t pos);
  // The visual row of Pos, the caret at its end; nothing for a negative Pos.
  void SelectRow(int32_t pos);
  // A TKelpMemoDragObject; the caller owns it.
  TKelpCompoundControlDragObject* STDMETHODCALLTYPE CreateDragObject(TKelpHitTestInfo* hitTest) override;

  bool STDMETHODCALLTYPE CanExecute(TKelpEditAction action) override;
  void STDMETHODCALLTYPE Execute(TKelpEditAction action) override;

  // ---- Overrides of the compound engine.
  TKelpCompoundControlCustomViewInfo* CreateViewInfo() override;
  // Clears the history; the caret blinks only while focused, with a blink time other than 0 and
  // INFINITE (kpCaretBlinkTime).
  void FocusChanged() override;
  // The base, then the caret scrolled into view with the least movement (while focused),
  // OnChange and OnSelectionChanged.
  void ProcessChanges(TKelpCompoundControlChanges changes) override;
  void ProcessKeyDown(WORD& key, TShiftState shift) override;
  // Printable characters are typed; control characters but Delete (#127) are swallowed, and a
  // read-only memo swallows them all.
  void ProcessKeyPress(wchar_t& key) override;
  // Three clicks select the visual row, two the word; a click on a link where the caret stands
  // opens it (OnHyperlink first); then the anchor is the selection's start.
  void ProcessMouseClick(TShiftState shift) override;
  // Left: the caret to the hit (Shift: from the anchor); right: the caret to the hit unless it
  // lies in the selection. Nothing where the text test found no position.
  void ProcessMouseDown(TMouseButton button, TShiftState shift) override;
  void ProcessMouseWheel(TKelpMouseWheelDirection direction, TShiftState shift) override;
  void SetTargetDPI(int value) override;
  // Tab is left to the form, Escape only while a drag runs, Enter while read-only (the form's
  // default button takes it); every other key is the memo's.
  bool WantSpecialKey(WORD key, TShiftState shift) override;
  void ScrollHorizontally(int scrollCode) override;
  void ScrollVertically(int scrollCode) override;
  // The base; where it found the text area (or nothing) the text's hit test at the point (kept
  // inside the text area while a drag runs) gives the hit object, the engine as "ViewInfo" and
  // the cursor: the hand over a link, else the I-beam.
  void UpdateHitTest(POINT p, TShiftState shift, bool calcHint) override;

private:
  TOwned<TKelpTimer> FCaretTimer;
  bool FRowEndCaret = false;
  int32_t FCaretPos = 0;
  TOwned<TKelpCustomHistoryManager> FHistory;
  TOwned<TFont> FOwnFont;  // only when the container has no font
  TOwned<TKelpMemoTextLayout> FTextLayout;
  TOwned<TKelpTextLayoutHitTest> FTextHitTest;
  TOwned<TKelpMemoLines> FLines;
  bool FReadOnly = false;
  int32_t FSelAnchor = 0;
  int32_t FSelLength = 0;
  TOwned<TKelpStyleMemo> FMemoStyle;
  TKelpTextImporterSettings FImportSettings = TKelpTextImporterSettings::Default();

  TFont* LayoutFont(IKelpCompoundControlSubClassContainer* container);
  void CaretTimerTick(TObject* sender);
  void ShowCaretNow();
  void MakeCaretVisible();
  void MoveTo(int32_t pos, TShiftState shift, WORD key);
  void MoveToEx(int32_t pos, TShiftState shift, bool rowEnd);
  void MoveEnd(TShiftState shift);
  void MoveHome(TShiftState shift);
  void MoveVertically(bool down, TShiftState shift);
  void MovePage(bool down, TShiftState shift);
  void DeleteChar(TShiftState shift, bool right);
  void InsertLineBreak();
  bool IsStyleBlockAt(int32_t index) const;
  void Paste();
};

// ---- The control -------------------------------------------------------------------------------

// The memo's window: a 300 x 300 tab stop that takes the focus on a click, with 2-pixel borders
// (scaled) around the engine. Its text, style, events and text edit operations are the engine's.
class TKelpCustomMemo : public TKelpCompoundControl, public IKelpTextEdit {
  PLATFORM_CLASS(TKelpCustomMemo, TKelpCompoundControl)
  KELP_NONCOUNTED_UNKNOWN
public:
  static constexpr int DefaultMemoWidth = 300;
  static constexpr int DefaultMemoHeight = 300;

  explicit TKelpCustomMemo(TComponent* owner = nullptr);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** obj) override;

  TKelpMemoSubClass* Engine() const noexcept { return static_cast<TKelpMemoSubClass*>(SubClass()); }
  bool Borders() const noexcept { return FBorders; }
  // A change lays the control out again.
  void SetBorders(bool value);
  bool ReadOnly() const noexcept { return Engine()->ReadOnly(); }
  void SetReadOnly(bool value) { Engine()->SetReadOnly(value); }
  bool WordWrap() const { return Engine()->WordWrap(); }
  void SetWordWrap(bool value) { Engine()->SetWordWrap(value); }
  const std::wstring& Text() const noexcept { return Engine()->GetText(); }
  // Assigning copies into the engine's style.
  TKelpStyleMemo* Style() const noexcept { return Engine()->MemoStyle(); }
  void SetStyle(TKelpStyleMemo* value) { Engine()->MemoStyle()->Assign(value); }
  TNotifyEvent& OnChange() noexcept { return Engine()->OnChange; }
  TKelpHyperlinkEvent& OnHyperlink() noexcept { return Engine()->OnHyperlink; }
  TNotifyEvent& OnSelectionChanged() noexcept { return Engine()->OnSelectionChanged; }
  TKelpMemoLines* Lines() const noexcept { return Engine()->Lines(); }
  // The engine's lines take Value (Assign).
  void SetLines(TPersistent* value) { Engine()->Lines()->Assign(value); }

  // ---- The text edit: the engine's operations; SetText is not recorded in the history.
  int STDMETHODCALLTYPE GetSelLength() override { return Engine()->SelLength(); }
  int STDMETHODCALLTYPE GetSelStart() override { return Engine()->SelStart(); }
  std::wstring STDMETHODCALLTYPE GetSelText() override { return Engine()->GetSelText(); }
  std::wstring STDMETHODCALLTYPE GetText() override { return Engine()->GetText(); }
  void STDMETHODCALLTYPE SetSelLength(int value) override { Engine()->SetSelLength(value); }
  void STDMETHODCALLTYPE SetSelStart(int value) override { Engine()->SetSelStart(value); }
  void STDMETHODCALLTYPE SetSelText(const std::wstring& value) override { Engine()->SetSelText(value); }
  void STDMETHODCALLTYPE SetText(const std::wstring& value) override { Engine()->SetText(value); }
  bool STDMETHODCALLTYPE CanExecute(TKelpEditAction action) override { return Engine()->CanExecute(action); }
  void STDMETHODCALLTYPE Execute(TKelpEditAction action) override { Engine()->Execute(action); }

  // With Borders 2 pixels on every side at the current DPI, else none.
  RECT GetContentOffset() override;
  // With a selection the whole memo repaints (the selection shows only while focused), else the
  // borders.
  void FocusChanged() override;
  // The layout measures anew (the font may have changed), then the base.
  void FullRefresh() override;
  // Both repaint the borders.
  void STDMETHODCALLTYPE MouseEnter() override;
  void STDMETHODCALLTYPE MouseLeave() override;

protected:
  TKelpCompoundControlSubClass* CreateSubClass() override;
  void Dispatch(TMessage& message) override;
  // The content colour (unless transparent), the borders, then the engine.
  void Paint() override;
  // Unless the base handled it, the shared edit menu with the engine's actions (the menu key
  // opens it at the caret).
  void DoContextPopup(POINT mousePos, bool& handled) override;

private:
  bool FBorders = true;

  void InvalidateBorders();
  void WMGetDlgCode(TMessage& message);
};

// The memo that forms and pages use.
class TKelpMemo : public TKelpCustomMemo {
  PLATFORM_CLASS(TKelpMemo, TKelpCustomMemo)
public:
  using TKelpCustomMemo::TKelpCustomMemo;
  // Borders, FocusOnClick, Padding, ReadOnly, ResourceCollection, Style, StyleScrollBox, Lines
  // (never stored: Text carries it), Text, Transparent, WordWrap, besides the base's.
  static const TPublishedProperties* PublishedProperties();
};
