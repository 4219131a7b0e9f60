// Listing an archive: each member's line as the reader finds it, so that a listing of a million
// members needs no more memory than one of ten.
#include "pack/list.h"

#include "format/printable.h"
#include "pack/archive_reader.h"
#include "pack/names.h"

#include <cinttypes>
#include <cstdio>

namespace kel::pack {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void PutUnicodeEscape(std::string &out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHexDigits[(code >> shift) & 0xF];
}

// `name` as the characters of a JSON string, without its quotes; false when it is not valid
// UTF-8 (each byte that is no part of a valid sequence is then \ufffd).
bool PutJsonString(std::string &out, std::string_view name) {
  bool valid = true;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto byte = static_cast<std::uint8_t>(name[i]);
    const std::size_t length = Utf8Length(name.substr(i));
    if (length == 0) {
      PutUnicodeEscape(out, 0xFFFD);
      valid = false;
      ++i;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      PutUnicodeEscape(out, byte);
    } else if (byte == 0xC2 && static_cast<std::uint8_t>(name[i + 1]) < 0xA0) {
      // A C1 control, U+0080..U+009F, which could steer a terminal as a control byte does.
      PutUnicodeEscape(out, static_cast<std::uint8_t>(name[i + 1]));
    } else {
      out.append(name.substr(i, length));
    }
    i += length;
  }
  return valid;
}

} // namespace

std::string JsonMember(std::string_view name, std::uint64_t size, std::uint64_t offset) {
  std::string line = "{\"name\":\"";
  const bool valid = PutJsonString(line, name);
  line += '"';
  if (!valid) {
    line += ",\"name_hex\":\"";
    for (char c : name) {
      line += kHexDigits[static_cast<std::uint8_t>(c) >> 4];
      line += kHexDigits[static_cast<std::uint8_t>(c) & 0xF];
    }
    line += '"';
  }
  line += ",\"size\":" + std::to_string(size) + ",\"offset\":" + std::to_string(offset) + "}\n";
  return line;
}

Damage ListArchive(const std::string &archive, std::FILE *out, const os::NameCharset &charset,
                   Selection *selection, ListForm form) {
  ArchiveReader reader;
  if (Damage damage = OpenArchive(archive, reader))
    return damage;
  // Each member is checked against what arrived, so a stream is counted to its end first.
  ReadToEnd(reader);
  ArchiveMember member;
  Damage damage;
  std::uint64_t members = 0;
  std::uint64_t total = 0;
  std::string line;
  std::string local;
  while (NextMember(reader, member, damage)) {
    const std::string_view name = SystemName(charset, member.name, local);
    if (selection && !selection->Selects(name))
      continue;
    ++members;
    total += member.size;
    switch (form) {
    case ListForm::Names:
      line = ShownName(name);
      line += '\n';
      break;
    case ListForm::Null:
      line = name;
      line += '\0';
      break;
    case ListForm::Json:
      line = JsonMember(name, member.size, member.offset);
      break;
    default: {
      char numbers[48];
      std::snprintf(numbers, sizeof numbers, "%10" PRIu64 " %12" PRIu64 " ", member.size,
                    member.offset);
      line = numbers;
      line += ShownName(name);
      line += '\n';
    }
    }
    if (WriteText(out, line) != line.size())
      return {}; // the caller tells of the failed output
  }
  if (damage)
    return damage;
  if (form == ListForm::Lines) {
    line = Plural(members, "member", "members") + ", " + Plural(total, "byte", "bytes") + "\n";
    WriteText(out, line);
  }
  return {};
}

} // namespace kel::pack
