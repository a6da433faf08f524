/*
 * Builds the report of a run as two whole strings, one XML and one CSV, from the same list of
 * files, and puts both into the target folder. WriteReport drives it: ReportXml and ReportCsv walk
 * the list in its given order, and each string is complete before the folder is asked to write it.
 * Values taken from the run go through XmlText or CsvField according to the form, and Runs gives
 * both forms the same byte ranges for a file. No state is kept between calls.
 */
#include "engine/Report.h"

#include <cctype>
#include <cstring>

#include "engine/TargetFolder.h"

namespace engine {

namespace {

// Length of the valid UTF-8 sequence at s[i] that XML allows, 0 when there is none.
size_t XmlCharLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // Of the control characters only tab, line feed and carriage return pass; DEL is refused with
  // the others.
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != 0x7F ? 1 : 0;
  size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // The length is checked against the end of the text first, so the loop below never reads past
  // it.
  if (len == 0 || i + len > s.size()) return 0;
  // The mask keeps the payload bits of the lead byte, and each further byte adds six. C3 A9 gives
  // 3, then 3 * 64 + 0x29 = 0xE9.
  uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // An overlong form spells a character in more bytes than it needs: E0 80 AF would come out as
  // 0x2F, a plain slash. Two-byte forms need no test here, since C2 is the lowest lead byte taken
  // for them and already gives at least 0x80.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return len;
}

// Only the value is escaped. The name goes in as it stands, so it must be a valid element name,
// and a prefix in it must be one the root element declares.
std::string Element(const std::string& indent, const std::string& name, const std::string& value) {
  return indent + "<" + name + ">" + XmlText(value) + "</" + name + ">\n";
}

// A cell as text: quoted when it holds a separator, a quote or a line break, and with a
// leading ' when a spreadsheet would take it for a formula or it begins with a control
// character.
std::string CsvField(const std::string& value) {
  const auto first = value.empty() ? 0 : static_cast<unsigned char>(value[0]);
  // The test for an empty value is needed: strchr also finds the terminating zero, so a first
  // character of 0 would count as a formula.
  const bool formula = !value.empty() && (std::strchr("=+-@", first) || first < 0x20 || first == 0x7F);
  if (!formula && value.find_first_of(",\"\r\n") == std::string::npos) return value;
  // The quote and the ' are opened together, so a formula is quoted even without a separator in
  // it. The value =a"b becomes "'=a""b".
  std::string out = formula ? "\"'" : "\"";
  for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string XmlText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t len = XmlCharLength(text, i);
    if (len == 0) {
      // Only one byte is passed over, so reading resumes at the very next one: a lone C3 before an
      // A gives "?A", and the A is not lost.
      out += '?';
      ++i;
      continue;
    }
    // The five markup characters are single bytes, so looking at the first byte is enough; a
    // longer sequence always ends in the default and is copied whole.
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

std::string ReportKindName(const std::string& ext) {
  // The comparison is with lower case only: "JPG" would pass both tests and come out as "JPG", not
  // "JPEG".
  if (ext == "jpg" || ext == "jpeg") return "JPEG";
  if (ext == "tif" || ext == "tiff") return "TIFF";
  std::string out;
  // Without the cast a byte above 0x7F could reach toupper as a negative number, which it does not
  // accept.
  for (char c : ext) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The file's runs of the source: its pieces, or the one run from Offset. In the CSV as
// "offset+length", several separated by blanks.
static std::vector<std::pair<int64_t, int64_t>> Runs(const ReportFile& f) {
  // Pieces win over Offset and Size whenever there are any. The second number of a pair is the
  // end, one past the last byte.
  if (!f.Pieces.empty()) return f.Pieces;
  return {{f.Offset, f.Offset + f.Size}};
}
static std::string RunsText(const ReportFile& f) {
  // Pieces [1000, 1500) and [4000, 4200) give "1000+500 4000+200". The text has no comma or quote,
  // so ReportCsv can write it without CsvField.
  std::string t;
  for (const auto& [from, to] : Runs(f))
    t += (t.empty() ? "" : " ") + std::to_string(from) + "+" + std::to_string(to - from);
  return t;
}

std::string ReportXml(const ReportRunInfo& run, const std::vector<ReportFile>& files) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML\"\n"
       "       xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
       "       xmlns:snw=\"";
  x += kReportNamespace;
  x += "\"\n       version=\"1.2.0\">\n";
  x += "  <metadata>\n    <dc:type>Carve Report</dc:type>\n  </metadata>\n";
  x += "  <creator version=\"1.0\">\n";
  x += Element("    ", "program", run.Program);
  x += Element("    ", "version", run.Version);
  x += "    <execution_environment>\n";
  x += Element("      ", "command_line", run.CommandLine);
  x += Element("      ", "start_time", run.StartTime);
  x += Element("      ", "snw:end_time", run.EndTime);
  x += "    </execution_environment>\n";
  x += "  </creator>\n";
  x += "  <source>\n";
  x += Element("    ", "image_filename", run.Source);
  x += Element("    ", "image_size", std::to_string(run.SourceSize));
  x += Element("    ", "snw:unreadable_sectors", std::to_string(run.UnreadableSectors));
  x += "  </source>\n";
  x += Element("  ", "snw:outcome", run.Outcome);
  x += Element("  ", "snw:runs", std::to_string(run.Runs));
  for (const ReportFile& f : files) {
    x += "  <fileobject>\n";
    // A skipped file gets no filename element, only the reason further down; the CSV lists its
    // name all the same.
    if (f.Skipped.empty()) x += Element("    ", "filename", f.Name);
    x += Element("    ", "filesize", std::to_string(f.Size));
    x += Element("    ", "snw:kind", ReportKindName(f.Kind));
    if (!f.Skipped.empty()) x += Element("    ", "snw:skipped", f.Skipped);
    x += Element("    ", "snw:origin", f.Origin.empty() ? std::string("carving") : f.Origin);
    if (!f.CardPath.empty()) x += Element("    ", "snw:card_path", f.CardPath);
    // Damaged comes before short when both are set, as in the CSV. A file that is neither has no
    // status element here, where the CSV says "kept".
    if (f.Damaged) x += Element("    ", "snw:status", "damaged in itself");
    else if (f.Short) x += Element("    ", "snw:status", "short");
    if (!f.CaptureTime.empty()) x += Element("    ", "snw:capture_time", f.CaptureTime);
    // Both sizes must be known for this element, while the CSV leaves each unknown one blank by
    // itself.
    if (f.Width > 0 && f.Height > 0)
      x += "    <snw:pixels width=\"" + std::to_string(f.Width) + "\" height=\"" + std::to_string(f.Height) + "\"/>\n";
    x += "    <byte_runs>\n";
    // The place within the written file, summed up from the lengths of the runs before: a first
    // piece of 500 bytes puts the second at file_offset 500, wherever it lies on the source.
    int64_t at = 0;
    for (const auto& [from, to] : Runs(f)) {
      x += "      <byte_run file_offset=\"" + std::to_string(at) + "\" img_offset=\"" + std::to_string(from) +
           "\" len=\"" + std::to_string(to - from) + "\"/>\n";
      at += to - from;
    }
    x += "    </byte_runs>\n";
    x += "    <hashdigest type=\"sha256\">" + XmlText(f.Sha256) + "</hashdigest>\n";
    x += "  </fileobject>\n";
  }
  x += "</dfxml>\n";
  return x;
}

std::string ReportCsv(const std::vector<ReportFile>& files) {
  // The order of these names must match the order of the values joined below; nothing else ties
  // them together.
  std::string c = "name,kind,size,offset,byte_runs,sha256,status,capture_time,width,height,origin,card_path\n";
  for (const ReportFile& f : files) {
    c += CsvField(f.Name) + "," + CsvField(ReportKindName(f.Kind)) + "," + std::to_string(f.Size) + "," +
         std::to_string(f.Offset) + "," + RunsText(f) + "," + CsvField(f.Sha256) + "," +
         CsvField(f.Skipped.empty() ? std::string(f.Damaged ? "damaged in itself" : f.Short ? "short" : "kept")
                                  : "skipped (" + f.Skipped + ")") + "," +
         CsvField(f.CaptureTime) +
         "," + (f.Width > 0 ? std::to_string(f.Width) : "") + "," + (f.Height > 0 ? std::to_string(f.Height) : "") + "," +
         CsvField(f.Origin.empty() ? std::string("carving") : f.Origin) + "," + CsvField(f.CardPath) + "\n";
  }
  return c;
}

bool WriteReport(const TargetFolder& folder, const ReportRunInfo& run, const std::vector<ReportFile>& files,
                 std::string* error) {
  // The XML goes first, and the CSV is not tried when that fails. When only the CSV fails, the new
  // XML is already in place, so false does not mean that nothing was written.
  return folder.ReplaceWhole(kReportXmlName, ReportXml(run, files), false, error) &&
         folder.ReplaceWhole(kReportCsvName, ReportCsv(files), false, error);
}

}  // namespace engine
