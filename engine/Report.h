// The report of a run: report.xml in the Digital Forensics XML form that forensic carvers
// write, and report.csv with the same columns for spreadsheets. Every file the run found
// is listed, the ones a filter skipped too, with its place on the source and its SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace engine {

inline constexpr const char* kReportXmlName = "report.xml";
inline constexpr const char* kReportCsvName = "report.csv";
// The namespace of the report's own elements beside those of the form.
inline constexpr const char* kReportNamespace = "urn:x-snapwell:report:1";

struct ReportFile {
  std::string Name;    // path below the target folder ("2024/05-01/img3.jpg")
  std::string Kind;    // the file's extension, lower case, without the dot
  int64_t Offset = 0;  // position of the first byte on the source
  int64_t Size = 0;    // bytes; the file is one run of the source from Offset
  // A photo put together from pieces: the source ranges [first, second) of its pieces in
  // order (Offset is the first's); empty for a file of one run.
  std::vector<std::pair<int64_t, int64_t>> Pieces;
  std::string Sha256;             // 64 hex digits
  std::string Skipped;            // why a filter left it out ("size", "pixels"); empty: kept
  bool Damaged = false;           // kept whole, but its data breaks inside it (JPEG)
  bool Short = false;             // kept short: its own structure ends before it is whole
  std::string CaptureTime;        // "YYYY-MM-DDThh:mm:ss" from the file's own metadata, when known
  int32_t Width = 0, Height = 0;  // pixels, when known
  // Where its name and bytes came from: "live entry" or "deleted entry" of the card's file
  // system (its bytes are the entry's runs, in Pieces), empty for a carved file.
  std::string Origin;
  std::string CardPath;  // folder/name as the file system gives it, before it was made safe
};

struct ReportRunInfo {
  std::string Program, Version, CommandLine;
  std::string Source;  // the device or image read
  int64_t SourceSize = 0;
  std::string StartTime, EndTime;  // ISO 8601
  std::string Outcome;             // "completed", "cancelled", ...
  int64_t UnreadableSectors = 0;
  int32_t Runs = 1;  // runs that made up the result (a resumed run adds one)
};

// The kind a report names for an extension: "JPEG" for jpg, "TIFF" for tif, else the
// extension in upper case.
std::string ReportKindName(const std::string& ext);

std::string ReportXml(const ReportRunInfo& run, const std::vector<ReportFile>& files);
std::string ReportCsv(const std::vector<ReportFile>& files);

class TargetFolder;

// Writes both files into folder, each atomically. False with *error.
bool WriteReport(const TargetFolder& folder, const ReportRunInfo& run, const std::vector<ReportFile>& files,
                 std::string* error);

// Text as XML character data: markup escaped; bytes that are no valid UTF-8 and characters
// XML 1.0 does not allow become '?'.
std::string XmlText(const std::string& text);

}  // namespace engine
