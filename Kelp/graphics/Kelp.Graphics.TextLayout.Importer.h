#pragma once
// The importer that cuts a string into layout blocks: words, spaces, line breaks, bracketed
// markup tags ("[b]", "[color=red]", "[url=...]", ...) and, when asked, e-mail addresses, web
// addresses and time codes as links, and escaped line breaks ("\n").
//
// The text is outside input (language files write it): every tag and value is checked, a
// malformed or unknown tag stays text, and the walk is one pass with no recursion, so deep or
// unbalanced markup costs time linear in the text and memory linear in the blocks made.
//
// Lifecycle: CreateContext, Run once or more over characters of one string, then kpFree. The
// characters must stay where they are while the blocks live (blocks point into them).
#include "Kelp.Graphics.TextLayout.Blocks.h"

#include <cstdint>
#include <vector>

struct TKelpTextImporterSettings {
  bool DetectEmails = false;
  bool DetectTimeCodes = false;
  bool DetectURLs = false;
  bool EscapedLineBreaks = false;
  bool ParseTags = false;

  // Plain text: every switch off.
  static constexpr TKelpTextImporterSettings Default() { return {}; }
  // Markup tags only.
  static constexpr TKelpTextImporterSettings Formatted() { return {false, false, false, false, true}; }
  bool operator==(const TKelpTextImporterSettings&) const = default;
};

class TKelpTextImporter {
public:
  TKelpTextImporter() = delete;

  class TContext;
  // Reads a token at Cursor (before End); True when it took one and moved Cursor past it.
  using TTokenDetector = bool (*)(TContext& context, const wchar_t*& cursor, const wchar_t* end);
  // Offered a whole word; True when it took it.
  using TTokenDetectorInText = bool (*)(TContext& context, const wchar_t* word, int wordLength);

  class TContext : public TObject {
    PLATFORM_CLASS(TContext, TObject)
  public:
    // Target is filled, not owned.
    explicit TContext(TKelpTextLayoutBlockList* target);
    // Frees the blocks of a run that an exception left unfinished.
    ~TContext() override;

    int HyperlinkDepth = 0;  // open explicit links
    std::vector<TTokenDetector> Detectors;
    std::vector<TTokenDetectorInText> InTextDetectors;
    TKelpTextLayoutBlockList* Target;
    TOwned<TKelpTextLayoutBlockList> Pending;  // the current run, not owning its blocks

    // Imports the Count characters at P into Target; the last run is flushed at the end.
    // Raises only EOutOfMemory.
    void Run(const wchar_t* p, int count);
    // Moves the run into Target.
    void Flush();
  };

  // A context whose detectors follow Settings, filling Target.
  static TContext* CreateContext(const TKelpTextImporterSettings& settings, TKelpTextLayoutBlockList* target);
};

// An e-mail address as links take it: a local part of 1..63 characters from
// "!#$%&*+-./0-9=?A-Z^_`a-z{|}~", one "@" not after a "." and followed by an ASCII letter or
// digit, then a domain of ASCII letters, digits, "-" and "." with the "@" 1..63 characters long;
// no "." first, none after "." or "@", no "-" last, nothing above U+00FF.
bool kpIsValidEmail(const wchar_t* p, int count);
