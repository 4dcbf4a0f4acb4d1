/*
 * Builds a byte stream in memory, lowest byte first. The methods for the header, items and typed
 * properties are composed of the raw field methods, which append through Put and record the new
 * size with Mark; they return the writer so that calls can be chained. Counts passed to Header and
 * Item are written as given and are not compared with the calls that follow.
 */
#pragma once
// Writes skin streams ("KLPSKIN1") field by field for the tests, remembering where each field
// ends so a test can cut the stream at every boundary.
#include <cstdint>
#include <string>
#include <vector>

class TSkinStreamWriter {
public:
  std::vector<uint8_t> Bytes;
  std::vector<size_t> Boundaries;  // the size after each field

  TSkinStreamWriter& Header(int32_t itemCount, int32_t version = 1) {
    for (char c : std::string("KLPSKIN1"))
      Put(static_cast<uint8_t>(c), 1, false);
    // The eight signature characters form one field, so a header's boundaries are 8, 12 and 16.
    Mark();
    return I32(version).I32(itemCount);
  }
  TSkinStreamWriter& Item(const std::wstring& id, const std::wstring& description, const std::wstring& className,
                          int32_t propertyCount) {
    return String(id).String(description).String(className).I32(propertyCount);
  }
  TSkinStreamWriter& Integer(const std::wstring& name, int32_t value) { return String(name).U8(1).I32(value); }
  TSkinStreamWriter& Text(const std::wstring& name, const std::wstring& value) {
    return String(name).U8(2).String(value);
  }
  TSkinStreamWriter& Color(const std::wstring& name, uint32_t value) { return String(name).U8(3).U32(value); }
  TSkinStreamWriter& Ordinal(const std::wstring& name, uint8_t value) { return String(name).U8(4).U8(value); }
  TSkinStreamWriter& Set(const std::wstring& name, uint8_t value) { return String(name).U8(5).U8(value); }
  TSkinStreamWriter& Binary(const std::wstring& name, const std::vector<uint8_t>& data) {
    String(name).U8(6).I32(static_cast<int32_t>(data.size()));
    Bytes.insert(Bytes.end(), data.begin(), data.end());
    Mark();
    return *this;
  }

  // The raw fields.
  TSkinStreamWriter& String(const std::wstring& text) {
    // The length counts UTF-16 units, not bytes: "AB" takes 4 + 4 = 8 bytes. Length and characters
    // are separate fields, so an empty string records the same boundary twice.
    I32(static_cast<int32_t>(text.size()));
    for (wchar_t c : text)
      Put(static_cast<uint16_t>(c), 2, false);
    Mark();
    return *this;
  }
  TSkinStreamWriter& I32(int32_t value) { return Put(static_cast<uint32_t>(value), 4, true); }
  TSkinStreamWriter& U32(uint32_t value) { return Put(value, 4, true); }
  TSkinStreamWriter& U8(uint8_t value) { return Put(value, 1, true); }

private:
  TSkinStreamWriter& Put(uint32_t value, int count, bool mark) {
    // 0x0102 with a count of 2 becomes the bytes 02 01.
    for (int i = 0; i < count; ++i, value >>= 8)
      Bytes.push_back(static_cast<uint8_t>(value));
    if (mark)
      Mark();
    return *this;
  }
  void Mark() { Boundaries.push_back(Bytes.size()); }
};
