/*
 * Turns the bytes of a body into UTF-8, whatever encoding they came in. charset_of_content_type
 * extracts a label from a header value, find_encoding maps it to a table row, and decode_body_text
 * picks the decoder, with a byte order mark taking precedence over the label. Some encodings are
 * decoded here and the rest go through iconv. Malformed input does not cause an error: it turns
 * into replacement characters in the result.
 */
#include "common/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include "common/ascii.h"
#include "common/utf8.h"

namespace kestrune {
namespace {

// U+FFFD, the replacement character, written out as its three UTF-8 bytes.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// One row of the table below. The labels member is just a view of an array that lives as long as
// the table, so rows are handed around by pointer rather than copied.
struct Encoding {
  std::string_view name;
  std::string_view iconv_name;  // empty where the decoding is our own
  // Must be lower case, because find_encoding lowers the label it is given but not these.
  std::initializer_list<std::string_view> labels;
};

// A row with an empty iconv_name needs a branch of its own in decode_body_text, which compares
// names exactly; without one it would reach iconv with an empty name. The iconv name may differ
// from the public one: Shift_JIS is decoded as CP932, and ISO-8859-8-I shares the converter of
// ISO-8859-8. The labels "latin1" and "ascii" belong to windows-1252.
const Encoding encodings[] = {
    {"UTF-8",
     "",
     {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2",
     "ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987",
      "l2", "latin2"}},
    {"ISO-8859-3",
     "ISO-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988",
      "l3", "latin3"}},
    {"ISO-8859-4",
     "ISO-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988",
      "l4", "latin4"}},
    {"ISO-8859-5",
     "ISO-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"}},
    {"ISO-8859-6",
     "ISO-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
      "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6",
      "iso_8859-6:1987"}},
    {"ISO-8859-7",
     "ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
      "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8",
     "ISO-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
      "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10",
     "ISO-8859-10",
     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15",
     "ISO-8859-15",
     {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", "CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252",
     "",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
      "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
      "x-cp1252"}},
    {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254",
     "CP1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
      "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK",
     "GBK",
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
      "x-gbk"}},
    {"gb18030", "GB18030", {"gb18030"}},
    {"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS",
     "CP932",
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"EUC-KR",
     "CP949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
      "ksc5601", "ksc_5601", "windows-949"}},
    {"replacement",
     "",
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", "", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE",
     "",
     {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", "", {"x-user-defined"}},
};

// The map is built once, on the first call, and C++ makes that safe between threads. A label such
// as " Latin1 " is trimmed and lowered to "latin1", which finds the windows-1252 row; an unknown
// label gives null.
const Encoding* find_encoding(std::string_view label) {
  static const auto by_label = [] {
    std::unordered_map<std::string_view, const Encoding*> table;
    // Has to be a reference: the map stores the address, and a copy would be gone after each
    // round.
    for (const auto& encoding : encodings) {
      for (const auto l : encoding.labels) table.emplace(l, &encoding);
    }
    return table;
  }();
  // Labels match after trimming ASCII white space, ignoring ASCII case.
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
  // The lowered string is a temporary that lives until the end of this statement, long enough for
  // the lookup by view.
  const auto found = by_label.find(ascii_lowercase(label));
  return found == by_label.end() ? nullptr : found->second;
}

// Writes one code point as one to four UTF-8 bytes, six payload bits in each continuation byte.
// U+20AC takes the three-byte branch: 0xE0|2, 0x80|2 and 0x80|0x2C give E2 82 AC. It checks
// neither surrogates nor the upper limit, so callers have to keep those out.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Each byte stands for one character, so no input is malformed here. Outside 0x80 to 0x9F the byte
// value is the code point itself: 0xE9 becomes U+00E9, written as C3 A9.
std::string decode_windows_1252(std::string_view bytes) {
  // Indexed by the byte minus 0x80, so it needs exactly 32 entries in byte order.
  static constexpr std::array<char16_t, 32> high = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char b : bytes) append_code_point(out, b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b);
  return out;
}

// Reads two bytes at a time in the given order and joins surrogate pairs. The caller has already
// removed any byte order mark.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads bytes i and i + 1, so each call must first make sure that both exist.
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  };
  std::size_t i = 0;
  // Written as i + 1 < size because size - 1 would wrap around for empty input.
  for (; i + 1 < bytes.size(); i += 2) {
    const char16_t lead = unit(i);
    // A lead surrogate is joined only if a whole second unit follows, hence the test on i + 3.
    if (lead >= 0xD800 && lead <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t trail = unit(i + 2);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        // For D83D DE00 the lead gives 0x3D << 10 = 0xF400 and the trail 0x200, which with 0x10000
        // makes U+1F600.
        append_code_point(out, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
        // Together with the loop's own step this moves past all four bytes of the pair.
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes one replacement, and the next unit is then read on
    // its own: D800 0041 gives U+FFFD and "A".
    if (lead >= 0xD800 && lead <= 0xDFFF) {
      out.append(replacement);
    } else {
      append_code_point(out, lead);
    }
  }
  if (i < bytes.size()) out.append(replacement);  // an odd byte at the end
  return out;
}

// Converts through a 4096-byte chunk, appending what each round produced. iconv moves input and
// input_left forward itself, so the loop resumes where the last call stopped.
std::string decode_with_iconv(std::string_view bytes, std::string_view iconv_name) {
  iconv_t converter = ::iconv_open("UTF-8", std::string(iconv_name).c_str());
  // If the system's iconv does not offer this encoding, the bytes are read as UTF-8 instead of
  // being refused.
  if (converter == reinterpret_cast<iconv_t>(-1)) return decode_utf8_lossy(bytes);
  std::string out;
  std::string chunk(4096, '\0');
  // The iconv interface takes a non-const pointer, though it does not write to the input.
  char* input = const_cast<char*>(bytes.data());
  std::size_t input_left = bytes.size();
  while (input_left > 0) {
    char* output = chunk.data();
    std::size_t output_left = chunk.size();
    const std::size_t converted = ::iconv(converter, &input, &input_left, &output, &output_left);
    // Must come before the error test, since a call that fails may already have converted text in
    // front of the bad spot.
    out.append(chunk.data(), chunk.size() - output_left);
    if (converted == static_cast<std::size_t>(-1)) {
      // The chunk was full, which is no fault of the input; the next round starts with an empty
      // chunk.
      if (errno == E2BIG) continue;
      // A malformed or cut-off sequence: one replacement for its first byte, then go on.
      out.append(replacement);
      // Stepping over one byte guarantees progress; otherwise the same bad byte would be met
      // forever.
      ++input;
      --input_left;
      ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(converter);
  return out;
}

}  // namespace

// The returned name views a string literal in the table, so it stays valid after the label is
// gone.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  if (const Encoding* encoding = find_encoding(label)) return encoding->name;
  return std::nullopt;
}

// Returns the first charset parameter, its name matched without regard to case: text/html;
// Charset="utf-8" gives utf-8. The value keeps its case, which find_encoding ignores. With no such
// parameter the result is empty.
std::string charset_of_content_type(std::string_view content_type) {
  std::size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < content_type.size() && (content_type[at] == ' ' || content_type[at] == '\t')) ++at;
    const std::size_t equals = content_type.find('=', at);
    if (equals == std::string_view::npos) break;
    std::string name = ascii_lowercase(content_type.substr(at, equals - at));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    // The position stays at the start of this parameter, so the next search finds the very next
    // semicolon. In "a/b; x; charset=y" the first name read is "x; charset", which fails, and the
    // second round finds charset.
    if (name != "charset") continue;
    std::string_view value = content_type.substr(equals + 1);
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

std::string decode_body_text(std::string body, std::string_view charset_label) {
  // A view into body, so body must stay unchanged for as long as bytes is in use.
  const std::string_view bytes = body;
  // A byte order mark wins over the label and is cut off before decoding, three bytes here and two
  // for UTF-16.
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);

  const Encoding* encoding = find_encoding(charset_label);
  // An unknown or absent label is treated as UTF-8. Well-formed text is returned as the parameter
  // itself, which is moved out rather than copied.
  if (encoding == nullptr || encoding->name == "UTF-8") {
    // Mostly the text is well-formed already, and is handed on as it is.
    if (is_valid_utf8(bytes)) return body;
    return decode_utf8_lossy(bytes);
  }
  if (encoding->name == "windows-1252") return decode_windows_1252(bytes);
  if (encoding->name == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding->name == "UTF-16LE") return decode_utf16(bytes, false);
  // The whole body, however long, collapses into a single U+FFFD; only an empty one stays empty.
  if (encoding->name == "replacement") return bytes.empty() ? std::string() : std::string(replacement);
  if (encoding->name == "x-user-defined") {
    std::string out;
    // ASCII stays as it is and the upper half moves to a private range: 0x80 becomes U+F780 and
    // 0xFF becomes U+F7FF.
    for (const unsigned char b : bytes) append_code_point(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
    return out;
  }
  // The rows with an empty iconv_name have all returned above, so a real converter name is passed
  // on.
  return decode_with_iconv(bytes, encoding->iconv_name);
}

}  // namespace kestrune
