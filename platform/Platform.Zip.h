#pragma once
// The ZIP archive writer of the platform class library: deflated entries with UTF-8 names.
//
// Lifecycle: construct (on a new file or on a stream), Add each entry, Close. Close is the only
// proof that the archive is complete: it writes the central directory and reports every write
// error. The destructor closes an archive that was not closed, but swallows its errors; a writer
// whose archive is not wanted any more is abandoned instead, so that no reader takes the entries
// written so far for a whole archive.
//
// Entries are deflated in chunks while they are read, so a source of any size costs a fixed
// amount of memory. Each entry is stored with its CRC-32, the local time of Add as DOS date and
// time, flag bit 11 (UTF-8 name) and a data descriptor. Sizes and offsets of 4 GiB or more and
// 65,535 entries or more are written as ZIP64 records, and only then.
#include "Platform.Streams.h"

#include <cstdint>
#include <memory>
#include <string>

class TZipWriter : public TObject {
  PLATFORM_CLASS(TZipWriter, TObject)
public:
  // ---- Construction
  // Creates or truncates FileName, held without sharing until Close. EFCreateError when it cannot
  // be created.
  explicit TZipWriter(const std::wstring& fileName);
  // Writes the archive from Target's position on; Target stays the caller's and must outlive the
  // writer. Offsets in the archive count from that position.
  explicit TZipWriter(TStream* target);
  ~TZipWriter() override;

  // ---- Operations
  // Adds the bytes from Source's position to its end as a deflated entry named ArchiveName;
  // backslashes in the name are stored as '/'. Raises EArgumentException for an empty name, one
  // of more than 65,535 UTF-8 bytes, one that is not a relative file name (an empty, "." or ".."
  // segment, a leading delimiter, a colon, a control character or an unpaired surrogate) and one
  // that an entry already has (ignoring case), each before anything is written; EReadError when
  // Source ends before its size (the entry is left out and the archive stays usable),
  // EWriteError when the target fails (every later Add and Close raise it again),
  // EInvalidOperation after Close.
  void Add(TStream* source, const std::wstring& archiveName);
  // Writes the central directory, hands every buffered byte to the target and closes the file
  // that the writer created. Raises EWriteError when any byte of the archive could not be
  // written, now or by an earlier Add; the file is closed all the same. A second call does
  // nothing.
  void Close();
  // Gives the archive up: the bytes still buffered, the central directory and the end records are
  // never written, so what the target holds is no archive a reader opens, and the file that the
  // writer created is closed. Afterwards Add raises EInvalidOperation and Close does nothing.
  // Raises nothing; after Close it does nothing.
  void Abandon() noexcept;

protected:
  // The first value that no longer fits a 32-bit field (4 GiB - 1). Tests lower it to reach the
  // ZIP64 records with small data; set it before the first Add.
  void SetZip64Limit(uint64_t limit) noexcept;

private:
  struct TState;
  std::unique_ptr<TState> FState;
};
